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
#include <optional>

// Owns the refresh cycle: re-reads the agent's data on a repeating timer,
// after changes below the data directory (debounced by 0.5 s) and after every
// settings change, and publishes today's figures as `usage`.
//
// The path of one change, all of it on the main thread's event loop but the
// reading: the watcher hears the kernel there and, one second after the first
// change of a quiet period, calls onChange once for the batch; onChange
// restarts the debounce (a single-shot timer of the engine, 0.5 s on the
// monotonic clock); when it fires, the refresh takes the watcher's change
// report, shows it to the settings (a budget kept in a watched file is read
// anew), reads the budget and hands report and budget to a job on the
// background pool (BackgroundWork), which passes the report to the data source
// and calculates. The result comes back to the main thread, where `usage` is
// assigned and usageChanged sent, once per assignment even when the value is
// unchanged. Only the job touches the data; only the main thread touches the
// watcher.
//
// A request never waits: it returns at once, from any trigger and any
// thread. The refreshes it starts take turns: any number of requests while one
// runs make exactly one more start when the running one has published, so no
// request is lost, every change report reaches the data source in the order
// taken, and no stale result is published after a newer one.
//
// Destroying the engine never waits for a running refresh: the job keeps what
// it needs (the data source) alive until it ends, and its result is dropped
// once the engine is gone.
class UsageEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppUsage usage READ usage NOTIFY usageChanged)

public:
    // source is called on the background pool and is let go of by whichever
    // thread holds it last (a refresh may outlive the engine); watcher may be
    // null (refreshes then come from the timer and the settings only, and
    // the source is told that anything may have changed) and is used on the
    // engine's thread only; clock is called on the pool.
    UsageEngine(std::shared_ptr<EntrySource> source, std::unique_ptr<FileWatcher> watcher,
                QString vantrelDir, Clock clock = &wallClock, QObject *parent = nullptr);
    ~UsageEngine() override;

    // Binds the settings: any earlier binding is dropped; each changed() of
    // the new settings refreshes. The settings must outlive the engine or be
    // replaced (by null) before they go.
    void setSettings(SettingsSource *settings);
    SettingsSource *settings() const { return m_settings; }

    // The period of the refresh timer, 60 s by default; takes effect at start.
    void setRefreshInterval(std::chrono::milliseconds interval);

    // Watches the data directory, starts the timer and refreshes once. Once
    // only: a second start, or a start after stop, is ignored.
    void start();
    // Stops the watcher, the timer and the settings binding and cancels a
    // pending debounced refresh. A refresh already running still publishes
    // (and so does the one more it may owe). Later file callbacks do nothing.
    void stop();
    // Takes the change report and reads the budget, then reads and
    // calculates on the background pool (or, while a refresh runs, once after
    // it). Safe from any thread; returns at once.
    Q_INVOKABLE void refresh();
    // Refreshes 0.5 s from now (monotonic) unless called again meanwhile,
    // which replaces the pending one. Safe from any thread; ignored after stop.
    Q_INVOKABLE void scheduleDebouncedRefresh();

    AppUsage usage() const { return m_usage; }
    // The records the published usage was calculated from (shared with the
    // data source, not copied): what the history shows without reading the
    // files again. Empty before the first refresh.
    EntryList entries() const { return m_entries; }
    QString vantrelDir() const { return m_vantrelDir; }

Q_SIGNALS:
    void usageChanged(const AppUsage &usage);

private:
    struct Result {
        AppUsage usage;
        EntryList entries;
    };

    void startRefresh();
    // Publishes the finished refresh's result and starts the refresh owed,
    // if any.
    void publish(Result result);

    const std::shared_ptr<EntrySource> m_source;
    const std::unique_ptr<FileWatcher> m_watcher;
    const QString m_vantrelDir;
    const Clock m_clock;
    AppUsage m_usage = AppUsage::zero();
    EntryList m_entries;
    QTimer m_timer;
    QTimer m_debounce;
    SettingsSource *m_settings = nullptr;
    QMetaObject::Connection m_settingsChanged;
    QMetaObject::Connection m_settingsDestroyed;
    bool m_started = false;
    bool m_stopped = false;
    bool m_refreshing = false;  // a refresh runs on the pool
    bool m_owed = false;        // one more refresh once it has published
};
