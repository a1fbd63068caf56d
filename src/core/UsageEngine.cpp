/*
 * Runs the refresh cycle on the engine's own thread and leaves reading and calculating to a
 * background job. The timers, the settings and direct calls all lead to refresh(), which calls
 * startRefresh() or notes a refresh as owed; the job's result comes back through publish(). The
 * flags have no lock: refresh() and scheduleDebouncedRefresh() requeue themselves when called on
 * another thread, and the other methods belong on the engine's thread.
 */
#include "UsageEngine.h"

#include "BackgroundWork.h"
#include "UsageCalculator.h"
#include "UsageDefaults.h"

#include <QLoggingCategory>
#include <QThread>

#include <utility>

Q_LOGGING_CATEGORY(lcEngine, "meterlark.engine", QtWarningMsg)

namespace {

constexpr std::chrono::milliseconds kDebounceDelay{500};
constexpr std::chrono::milliseconds kDefaultRefreshInterval = std::chrono::seconds(60);

} // namespace


UsageEngine::UsageEngine(std::shared_ptr<EntrySource> source, std::unique_ptr<FileWatcher> watcher,
                         QString vantrelDir, Clock clock, QObject *parent)
    : QObject(parent),
      m_source(std::move(source)),
      m_watcher(std::move(watcher)),
      m_vantrelDir(std::move(vantrelDir)),
      m_clock(std::move(clock))
{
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
}

void UsageEngine::setSettings(SettingsSource *settings)
{
    // Both old links go first: a leftover destroyed handler would clear m_settings when the
    // earlier object dies, even with a new one bound. Disconnecting an empty handle does nothing.
    disconnect(m_settingsChanged);
    disconnect(m_settingsDestroyed);
    m_settings = settings;
    if (!settings)
        return;
    m_settingsDestroyed = connect(settings, &QObject::destroyed, this, [this] { m_settings = nullptr; });
    // After stop() the pointer is still kept and cleared on destruction, but changes no longer
    // trigger a refresh.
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
        // On this thread; the watcher goes with the engine.
        m_watcher->setOnChange([this] { scheduleDebouncedRefresh(); });
        m_watcher->start(m_vantrelDir);
    }
    m_timer.start();
    refresh();
}

void UsageEngine::stop()
{
    // Also covers debounce calls still queued from other threads: they run later, see the flag and
    // return.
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
        // By name: the queued call carries nothing made on the calling thread.
        QMetaObject::invokeMethod(this, "refresh", Qt::QueuedConnection);
        return;
    }
    if (m_refreshing) {
        m_owed = true;
        return;
    }
    startRefresh();
}

// Each call restarts the delay: calls at 0, 0.3 and 0.6 s lead to one refresh, at about 1.1 s.
void UsageEngine::scheduleDebouncedRefresh()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "scheduleDebouncedRefresh", Qt::QueuedConnection);
        return;
    }
    if (m_stopped)
        return;
    m_debounce.start();  // replaces the pending one
}

void UsageEngine::startRefresh()
{
    // Set before reviewChanges(), so that a request made from inside it is noted as owed instead
    // of starting a second refresh within this one.
    m_refreshing = true;
    FileChanges changes = m_watcher ? m_watcher->takeChanges() : FileChanges::unknown();
    if (m_settings)
        m_settings->reviewChanges(changes);
    const double budget = m_settings ? m_settings->dailyBudgetUSD() : UsageDefaults::dailyBudgetUSD;
    qCDebug(lcEngine) << "refresh with a budget of" << budget;
    BackgroundWork::run(
        this,
        [source = m_source, clock = m_clock, changes = std::move(changes), budget] {
            // The clock is read after the fetch: the calculator skips records last active later
            // than now, so an earlier reading could drop records written while the data was being
            // read.
            EntryList entries = source->fetchEntryList(changes);
            const AppUsage usage = UsageCalculator().calculate(entries, clock(), budget);
            return Result{usage, std::move(entries)};
        },
        [this](Result result) { publish(std::move(result)); });
}

void UsageEngine::publish(Result result)
{
    m_refreshing = false;
    // Both members are assigned before the signal, so a slot that calls entries() finds the
    // records behind the usage it was sent.
    m_usage = result.usage;
    m_entries = std::move(result.entries);
    Q_EMIT usageChanged(m_usage);
    if (std::exchange(m_owed, false))
        startRefresh();
}
