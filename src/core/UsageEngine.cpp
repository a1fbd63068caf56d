#include "UsageEngine.h"

#include "UsageCalculator.h"
#include "UsageDefaults.h"

#include <QLoggingCategory>
#include <QThread>
#include <QThreadPool>

#include <cerrno>
#include <deque>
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

// The refresh worker: a pool of one thread, started with the first refresh
// and kept (no expiry), so that refreshes start no threads; jobs run one at a
// time in the order posted. A job is handed over through this queue and its
// mutex rather than inside the pool's runnable, so that ThreadSanitizer
// (which cannot see the locks inside Qt) sees the hand-over. At exit the
// pool waits for the job still running.
class RefreshWorker {
public:
    static RefreshWorker &instance()
    {
        static RefreshWorker worker;
        return worker;
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_pool.start([this] { runOne(); });
    }

private:
    RefreshWorker()
    {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1);
    }

    void runOne()
    {
        std::function<void()> job;
        {
            std::lock_guard lock(m_mutex);
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        lowerThisThreadPriority();
        job();
    }

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
    QThreadPool m_pool;  // last: destroyed first, waiting for the running job
};

} // namespace


UsageEngine::UsageEngine(std::shared_ptr<EntrySource> source, std::unique_ptr<FileWatcher> watcher,
                         QString vantrelDir, Clock clock, QObject *parent)
    : QObject(parent),
      m_source(std::move(source)),
      m_watcher(std::move(watcher)),
      m_vantrelDir(std::move(vantrelDir)),
      m_clock(std::move(clock)),
      m_link(std::make_shared<Link>())
{
    m_link->engine = this;
    // Coarse: up to 5 % (3 s of 60) off its due time, which lets the system
    // batch wake-ups; within the 10 s the refresh cycle tolerates.
    m_timer.setTimerType(Qt::CoarseTimer);
    m_timer.setInterval(kDefaultRefreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &UsageEngine::refresh);
    // Precise: a coarse timer may fire early, and the debounce promises at
    // least its delay after the last change.
    m_debounce.setSingleShot(true);
    m_debounce.setTimerType(Qt::PreciseTimer);
    m_debounce.setInterval(kDebounceDelay);
    connect(&m_debounce, &QTimer::timeout, this, &UsageEngine::refresh);
}

UsageEngine::~UsageEngine()
{
    stop();
    if (m_watcher)
        m_watcher->setOnChange(nullptr);  // a running refresh may keep the watcher
    // After this no refresh posts to the engine; calls it posted before are
    // dropped with it.
    std::lock_guard lock(m_link->mutex);
    m_link->engine = nullptr;
}

void UsageEngine::setSettings(SettingsSource *settings)
{
    disconnect(m_settingsChanged);
    disconnect(m_settingsDestroyed);
    m_settings = settings;
    if (!settings)
        return;
    m_settingsDestroyed = connect(settings, &QObject::destroyed, this, [this] { m_settings = nullptr; });
    if (m_stopped)
        return;
    m_settingsChanged = connect(settings, &SettingsSource::changed, this, &UsageEngine::refresh);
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
        // On the watcher's thread; the engine stops the watcher before it
        // goes, and stop returns only once no call runs.
        m_watcher->setOnChange([this] { scheduleDebouncedRefresh(); });
        m_watcher->start(m_vantrelDir);
    }
    m_timer.start();
    refresh();
}

void UsageEngine::stop()
{
    m_stopped = true;
    if (m_watcher)
        m_watcher->stop();
    m_timer.stop();
    m_debounce.stop();
    disconnect(m_settingsChanged);
}

void UsageEngine::refresh()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &UsageEngine::refresh, Qt::QueuedConnection);
        return;
    }
    if (m_refreshing) {
        m_owed = true;
        return;
    }
    startRefresh();
}

void UsageEngine::scheduleDebouncedRefresh()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &UsageEngine::scheduleDebouncedRefresh, Qt::QueuedConnection);
        return;
    }
    if (m_stopped)
        return;
    m_debounce.start();  // replaces the pending one
}

void UsageEngine::startRefresh()
{
    m_refreshing = true;
    const double budget = m_settings ? m_settings->dailyBudgetUSD() : UsageDefaults::dailyBudgetUSD;
    qCDebug(lcEngine) << "refresh with a budget of" << budget;
    RefreshWorker::instance().post([source = m_source, watcher = m_watcher, clock = m_clock, link = m_link, budget] {
        const FileChanges changes = watcher ? watcher->takeChanges() : FileChanges::unknown();
        EntryList entries = source->fetchEntryList(changes);
        const AppUsage usage = UsageCalculator().calculate(entries, clock(), budget);
        // The result waits in the link; the queued call only says it is there.
        std::lock_guard lock(link->mutex);
        link->result = Result{usage, std::move(entries)};
        if (UsageEngine *engine = link->engine)
            QMetaObject::invokeMethod(engine, &UsageEngine::publish, Qt::QueuedConnection);
    });
}

void UsageEngine::publish()
{
    std::optional<Result> result;
    {
        std::lock_guard lock(m_link->mutex);
        result = std::exchange(m_link->result, std::nullopt);
    }
    if (!result)
        return;
    m_refreshing = false;
    m_usage = result->usage;
    m_entries = std::move(result->entries);
    Q_EMIT usageChanged(m_usage);
    if (std::exchange(m_owed, false))
        startRefresh();
}
