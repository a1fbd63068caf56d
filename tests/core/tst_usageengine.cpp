// The usage engine with real threads, real timers, a real data directory and
// the inotify watcher: when it refreshes, what it publishes, and that it is
// safe to stop and to destroy at any moment.
#include <InotifyFileWatcher.h>
#include <LocalCalendar.h>
#include <UsageEngine.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Noon of today: a record half a minute before it is today's and active.
const Instant kNow = LocalCalendar::startOfDay(wallClock()) + 12 * 3600;

// Reads "entries.txt" in the data directory, one "<cost> <model>" per line,
// each a record active 30 s before kNow. Counts its calls; a gated call waits,
// after reading, until the test opens the gate.
class FileEntrySource : public QObject, public EntrySource {
    Q_OBJECT
public:
    explicit FileEntrySource(QString dir) : m_file(dir + "/entries.txt") {}

    EntryList fetchEntryList(const FileChanges &) override
    {
        const SteadyClock::time_point calledAt = SteadyClock::now();
        std::vector<VantrelEntry> entries = read();
        {
            std::unique_lock lock(m_mutex);
            m_lastCall = calledAt;
            if (m_gateNext) {
                m_gateNext = false;
                ++m_waiting;
                m_cv.notify_all();
                m_cv.wait(lock, [this] { return m_gateOpen; });
                --m_waiting;
            }
        }
        ++m_calls;
        // By name: the queued call carries nothing made on this thread.
        QMetaObject::invokeMethod(this, "fetched", Qt::QueuedConnection);
        return EntryList(std::move(entries));
    }

    void gateNextCall()
    {
        std::lock_guard lock(m_mutex);
        m_gateNext = true;
        m_gateOpen = false;
    }
    bool waitingAtGate()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting > 0;
    }
    void openGate()
    {
        {
            std::lock_guard lock(m_mutex);
            m_gateOpen = true;
        }
        m_cv.notify_all();
    }
    SteadyClock::time_point lastCall()
    {
        std::lock_guard lock(m_mutex);
        return m_lastCall;
    }
    int calls() const { return m_calls.load(); }

Q_SIGNALS:
    void fetched();  // on the test thread, once per finished call

private:
    std::vector<VantrelEntry> read() const
    {
        std::vector<VantrelEntry> entries;
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
            if (fields.size() != 2)
                continue;
            VantrelEntry e;
            e.provider = "anthropic";
            e.model = QString::fromUtf8(fields[1]);
            e.cost = fields[0].toDouble();
            e.timestamp = kNow - 600;
            e.lastActivity = kNow - 30;
            entries.push_back(e);
        }
        return entries;
    }

    const QString m_file;
    std::atomic<int> m_calls{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_gateNext = false;
    bool m_gateOpen = true;
    int m_waiting = 0;
    SteadyClock::time_point m_lastCall;
};

class TestSettings : public SettingsSource {
    Q_OBJECT
public:
    explicit TestSettings(double budget) : m_budget(budget) {}
    double dailyBudgetUSD() const override { return m_budget.load(); }
    void setBudget(double budget)
    {
        m_budget.store(budget);
        Q_EMIT changed();
    }

private:
    std::atomic<double> m_budget;
};

void writeEntries(const QString &dir, const QByteArray &lines)
{
    QFile f(dir + "/entries.txt");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(lines);
}

Instant fixedClock() { return kNow; }

} // namespace

class TestUsageEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void zeroUntilFirstRefreshPublishes();
    void budgetFromSettings_data();
    void budgetFromSettings();
    void settingsChangeRefreshesWithNewBudget();
    void debounceCollapsesABurst();
    void stopCancelsPendingDebounce();
    void triggersEndWithStop_data();
    void triggersEndWithStop();
    void everyAssignmentNotifiesOnMainThread();
    void requestsDuringARefreshMakeOneMore();
    void destroyedWhileWorkIsPending_data();
    void destroyedWhileWorkIsPending();
    void fileChangeReachesUsage();

private:
    std::unique_ptr<UsageEngine> makeEngine(std::unique_ptr<FileWatcher> watcher = nullptr)
    {
        return std::make_unique<UsageEngine>(m_source, std::move(watcher), m_dir->path(), &fixedClock);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<FileEntrySource> m_source;
};

void TestUsageEngine::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    writeEntries(m_dir->path(), "3 vantrel-large\n2 vantrel-small\n");
    m_source = std::make_shared<FileEntrySource>(m_dir->path());
}

void TestUsageEngine::cleanup()
{
    m_source->openGate();  // a failed check must not leave a task waiting
    // Every task has ended once nothing else holds the source.
    QTRY_COMPARE(m_source.use_count(), 1L);
    m_source.reset();
    m_dir.reset();
}

void TestUsageEngine::zeroUntilFirstRefreshPublishes()
{
    auto engine = makeEngine();
    QSignalSpy changed(engine.get(), &UsageEngine::usageChanged);
    m_source->gateNextCall();
    engine->start();
    QCOMPARE(engine->usage(), AppUsage::zero());
    QTRY_VERIFY(m_source->waitingAtGate());
    QCOMPARE(engine->usage(), AppUsage::zero());

    m_source->openGate();
    QVERIFY(changed.wait());
    QCOMPARE(engine->usage().costUSD, 5.0);
    QCOMPARE(engine->usage().model, QStringLiteral("vantrel-large"));
    QVERIFY(engine->usage().isActive);
}

void TestUsageEngine::budgetFromSettings_data()
{
    QTest::addColumn<bool>("withSettings");
    QTest::addColumn<double>("budget");
    QTest::addColumn<double>("percentUsed");
    QTest::addColumn<bool>("hasLimit");
    QTest::newRow("no settings: 20 dollars") << false << 0.0 << 0.25 << true;
    QTest::newRow("settings at 50") << true << 50.0 << 0.1 << true;
    QTest::newRow("settings at 0: no limit") << true << 0.0 << 0.0 << false;
    QTest::newRow("settings below the cost: capped") << true << 2.5 << 1.0 << true;
}

void TestUsageEngine::budgetFromSettings()
{
    QFETCH(bool, withSettings);
    QFETCH(double, budget);
    QFETCH(double, percentUsed);
    QFETCH(bool, hasLimit);
    TestSettings settings(budget);
    auto engine = makeEngine();
    if (withSettings)
        engine->setSettings(&settings);
    QSignalSpy changed(engine.get(), &UsageEngine::usageChanged);
    engine->start();
    QVERIFY(changed.wait());
    QCOMPARE(engine->usage().percentUsed, percentUsed);
    QCOMPARE(engine->usage().hasLimit, hasLimit);
}

void TestUsageEngine::settingsChangeRefreshesWithNewBudget()
{
    TestSettings replaced(40.0);
    TestSettings settings(20.0);
    auto engine = makeEngine();
    engine->setSettings(&replaced);
    engine->setSettings(&settings);
    QCOMPARE(engine->settings(), &settings);
    QSignalSpy changed(engine.get(), &UsageEngine::usageChanged);
    engine->start();
    QVERIFY(changed.wait());
    QCOMPARE(engine->usage().percentUsed, 0.25);

    replaced.setBudget(1.0);  // no longer bound: no refresh
    settings.setBudget(10.0);
    QVERIFY(changed.wait());
    QCOMPARE(engine->usage().percentUsed, 0.5);
    QVERIFY(!changed.wait(1000));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(m_source->calls(), 2);
}

void TestUsageEngine::debounceCollapsesABurst()
{
    auto engine = makeEngine();
    QSignalSpy changed(engine.get(), &UsageEngine::usageChanged);
    int callbacks = 0;
    int callsBeforeLast = -1;
    SteadyClock::time_point lastCallback;
    int longGaps = 0;  // gaps of half a second or more, which let a refresh through
    // Ten callbacks 0.1 s apart, from a thread as the watcher's would be.
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    pacer.setInterval(100);
    connect(&pacer, &QTimer::timeout, this, [&] {
        const auto now = SteadyClock::now();
        if (callbacks > 0 && now - lastCallback >= std::chrono::milliseconds(500))
            ++longGaps;
        lastCallback = now;
        if (++callbacks == 10) {
            pacer.stop();
            callsBeforeLast = m_source->calls();
        }
        std::thread([&engine] { engine->scheduleDebouncedRefresh(); }).join();
    });
    pacer.start();

    // A loaded machine may pace the callbacks more slowly than asked; each
    // gap it stretched past the debounce may let one more refresh through,
    // and no other gap may.
    QTRY_COMPARE_WITH_TIMEOUT(callbacks, 10, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(m_source->calls() > callsBeforeLast, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(int(changed.count()), m_source->calls(), 20000);
    QVERIFY2(callsBeforeLast <= longGaps, qPrintable(QStringLiteral("%1 refreshes during the burst, %2 long gaps")
                                                         .arg(callsBeforeLast).arg(longGaps)));
    QCOMPARE(m_source->calls(), callsBeforeLast + 1);
    // The sleep is at least half a second after the last callback.
    QVERIFY(m_source->lastCall() - lastCallback >= std::chrono::milliseconds(500));
    QVERIFY(!changed.wait(1000));
    QCOMPARE(m_source->calls(), callsBeforeLast + 1);
}

void TestUsageEngine::stopCancelsPendingDebounce()
{
    auto engine = makeEngine();
    QSignalSpy fetched(m_source.get(), &FileEntrySource::fetched);
    engine->scheduleDebouncedRefresh();
    engine->stop();
    engine->scheduleDebouncedRefresh();  // after stop: ignored
    QVERIFY(!fetched.wait(1500));
    QCOMPARE(m_source->calls(), 0);
}

void TestUsageEngine::triggersEndWithStop_data()
{
    QTest::addColumn<bool>("byFile");
    QTest::newRow("timer tick") << false;
    QTest::newRow("file change") << true;
}

void TestUsageEngine::triggersEndWithStop()
{
    QFETCH(bool, byFile);
    TestSettings settings(20.0);
    auto engine = makeEngine(byFile ? std::make_unique<InotifyFileWatcher>() : nullptr);
    engine->setSettings(&settings);
    engine->setRefreshInterval(byFile ? std::chrono::hours(1) : std::chrono::milliseconds(100));
    QSignalSpy fetched(m_source.get(), &FileEntrySource::fetched);
    engine->start();
    QVERIFY(fetched.wait());
    const auto trigger = [&] {
        if (byFile)
            writeEntries(m_dir->path(), "7 vantrel-large\n");
    };

    // Running, the trigger refreshes.
    trigger();
    QVERIFY(fetched.wait(5000));

    engine->stop();
    // A refresh already under way may still finish; then all is quiet.
    while (fetched.wait(700)) {
    }
    const int calls = m_source->calls();
    trigger();
    settings.setBudget(5.0);
    QVERIFY(!fetched.wait(byFile ? 2500 : 1000));
    QCOMPARE(m_source->calls(), calls);
}

void TestUsageEngine::everyAssignmentNotifiesOnMainThread()
{
    auto engine = makeEngine();
    QThread *const mainThread = QThread::currentThread();
    int onMain = 0;
    connect(engine.get(), &UsageEngine::usageChanged, engine.get(),
            [&] { onMain += QThread::currentThread() == mainThread; }, Qt::DirectConnection);
    QSignalSpy changed(engine.get(), &UsageEngine::usageChanged);

    // One after another: a request during a refresh would be folded into
    // the one more refresh it owes. Never inside the call that asked for it,
    // however soon the refresh ends.
    engine->refresh();
    QCOMPARE(changed.count(), 0);
    QTRY_COMPARE(changed.count(), 1);
    engine->refresh();
    QTRY_COMPARE(changed.count(), 2);
    std::thread([&engine] { engine->refresh(); }).join();
    QTRY_COMPARE(changed.count(), 3);
    QCOMPARE(onMain, 3);
    // The same figures each time, announced each time.
    QCOMPARE(changed.at(0).at(0).value<AppUsage>(), changed.at(2).at(0).value<AppUsage>());
    QCOMPARE(engine->usage(), changed.at(2).at(0).value<AppUsage>());
}

// Refreshes take turns: any number of requests while one runs, from any
// thread, make exactly one more, which reads the newer data and publishes
// last.
void TestUsageEngine::requestsDuringARefreshMakeOneMore()
{
    auto engine = makeEngine();
    QSignalSpy changed(engine.get(), &UsageEngine::usageChanged);
    m_source->gateNextCall();
    engine->refresh();  // reads 5 dollars, then waits
    QTRY_VERIFY(m_source->waitingAtGate());

    writeEntries(m_dir->path(), "8 vantrel-small\n");
    engine->refresh();
    engine->refresh();
    std::thread([&engine] { engine->refresh(); }).join();
    QVERIFY(!changed.wait(500));  // none overtakes the running one

    m_source->openGate();
    QTRY_COMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).at(0).value<AppUsage>().costUSD, 5.0);
    QCOMPARE(engine->usage().costUSD, 8.0);
    QVERIFY(!changed.wait(1000));
    QCOMPARE(m_source->calls(), 2);
}

void TestUsageEngine::destroyedWhileWorkIsPending_data()
{
    QTest::addColumn<bool>("refreshRunning");
    QTest::newRow("refresh blocked in the data source") << true;
    QTest::newRow("debounced refresh asleep") << false;
}

void TestUsageEngine::destroyedWhileWorkIsPending()
{
    QFETCH(bool, refreshRunning);
    QSignalSpy fetched(m_source.get(), &FileEntrySource::fetched);
    TestSettings settings(20.0);
    auto engine = makeEngine(std::make_unique<InotifyFileWatcher>());
    engine->setSettings(&settings);
    if (refreshRunning) {
        m_source->gateNextCall();
        engine->start();
        QTRY_VERIFY(m_source->waitingAtGate());
    } else {
        engine->scheduleDebouncedRefresh();
    }

    // Must return although the data source is still blocked; the task then
    // finishes against an engine that is gone (the sanitizer builds check
    // that it touches nothing of it), and nothing else starts.
    engine.reset();
    settings.setBudget(10.0);
    m_source->openGate();
    if (refreshRunning)
        QVERIFY(fetched.wait());
    QVERIFY(!fetched.wait(1000));
    QCOMPARE(m_source->calls(), refreshRunning ? 1 : 0);
}

void TestUsageEngine::fileChangeReachesUsage()
{
    QVERIFY(QDir(m_dir->path()).mkpath("storage/message/ses_1"));
    TestSettings settings(20.0);
    UsageEngine engine(m_source, std::make_unique<InotifyFileWatcher>(), m_dir->path(), &fixedClock);
    engine.setSettings(&settings);
    QSignalSpy changed(&engine, &UsageEngine::usageChanged);
    engine.start();
    QVERIFY(changed.wait());
    QCOMPARE(engine.usage().percentUsed, 0.25);

    // The agent writes below the directory; the reader picks it up.
    QFile message(m_dir->filePath("storage/message/ses_1/msg_1.json"));
    QVERIFY(message.open(QIODevice::WriteOnly));
    message.close();
    writeEntries(m_dir->path(), "3 vantrel-large\n2 vantrel-small\n10 vantrel-large\n");
    QTRY_COMPARE_WITH_TIMEOUT(engine.usage().costUSD, 15.0, 10000);
    QCOMPARE(engine.usage().percentUsed, 0.75);
    engine.stop();
}

QTEST_GUILESS_MAIN(TestUsageEngine)
#include "tst_usageengine.moc"
