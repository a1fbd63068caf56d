#pragma once

#include <FileWatcher.h>
#include <SettingsSource.h>

#include <QString>
#include <QStringList>

#include <atomic>

// The daily budget as stored in a settings file, followed while it changes,
// for programs that show the usage but do not own the settings (the status
// bar mode). Reads the file by the store's own load rule
// (SettingsStore::storedBudget) and never writes or registers anything.
//
// Watches the file and its folder (or, while they do not exist, the nearest
// folder above that does) through the process's one file watcher
// (FileWatcher::watchAlso), so it costs nothing while nothing changes and
// needs no kernel instance of its own. Their changes come in the watcher's
// batches like the data's: the engine refreshes, shows this object the change
// report (reviewChanges, on the main thread) and then reads the budget, which
// is read anew from the file when the report names it. It sends no changed():
// the refresh that shows it the report is the one a change asks for.
class StoredBudgetSource : public SettingsSource {
    Q_OBJECT
public:
    // watcher must outlive this object; its watchAlso set is this object's.
    StoredBudgetSource(const QString &filePath, FileWatcher &watcher, QObject *parent = nullptr);
    ~StoredBudgetSource() override;

    // Safe from any thread.
    double dailyBudgetUSD() const override { return m_budget.load(std::memory_order_relaxed); }
    void reviewChanges(const FileChanges &changes) override;

private:
    void watch();

    const QString m_filePath;
    FileWatcher &m_watcher;
    std::atomic<double> m_budget;
    QStringList m_watched;  // the paths last handed to the watcher
};
