#include "UsageEngine.h"

#include "QueuedCalls.h"
#include "UsageCalculator.h"
#include "UsageDefaults.h"

#include <QLoggingCategory>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcEngine, "meterlark.engine", QtWarningMsg)

namespace {

constexpr std::chrono::milliseconds kDebounceDelay{500};
constexpr std::chrono::milliseconds kDefaultRefreshInterval = std::chrono::seconds(60);

// Background work yields to the desktop: nice 10 for this thread (Linux keeps
// nice per thread).
void lowerThisThreadPriority()
{
    const id_t tid = id_t(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && current < 10)
        ::setpriority(PRIO_PROCESS, tid, 10);
}

// Runs each of the engine's background tasks (debounce sleeps, refreshes) on a
// thread of its own, so that a data source that blocks never holds up another
// refresh. Plain threads rather than a Qt pool, so that every hand-over is
// visible to ThreadSanitizer. At exit, waits for the tasks still running.
class BackgroundTasks {
public:
    static BackgroundTasks &instance()
    {
        static BackgroundTasks tasks;
        return tasks;
    }

    void run(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_running;
        }
        try {
            std::thread([this, task = std::move(task)]() mutable {
                lowerThisThreadPriority();
                task();
                task = nullptr;  // its captures go before the count does
                std::lock_guard lock(m_mutex);
                if (--m_running == 0)
                    m_idle.notify_all();
            }).detach();
        } catch (const std::system_error &e) {
            qCDebug(lcEngine) << "cannot start a background task:" << e.what();
            std::lock_guard lock(m_mutex);
            --m_running;
        }
    }

    ~BackgroundTasks()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_running == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_running = 0;
};

} // namespace

// What the background work needs of the engine. The engine owns it; tasks and
// callbacks reach it through weak references, and a task that has begun keeps
// it alive until it ends. The engine itself is reached only through its
// QueuedCalls, under `m_publishMutex`; the engine clears that when it goes.
class UsageEngine::State : public std::enable_shared_from_this<State> {
public:
    State(std::shared_ptr<EntrySource> source, Clock clock, UsageEngine *engine, QueuedCalls *mainThread)
        : m_source(std::move(source)), m_clock(std::move(clock)), m_engine(engine), m_mainThread(mainThread)
    {
    }

    void setSettings(SettingsSource *settings)
    {
        std::lock_guard lock(m_settingsMutex);
        m_settings = settings;
    }

    SettingsSource *settings() const
    {
        std::lock_guard lock(m_settingsMutex);
        return m_settings;
    }

    void refresh()
    {
        const double budget = currentBudget();
        qCDebug(lcEngine) << "refresh with a budget of" << budget;
        BackgroundTasks::instance().run([weak = weak_from_this(), budget] {
            const std::shared_ptr<State> self = weak.lock();
            if (self && self->engineExists())
                self->readAndPublish(budget);
        });
    }

    void scheduleDebouncedRefresh()
    {
        const auto due = std::chrono::steady_clock::now() + kDebounceDelay;
        std::lock_guard lock(m_debounceMutex);
        if (m_debounceClosed)
            return;
        const quint64 ticket = ++m_debounceTicket;
        m_debounceCv.notify_all();  // the task it replaces ends without refreshing
        BackgroundTasks::instance().run([self = shared_from_this(), ticket, due] { self->runDebounce(ticket, due); });
    }

    // Cancels the pending debounce and refuses new ones.
    void closeDebounce()
    {
        {
            std::lock_guard lock(m_debounceMutex);
            m_debounceClosed = true;
            ++m_debounceTicket;
        }
        m_debounceCv.notify_all();
    }

    // After this returns no task touches the engine; nothing here waits for a
    // running refresh.
    void detachEngine()
    {
        std::lock_guard lock(m_publishMutex);
        m_engine = nullptr;
        m_mainThread = nullptr;
    }

private:
    double currentBudget() const
    {
        // Held while reading, so that replacing the settings waits for a read
        // already begun on another thread.
        std::lock_guard lock(m_settingsMutex);
        return m_settings ? m_settings->dailyBudgetUSD() : UsageDefaults::dailyBudgetUSD;
    }

    bool engineExists()
    {
        std::lock_guard lock(m_publishMutex);
        return m_engine != nullptr;
    }

    void readAndPublish(double budget)
    {
        const EntryList entries = m_source->fetchEntryList();
        const Instant now = m_clock();
        const AppUsage usage = m_calculator.calculate(entries, now, budget);
        std::lock_guard lock(m_publishMutex);
        if (!m_engine)
            return;
        // Posted while the engine is known to exist; if it is destroyed before
        // the call runs, the call is dropped with its QueuedCalls.
        UsageEngine *engine = m_engine;
        m_mainThread->post([engine, usage, entries] { engine->assignUsage(usage, entries); });
    }

    void runDebounce(quint64 ticket, std::chrono::steady_clock::time_point due)
    {
        std::unique_lock lock(m_debounceMutex);
        const auto replaced = [&] { return m_debounceTicket != ticket; };
        m_debounceCv.wait_until(lock, due, replaced);
        // Checked after the sleep, however it ended, and under the lock, so
        // that no refresh starts once stop has returned.
        if (!replaced())
            refresh();
    }

    const std::shared_ptr<EntrySource> m_source;
    const Clock m_clock;
    const UsageCalculator m_calculator{};

    mutable std::mutex m_settingsMutex;
    SettingsSource *m_settings = nullptr;

    std::mutex m_publishMutex;
    UsageEngine *m_engine;
    QueuedCalls *m_mainThread;

    std::mutex m_debounceMutex;
    std::condition_variable m_debounceCv;
    quint64 m_debounceTicket = 0;  // the pending debounce; any other has been replaced
    bool m_debounceClosed = false;
};

UsageEngine::UsageEngine(std::shared_ptr<EntrySource> source, std::unique_ptr<FileWatcher> watcher,
                         QString vantrelDir, Clock clock, QObject *parent)
    : QObject(parent),
      m_watcher(std::move(watcher)),
      m_vantrelDir(std::move(vantrelDir)),
      m_mainThreadCalls(new QueuedCalls(this)),
      m_state(std::make_shared<State>(std::move(source), std::move(clock), this, m_mainThreadCalls))
{
    // Coarse: up to 5 % (3 s of 60) off its due time, which lets the system
    // batch wake-ups; within the 10 s the refresh cycle tolerates.
    m_timer.setTimerType(Qt::CoarseTimer);
    m_timer.setInterval(kDefaultRefreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &UsageEngine::refresh);
}

UsageEngine::~UsageEngine()
{
    stop();
    m_state->detachEngine();
}

void UsageEngine::setSettings(SettingsSource *settings)
{
    disconnect(m_settingsChanged);
    disconnect(m_settingsDestroyed);
    m_state->setSettings(settings);
    if (!settings)
        return;
    m_settingsDestroyed = connect(settings, &QObject::destroyed, this, [this] { m_state->setSettings(nullptr); });
    if (m_stopped)
        return;
    m_settingsChanged = connect(settings, &SettingsSource::changed, this,
                                [weak = std::weak_ptr<State>(m_state)] {
                                    if (const auto state = weak.lock())
                                        state->refresh();
                                });
}

SettingsSource *UsageEngine::settings() const
{
    return m_state->settings();
}

void UsageEngine::setRefreshInterval(std::chrono::milliseconds interval)
{
    m_timer.setInterval(interval);
}

void UsageEngine::start()
{
    if (m_started || m_stopped)
        return;
    m_started = true;
    if (m_watcher) {
        m_watcher->setOnChange([weak = std::weak_ptr<State>(m_state)] {
            if (const auto state = weak.lock())
                state->scheduleDebouncedRefresh();
        });
        m_watcher->start(m_vantrelDir);
    }
    m_timer.start();
    refresh();
}

void UsageEngine::stop()
{
    m_stopped = true;
    // First the watcher: once its stop returns no callback runs, so none can
    // schedule a debounce after the cancellation below.
    if (m_watcher)
        m_watcher->stop();
    m_timer.stop();
    disconnect(m_settingsChanged);
    m_state->closeDebounce();
}

void UsageEngine::refresh()
{
    m_state->refresh();
}

void UsageEngine::scheduleDebouncedRefresh()
{
    m_state->scheduleDebouncedRefresh();
}

void UsageEngine::assignUsage(const AppUsage &usage, const EntryList &entries)
{
    m_usage = usage;
    m_entries = entries;
    Q_EMIT usageChanged(m_usage);
}
