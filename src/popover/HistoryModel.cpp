/*
 * Prepares the cost history for display: one map per day with raw numbers, formatted texts, a
 * tooltip and sentences that put the day into words. refresh() gets the records, either those
 * already held or the result of a background query, and show() groups them by day, builds the rows
 * and hands them to HistoryTable. The table changes as few rows as it can, so a view need not
 * rebuild everything on each refresh. A counter raised by each refresh() lets a late query result
 * be recognised and dropped.
 */
#include "HistoryModel.h"

#include "UsageFormat.h"

#include <BackgroundWork.h>
#include <UsageBreakdown.h>
#include <UsageState.h>

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

int HistoryTable::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HistoryTable::data(const QModelIndex &index, int role) const
{
    // The whole day travels as one map under a single role, so a new field in show() needs no new
    // role here.
    if (role != Qt::UserRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return m_rows.at(index.row());
}

QHash<int, QByteArray> HistoryTable::roleNames() const
{
    return {{Qt::UserRole, QByteArrayLiteral("day")}};
}

void HistoryTable::setRows(const QVariantList &rows)
{
    // Rows are newest first: with the same newest day, a longer or shorter
    // period only adds or drops rows at the end.
    const auto dateOf = [](const QVariant &row) { return row.toMap().value(QStringLiteral("date")); };
    // When the newest day differs, as after midnight, every row stands for another day and a reset
    // is the simplest correct answer. An empty list on either side has no first row to compare, so
    // it is caught before front() is called.
    if (rows.isEmpty() || m_rows.isEmpty() || dateOf(rows.front()) != dateOf(m_rows.front())) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    // Going from 30 rows to 7 removes rows 7 to 29; going from 7 to 30 inserts those same rows.
    // Both ends of the announced range are inclusive.
    const int now = int(m_rows.size()), wanted = int(rows.size());
    if (wanted < now) {
        beginRemoveRows({}, wanted, now - 1);
        m_rows.resize(wanted);
        endRemoveRows();
    } else if (wanted > now) {
        beginInsertRows({}, now, wanted - 1);
        m_rows.append(rows.mid(now));
        endInsertRows();
    }
    // Both lists now have the same length. Rows just appended compare equal and stay silent, so
    // only days whose content changed are announced.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i])
            continue;
        m_rows[i] = rows[i];
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at, {Qt::UserRole});
    }
}

namespace {

// A day's tooltip names this many of its costliest sessions.
constexpr std::size_t kSessionsShown = 3;

// The tooltip lines on the costliest sessions of today and yesterday, the
// days whose records the program holds whole, by each day's first moment. A
// day any of whose records the list holds only as sums gets no lines (its
// sessions would be a guess), nor does a day without any session.
QHash<qint64, QString> sessionLines(const EntryList &entries, Instant now)
{
    QHash<qint64, QString> lines;
    const std::vector<Instant> starts = UsageHistory::dayStarts(now, 2);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const Instant from = starts[i];
        // The end is the largest value below the next day's start, so a record stamped exactly at
        // midnight belongs to the new day alone. The last day ends at now.
        const Instant to = i + 1 < starts.size() ? std::nextafter(starts[i + 1], -std::numeric_limits<double>::infinity()) : now;
        bool folded = false;
        entries.forEachSumBetween(from, to, [&](const EntryList::Sum &, const QString &, const QString &) { folded = true; });
        if (folded)
            continue;
        UsageBreakdown::Grouping sessions(UsageBreakdown::By::session, from, to);
        entries.forEachActiveBetween(from, to, [&](const VantrelEntry &e) { sessions.add(e); });
        QString text;
        std::size_t shown = 0;
        for (const UsageBreakdown::Row &row : sessions.rows()) {
            // Records without a session say nothing about sessions.
            if (row.key == UsageBreakdown::kNone || shown == kSessionsShown)
                continue;
            text += u'\n' + row.key + QStringLiteral("  ") + UsageFormat::dollars(row.costUSD);
            ++shown;
        }
        // The key is the day's start cut to a whole number, and show() looks it up with the same
        // conversion. The text brings its own leading line break, so it can be appended to a
        // tooltip as it is.
        if (shown > 0)
            lines.insert(qint64(from), u'\n' + QCoreApplication::translate("HistoryModel", "Costliest sessions:") + text);
    }
    return lines;
}

} // namespace

HistoryModel::HistoryModel(Sources sources, QObject *parent)
    : QObject(parent), m_sources(std::move(sources))
{
}

HistoryModel::~HistoryModel() = default;

void HistoryModel::setDays(int days)
{
    // Clamping comes before the comparison, so an out-of-range request that lands on the current
    // value triggers neither a signal nor a refresh.
    days = std::clamp(days, UsageHistory::kMinDays, UsageHistory::kMaxDays);
    if (days == m_days)
        return;
    m_days = days;
    Q_EMIT daysChanged();
    refresh();
}

QString HistoryModel::stateName(double budgetShare, bool hasLimit)
{
    AppUsage day;
    day.hasLimit = hasLimit;
    day.isActive = true;  // a past day is judged by its share alone
    // A share above the budget is capped: 1.3 counts as 1.0. Without a limit the share is taken as
    // 0.
    day.percentUsed = hasLimit ? std::min(budgetShare, 1.0) : 0.0;
    return usageStateName(usageState(day));
}

QString HistoryModel::recordsText(qint64 records)
{
    // English has its own word for one; every other count takes the
    // translation's plural forms.
    return records == 1 ? tr("1 record") : tr("%n records", nullptr, int(std::min<qint64>(records, INT_MAX)));
}

void HistoryModel::refresh()
{
    // Raised on both paths. If setDays() is called twice in a row, the first query's result finds
    // a newer number and is discarded, so it cannot overwrite the later period.
    const int generation = ++m_generation;
    const Instant now = m_sources.clock();
    const double budget = m_sources.budgetUSD ? m_sources.budgetUSD() : 0.0;
    if (!m_sources.ownQuery) {
        show(m_sources.heldEntries(), now, budget);
        return;
    }
    // The starts run from oldest to newest, so the first one is where the query must begin.
    const Instant from = UsageHistory::dayStarts(now, m_days).front();
    // The work gets copies of the query and the start time and does not touch this object. The
    // time and budget read above are passed on to show(), so the rows match the period that was
    // queried. A query without a result falls back to the held records.
    BackgroundWork::run(
        this, [query = m_sources.ownQuery, from] { return query(from); },
        [this, now, budget, generation](std::optional<EntryList> own) {
            if (m_generation == generation)  // else a later refresh has begun
                show(own ? *own : m_sources.heldEntries(), now, budget);
        });
}

void HistoryModel::show(const EntryList &entries, Instant now, double budget)
{
    const std::vector<UsageHistory::Day> days = UsageHistory::group(entries, now, m_days, budget);
    // A budget of zero or less means no limit: the share shows as a dash and the budget phrases
    // are left out.
    const bool limit = budget > 0;
    const QString dash = QStringLiteral("\u2014");
    const QHash<qint64, QString> sessions = sessionLines(entries, now);
    double highest = 0;
    QVariantList rows;
    rows.reserve(qsizetype(days.size()));
    for (const UsageHistory::Day &d : days) {
        highest = std::max(highest, d.costUSD);
        const QString cost = UsageFormat::dollars(d.costUSD);
        const QString share = limit ? UsageFormat::wholePercent(d.budgetShare) : dash;
        const QString date = d.date.toString(Qt::ISODate);
        const QString records = recordsText(d.records);
        const QString ofBudget = limit ? tr("%1 of the budget").arg(share) : QString();
        const QString tokens = tr("%1 input \u00b7 %2 output tokens").arg(d.inputTokens).arg(d.outputTokens);
        QString tooltip = date + u'\n' + cost + (limit ? QStringLiteral(" \u00b7 ") + ofBudget : QString()) + u'\n'
            + tokens + QStringLiteral(" \u00b7 ") + records;
        QStringList spoken{date, cost};
        if (limit)
            spoken << ofBudget;
        spoken << tr("%1 input and %2 output tokens").arg(d.inputTokens).arg(d.outputTokens) << records;
        QStringList perModel;
        QVariantList models;
        for (const UsageHistory::ModelCost &m : d.models) {
            const QString name = m.model.isEmpty() ? tr("unknown model") : m.model;
            models.append(QVariantMap{{QStringLiteral("model"), name},
                                      {QStringLiteral("costUSD"), m.costUSD},
                                      {QStringLiteral("records"), m.records},
                                      {QStringLiteral("costText"), UsageFormat::dollars(m.costUSD)}});
            tooltip += u'\n' + name + QStringLiteral("  ") + UsageFormat::dollars(m.costUSD);
            perModel << name + u' ' + UsageFormat::dollars(m.costUSD);
        }
        // Days older than yesterday, or without session lines, find no entry and add an empty
        // string.
        tooltip += sessions.value(qint64(d.start));
        // This sentence names each model with its cost, while the row sentence below names just
        // the top model.
        const QString daySentence = spoken.join(QStringLiteral(", ")) + (perModel.isEmpty() ? QString() : QStringLiteral("; ") + perModel.join(QStringLiteral(", ")));
        QStringList row{date, cost, tr("%1 input and %2 output tokens").arg(d.inputTokens).arg(d.outputTokens), records};
        if (limit)
            row << ofBudget;
        if (!d.topModel.isEmpty())
            row << tr("top model %1").arg(d.topModel);
        rows.append(QVariantMap{
            {QStringLiteral("date"), d.date.toString(Qt::ISODate)},
            {QStringLiteral("costUSD"), d.costUSD},
            {QStringLiteral("inputTokens"), d.inputTokens},
            {QStringLiteral("outputTokens"), d.outputTokens},
            {QStringLiteral("records"), d.records},
            {QStringLiteral("topModel"), d.topModel},
            {QStringLiteral("budgetShare"), d.budgetShare},
            {QStringLiteral("state"), stateName(d.budgetShare, limit)},
            {QStringLiteral("costText"), cost},
            {QStringLiteral("inputText"), QString::number(d.inputTokens)},
            {QStringLiteral("outputText"), QString::number(d.outputTokens)},
            {QStringLiteral("recordsText"), QString::number(d.records)},
            {QStringLiteral("shareText"), share},
            {QStringLiteral("tooltip"), tooltip},
            {QStringLiteral("daySentence"), daySentence},
            {QStringLiteral("rowSentence"), row.join(QStringLiteral(", "))},
            {QStringLiteral("models"), models},
        });
    }
    const UsageHistory::Totals t = UsageHistory::totals(days);
    m_rows = std::move(rows);
    m_budget = budget;
    // The scale leaves a tenth of headroom above the higher of the costliest day and the budget: a
    // highest day of 8 with a budget of 10 gives 11. If that is zero or not finite, the highest
    // cost serves, or 1, so the scale is never zero.
    const double top = std::max(highest, limit ? budget : 0.0) * 1.1;
    m_scale = top > 0 && std::isfinite(top) ? top : (highest > 0 ? highest : 1.0);
    m_totalText = tr("%1 in %n days", nullptr, int(days.size())).arg(UsageFormat::dollars(t.costUSD))
        + QStringLiteral(" \u00b7 ") + recordsText(t.records);
    // The other members are set before the table announces its changes, so whoever reacts to them
    // already reads the new budget, scale and total.
    m_table.setRows(m_rows);
    Q_EMIT rowsChanged();
}
