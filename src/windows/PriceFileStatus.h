#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The price file as the Settings window shows it: its path (the home folder
// written "~") and its state ("none", "N models" or the first problem found),
// taken from the data source after each refresh. Main thread only.
class PriceFileStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)

public:
    // stateSource gives the state as of the last refresh.
    PriceFileStatus(const QString &path, std::function<QString()> stateSource, QObject *parent = nullptr);

    QString path() const { return m_path; }
    QString state() const { return m_state; }

public Q_SLOTS:
    // Takes the state again; stateChanged when it differs.
    void update();

Q_SIGNALS:
    void stateChanged();

private:
    QString m_path;
    std::function<QString()> m_stateSource;
    QString m_state;
};
