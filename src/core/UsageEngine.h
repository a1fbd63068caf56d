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
#include <mutex>
#include <optional>

// Owns the refresh cycle: re-reads the agent's data on a repeating timer,
// after changes below the data directory (debounced by 0.5 s) and after every
// settings change, and publishes today's figures as `usage`.
//
// The path of one change: the watcher's onChange restarts the debounce (a
// single-shot timer of the engine); when it fires, the refresh reads the
// budget on the main thread and hands the reading to the one refresh worker
// (a thread pool of one thread that stays), which takes the watcher's change
// set, passes it to the data source and calculates; the result comes back to
// the main thread as a queued call, where `usage` is assigned and
// usageChanged sent, once per assignment even when the value is unchanged.
//
// Refreshes are serialised: a refresh requested while one runs (by any
// trigger, any number of times) makes exactly one more refresh start when
// the running one has published, so no request is lost and no stale result
// is published after a newer one. The worker is shared by every engine of
// the process and runs at low priority.
//
// Destroying the engine never waits for a running refresh: the refresh
// keeps what it needs (the data source, the watcher) alive until it ends and
// publishes nothing once the engine is gone.
class UsageEngine : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppUsage usage READ usage NOTIFY usageChanged)

public:
    // source is called on the refresh worker and is let go of by whichever
    // thread holds it last (a refresh may outlive the engine); watcher may be
    // null (refreshes then come from the timer and the settings only, and
    // the source is told that anything may have changed); clock is called on
    // the worker.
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
    // Reads the budget, then reads and calculates on the worker (or, while a
    // refresh runs, once after it). Safe from any thread; returns at once.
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
    struct Result {
        AppUsage usage;
        EntryList entries;
    };
    // What a running refresh reaches of the engine: the engine itself, set
    // to null under the mutex when it goes, and the place for its result.
    struct Link {
        std::mutex mutex;
        UsageEngine *engine = nullptr;
        std::optional<Result> result;
    };

    void startRefresh();
    // Takes the finished refresh's result, publishes it and starts the
    // refresh owed, if any.
    void publish();

    const std::shared_ptr<EntrySource> m_source;
    const std::shared_ptr<FileWatcher> m_watcher;
    const QString m_vantrelDir;
    const Clock m_clock;
    const std::shared_ptr<Link> m_link;
    AppUsage m_usage = AppUsage::zero();
    EntryList m_entries;
    QTimer m_timer;
    QTimer m_debounce;
    SettingsSource *m_settings = nullptr;
    QMetaObject::Connection m_settingsChanged;
    QMetaObject::Connection m_settingsDestroyed;
    bool m_started = false;
    bool m_stopped = false;
    bool m_refreshing = false;  // a refresh runs on the worker
    bool m_owed = false;        // one more refresh once it has published
};
