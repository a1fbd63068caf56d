#pragma once

#include <AppUsage.h>
#include <EntrySource.h>
#include <FileWatcher.h>
#include <SettingsSource.h>
#include <VantrelEntry.h>
#include <WallClock.h>

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QueuedCalls;

// Owns the refresh cycle: re-reads the agent's data on a repeating timer,
// after changes below the data directory (debounced by 0.5 s) and after every
// settings change, and publishes today's figures as `usage`.
//
// Reading and calculating run on background tasks of low priority; `usage` is
// assigned, and usageChanged sent, only on the engine's own (main) thread,
// once per assignment even when the value is unchanged. Refreshes are not
// serialised: several may run at once and the last to finish wins.
//
// Callbacks handed to the watcher, the timer and the settings hold the engine
// weakly and do nothing once it is gone. A refresh task that has begun keeps
// what it needs alive until it ends, but publishes only while the engine
// exists; destroying the engine never waits for a running refresh.
class UsageEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppUsage usage READ usage NOTIFY usageChanged)

public:
    // source is called on background threads, possibly concurrently, and is
    // let go of by whichever thread holds it last (a refresh may outlive the
    // engine); watcher may be null (refreshes then come from the timer and
    // the settings only); clock is called on background threads.
    UsageEngine(std::shared_ptr<EntrySource> source, std::unique_ptr<FileWatcher> watcher,
                QString vantrelDir, Clock clock = &wallClock, QObject *parent = nullptr);
    ~UsageEngine() override;

    // Binds the settings: any earlier binding is dropped; each changed() of
    // the new settings refreshes. The settings must outlive the engine or be
    // replaced (by null) before they go.
    void setSettings(SettingsSource *settings);
    SettingsSource *settings() const;

    // The period of the refresh timer, 60 s by default; takes effect at start.
    void setRefreshInterval(std::chrono::milliseconds interval);

    // Watches the data directory, starts the timer and refreshes once. Once
    // only: a second start, or a start after stop, is ignored.
    void start();
    // Stops the watcher, the timer and the settings binding and cancels a
    // pending debounced refresh. A refresh already running still publishes.
    // Later file callbacks do nothing.
    void stop();
    // Reads the budget now, then reads and calculates on a background task.
    // Safe from any thread; returns at once.
    void refresh();
    // Refreshes 0.5 s from now (monotonic) unless called again meanwhile,
    // which replaces the pending one. Safe from any thread; ignored after stop.
    void scheduleDebouncedRefresh();

    AppUsage usage() const { return m_usage; }
    // The records the published usage was calculated from (shared with the
    // data source, not copied): what the history shows without reading the
    // files again. Empty before the first refresh.
    EntryList entries() const { return m_entries; }
    QString vantrelDir() const { return m_vantrelDir; }

Q_SIGNALS:
    void usageChanged(const AppUsage &usage);

private:
    class State;

    void assignUsage(const AppUsage &usage, const EntryList &entries);

    const std::unique_ptr<FileWatcher> m_watcher;
    const QString m_vantrelDir;
    QueuedCalls *const m_mainThreadCalls;  // child; drops pending calls with the engine
    const std::shared_ptr<State> m_state;
    AppUsage m_usage = AppUsage::zero();
    EntryList m_entries;
    QTimer m_timer;
    QMetaObject::Connection m_settingsChanged;
    QMetaObject::Connection m_settingsDestroyed;
    bool m_started = false;
    bool m_stopped = false;
};
