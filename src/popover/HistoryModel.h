#pragma once

#include <EntryList.h>
#include <UsageHistory.h>
#include <WallClock.h>

#include <QAbstractListModel>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

// The day table's rows for a list view, one role "day" with the row's map.
// A refresh that keeps the period's days changes the rows that differ in
// place (their delegates stay, and a screen reader keeps its place); another
// period adds or drops rows at the end; a new day starts the list afresh.
class HistoryTable : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setRows(const QVariantList &rows);

private:
    QVariantList m_rows;
};

// What the History window shows: the rows of UsageHistory for the chosen
// period (7, 30 or 90 days; 30 at first), each as a map for QML with the
// figures, their texts, the state its share would have and its cost per
// model. Main thread only.
//
// Where the records come from is passed in: the records the program already
// holds (the engine's), unless `ownQuery` gives a list of its own for the
// period (the database layout, whose held records cover only 48 hours).
// ownQuery runs on the background pool (BackgroundWork); its answer is used
// only if no later refresh has begun, and is dropped with the model.
class HistoryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the program")
    Q_PROPERTY(int days READ days WRITE setDays NOTIFY daysChanged)
    // Newest first. Keys: date, costUSD, inputTokens, outputTokens, records,
    // topModel, budgetShare, state ("healthy", "warning", "critical"),
    // costText, inputText, outputText, recordsText, shareText, tooltip (plain text: the figures, the cost per
    // model and, for today and yesterday, the costliest sessions), models (a list of {model, costUSD, records,
    // costText}); for screen readers, daySentence (what the tooltip shows, as one line) and rowSentence (the
    // table's row, as one line).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The same rows as a list model that changes in place.
    Q_PROPERTY(QAbstractListModel *table READ table CONSTANT)
    Q_PROPERTY(double budgetUSD READ budgetUSD NOTIFY rowsChanged)
    Q_PROPERTY(bool hasLimit READ hasLimit NOTIFY rowsChanged)
    // The chart's top: the highest day's cost or the budget, whichever is
    // higher, with a little room above; never 0.
    Q_PROPERTY(double scaleUSD READ scaleUSD NOTIFY rowsChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY rowsChanged)

public:
    using OwnQuery = std::function<std::optional<EntryList>(Instant from)>;
    struct Sources {
        std::function<EntryList()> heldEntries;
        std::function<double()> budgetUSD;
        Clock clock;
        OwnQuery ownQuery;  // may be empty
    };

    explicit HistoryModel(Sources sources, QObject *parent = nullptr);
    ~HistoryModel() override;

    int days() const { return m_days; }
    // Clamped to 1..366; refreshes.
    void setDays(int days);
    QVariantList rows() const { return m_rows; }
    double budgetUSD() const { return m_budget; }
    bool hasLimit() const { return m_budget > 0; }
    double scaleUSD() const { return m_scale; }
    QString totalText() const { return m_totalText; }
    QAbstractListModel *table() { return &m_table; }

    // Groups the records again (now, for held records; when the own query
    // answers, for the database).
    Q_INVOKABLE void refresh();

    // The state name a day's share gives, by the ring's own rule.
    static QString stateName(double budgetShare, bool hasLimit);
    // "1 record", "2 records".
    static QString recordsText(qint64 records);

Q_SIGNALS:
    void daysChanged();
    void rowsChanged();

private:
    void show(const EntryList &entries, Instant now, double budget);

    Sources m_sources;
    int m_generation = 0;  // of the latest refresh
    int m_days = 30;
    QVariantList m_rows;
    double m_budget = 0;
    double m_scale = 1;
    QString m_totalText;
    HistoryTable m_table;
};
