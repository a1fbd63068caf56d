#pragma once

#include <FileWatcher.h>
#include <SettingsSource.h>

#include <QString>

#include <atomic>

// The daily budget as stored in a settings file, followed while it changes,
// for programs that show the usage but do not own the settings (the status
// bar mode). Reads the file by the store's own load rule
// (SettingsStore::storedBudget) and never writes or registers anything.
//
// Watches the file and its folder (or, while they do not exist, the nearest
// folder above that does) through the process's one file watcher
// (FileWatcher::watchAlso), so it costs nothing while nothing changes and
// needs no kernel instance of its own; it hears changes while that watcher is
// started. changed() is sent once for each change
// of the budget the file holds, on the owning (main) thread; writes that leave
// the budget as it was send nothing.
class StoredBudgetSource : public SettingsSource {
    Q_OBJECT
public:
    // watcher must outlive this object; its watchAlso set is this object's.
    StoredBudgetSource(const QString &filePath, FileWatcher &watcher, QObject *parent = nullptr);
    ~StoredBudgetSource() override;

    // Safe from any thread.
    double dailyBudgetUSD() const override { return m_budget.load(std::memory_order_relaxed); }

private:
    void watch();
    void reload();

    const QString m_filePath;
    FileWatcher &m_watcher;
    std::atomic<double> m_budget;
};
