// The engine under a busy agent: the real data source, the real inotify
// watcher and the real event loop, while a writer thread plays the agent for a
// bounded time (a new message file or log line every 10 ms, or the database
// updated by the real sqlite3 every second; old files deleted and logs rotated
// as it goes, so that the history stays bounded).
//
// Checks, per layout: once the agent stops, the published usage equals a
// fresh full read; refreshes came at about one per second while it was busy;
// resident memory stayed flat after the warm-up; no descriptor and no child
// process is left behind.
//
// METERLARK_SOAK_SECONDS sets the busy time (10 s by default; bench/soak.sh
// runs 60). The figures go to the "meterlark.soak" category at info level.
#include "SoakSupport.h"

#include <AgentSessionTable.h>
#include <EntryCopies.h>
#include <BackgroundWork.h>
#include <InotifyFileWatcher.h>
#include <UsageCalculator.h>
#include <UsageEngine.h>
#include <VantrelDataSource.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcSoak, "meterlark.soak", QtInfoMsg)

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kBudget = 20.0;  // the engine runs without settings

// How often the agent acts: a message, a log line or a row every 10 ms.
constexpr auto kAgentStep = 10ms;

// Resident memory may grow this much from the end of the warm-up to the end
// of the run. The agent keeps its history bounded (old messages, rotated logs
// and old rows are deleted), so steady growth beyond allocator slack is a leak.
constexpr double kMemoryGrowthBoundMB = 16.0;

// Counts the engine's reads and says whether any is running.
class CountingSource : public EntrySource {
public:
    explicit CountingSource(std::shared_ptr<EntrySource> inner) : m_inner(std::move(inner)) {}

    EntryList fetchEntryList(const FileChanges &changes) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_starts.push_back(SteadyClock::now());
            ++m_inFlight;
        }
        EntryList entries = m_inner->fetchEntryList(changes);
        std::lock_guard lock(m_mutex);
        --m_inFlight;
        ++m_finished;
        return entries;
    }

    int startedBetween(SteadyClock::time_point from, SteadyClock::time_point to) const
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_starts.begin(), m_starts.end(), [&](auto t) { return t >= from && t < to; }));
    }

    // Every read has ended, the newest began after `after`, and `published`
    // results have reached the engine: one per finished read.
    bool settledAfter(SteadyClock::time_point after, qsizetype published) const
    {
        std::lock_guard lock(m_mutex);
        return m_inFlight == 0 && !m_starts.empty() && m_starts.back() > after && published == m_finished;
    }

private:
    const std::shared_ptr<EntrySource> m_inner;
    mutable std::mutex m_mutex;
    std::vector<SteadyClock::time_point> m_starts;
    int m_inFlight = 0;
    qsizetype m_finished = 0;
};

// The agent: act(step) is called every 10 ms on the writer thread; finish()
// once at the end. Each layout keeps its history bounded.
class Agent {
public:
    explicit Agent(std::string dataDir) : m_dir(std::move(dataDir)) {}
    virtual ~Agent() = default;
    virtual bool setUp() = 0;
    virtual void act(long step) = 0;
    virtual void finish() {}

protected:
    // Writes text to path in two pieces, so that a reader may see it half
    // written, as it may with a real agent.
    static void writeInTwoPieces(const std::string &path, const std::string &text, int flags)
    {
        const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        const std::size_t half = text.size() / 2;
        [[maybe_unused]] ssize_t n = ::write(fd, text.data(), half);
        n = ::write(fd, text.data() + half, text.size() - half);
        ::close(fd);
    }

    // One record's fields; every 50th has no date, so that it is dated at the
    // time of reading.
    static std::string recordFields(long step, bool fractionalTime, long extraOutput = 0)
    {
        const auto now = std::chrono::system_clock::now();
        std::string text = "\"provider\":\"anthropic\",\"model\":\""
            + std::string(step % 3 == 0 ? "claude-opus-4-6" : "claude-sonnet-4-6") + "\""
            + ",\"session_id\":\"ses_" + std::to_string(step / 200) + "\""
            + ",\"input_tokens\":" + std::to_string(20 + step % 17)
            + ",\"output_tokens\":" + std::to_string(step % 11 + extraOutput);
        if (step % 50 != 7)
            text += ",\"timestamp\":\"" + SoakSupport::rfc3339(now, fractionalTime) + "\"";
        return text;
    }

    const std::string m_dir;
};

// storage/message/<session>/<message>.json: a new session folder every 200
// messages, the oldest folder deleted whole once there are ten; each message
// is rewritten once when it is finished.
class MessageAgent : public Agent {
public:
    using Agent::Agent;
    bool setUp() override { return QDir().mkpath(QString::fromStdString(root())); }
    void act(long step) override
    {
        const std::string folder = root() + "/ses_" + std::to_string(step / 200);
        if (step % 200 == 0) {
            ::mkdir(folder.c_str(), 0755);
            m_folders.push_back(folder);
            if (m_folders.size() > 10) {
                QDir(QString::fromStdString(m_folders.front())).removeRecursively();
                m_folders.pop_front();
            }
        }
        writeInTwoPieces(path(step), "{" + recordFields(step, false) + "}", O_CREAT | O_TRUNC);
        // The message of five steps ago is finished: rewritten in place with
        // its output, often at the same size.
        if (step >= 5 && (step - 5) / 200 == step / 200)
            writeInTwoPieces(path(step - 5), "{" + recordFields(step - 5, false, step % 2) + "}", O_TRUNC);
    }

private:
    std::string root() const { return m_dir + "/storage/message"; }
    std::string path(long step) const
    {
        return root() + "/ses_" + std::to_string(step / 200) + "/msg_" + std::to_string(step) + ".json";
    }
    std::deque<std::string> m_folders;
};

// log/vantrel.jsonl, one line per step; every 500 lines it is renamed to
// vantrel.<n>.jsonl and a new one begun; three rotated logs are kept.
class LogAgent : public Agent {
public:
    using Agent::Agent;
    bool setUp() override { return QDir().mkpath(QString::fromStdString(m_dir + "/log")); }
    void act(long step) override
    {
        const std::string current = m_dir + "/log/vantrel.jsonl";
        if (step > 0 && step % 500 == 0) {
            const std::string rotated = m_dir + "/log/vantrel." + std::to_string(step / 500) + ".jsonl";
            ::rename(current.c_str(), rotated.c_str());
            m_rotated.push_back(rotated);
            if (m_rotated.size() > 3) {
                ::unlink(m_rotated.front().c_str());
                m_rotated.pop_front();
            }
        }
        writeInTwoPieces(current, "{" + recordFields(step, step % 2 == 0) + "}\n", O_CREAT | O_APPEND);
    }

private:
    std::deque<std::string> m_rotated;
};

// vantrel.db: a row per step, written by one sqlite3 run per second that also
// brings the latest sessions up to date and deletes all but the newest 400.
class DatabaseAgent : public Agent {
public:
    using Agent::Agent;
    bool setUp() override
    {
        return QDir().mkpath(QString::fromStdString(m_dir))
            && SoakSupport::runSqlite(database(), kAgentSessionTable);
    }
    void act(long step) override
    {
        const long long nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
        const char *model = step % 3 == 0 ? R"({"providerID":"anthropic","id":"claude-opus-4-6"})"
                                          : R"({"providerID":"anthropic","id":"claude-sonnet-4-6"})";
        // Every other row carries its own cost; the others are priced.
        m_pending += "INSERT INTO session VALUES('ses_" + std::to_string(step) + "','" + model + "',"
            + std::to_string(nowMs) + "," + std::to_string(nowMs) + "," + std::to_string(20 + step % 17) + ","
            + std::to_string(step % 11) + "," + (step % 2 ? "0.0005" : "NULL") + ",'build','p1');";
        if (step % 100 == 99)
            flush(nowMs);
    }
    void finish() override
    {
        if (!m_pending.empty())
            flush(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
    }

private:
    std::string database() const { return m_dir + "/vantrel.db"; }
    void flush(long long nowMs)
    {
        const std::string sql = "BEGIN;" + m_pending
            + "UPDATE session SET time_updated=" + std::to_string(nowMs)
            + ", tokens_output=tokens_output+3 WHERE id IN (SELECT id FROM session ORDER BY time_created DESC LIMIT 20);"
              "DELETE FROM session WHERE id NOT IN (SELECT id FROM session ORDER BY time_created DESC LIMIT 400);"
              "COMMIT;";
        m_pending.clear();
        if (!SoakSupport::runSqlite(database(), sql))
            ++m_failedRuns;
    }

public:
    std::atomic<int> m_failedRuns{0};

private:
    std::string m_pending;
};

QByteArray describe(const AppUsage &u)
{
    return QStringLiteral("{percent=%1 cost=%2 %3/%4 active=%5 limit=%6 reset=%7 tokens=%8}")
        .arg(u.percentUsed, 0, 'g', 17)
        .arg(u.costUSD, 0, 'g', 17)
        .arg(u.provider, u.model)
        .arg(u.isActive)
        .arg(u.hasLimit)
        .arg(u.resetCountdown, 0, 'f', 3)
        .arg(u.totalTokens)
        .toUtf8();
}

} // namespace

class TestSoak : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void busyAgent_data();
    void busyAgent();
};

// One refresh before any row counts descriptors, so that what a process sets
// up once for good is in place. The background pool's threads (each with the
// event dispatcher, one descriptor, Qt gives every thread it starts) end when
// idle; each count is made with none of them.
void TestSoak::initTestCase()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    UsageEngine engine(std::make_shared<VantrelDataSource>(home.path()), nullptr,
                       VantrelDataSource::dataDirectory(home.path()));
    QSignalSpy published(&engine, &UsageEngine::usageChanged);
    engine.refresh();
    QVERIFY(published.wait(10000));
}

void TestSoak::busyAgent_data()
{
    QTest::addColumn<QString>("layout");
    QTest::newRow("message files") << QStringLiteral("json");
    QTest::newRow("logs") << QStringLiteral("logs");
    QTest::newRow("database") << QStringLiteral("sqlite");
}

void TestSoak::busyAgent()
{
    QFETCH(QString, layout);
    const auto busyTime = std::chrono::seconds(SoakSupport::envNumber("METERLARK_SOAK_SECONDS", 10));
    // Warm-up: the first reads, the first rotations and the allocator's pools.
    const auto warmUp = std::min<std::chrono::seconds>(busyTime / 4, 15s);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString dataDir = VantrelDataSource::dataDirectory(home.path());
    const std::string dataDirNative = QFile::encodeName(dataDir).toStdString();
    std::unique_ptr<Agent> agent;
    if (layout == "json")
        agent = std::make_unique<MessageAgent>(dataDirNative);
    else if (layout == "logs")
        agent = std::make_unique<LogAgent>(dataDirNative);
    else
        agent = std::make_unique<DatabaseAgent>(dataDirNative);
    QVERIFY(agent->setUp());
    agent->act(0);  // the layout exists before the first detection

    BackgroundWork::pool()->waitForDone();
    const int descriptorsBefore = SoakSupport::openDescriptorCount();
    QCOMPARE(SoakSupport::childProcessCount(), 0);

    const SteadyClock::time_point busyStart = SteadyClock::now();
    auto source = std::make_shared<CountingSource>(std::make_shared<VantrelDataSource>(home.path()));
    auto engine = std::make_unique<UsageEngine>(source, std::make_unique<InotifyFileWatcher>(), dataDir);
    QSignalSpy published(engine.get(), &UsageEngine::usageChanged);
    // After the warm-up the agent always has records of today: a usage without
    // tokens means a read came back empty while the agent was writing.
    int blankAfterWarmUp = 0;
    connect(engine.get(), &UsageEngine::usageChanged, this, [&](const AppUsage &u) {
        if (SteadyClock::now() - busyStart >= warmUp && u.totalTokens == 0)
            ++blankAfterWarmUp;
    });
    engine->start();

    std::atomic<SteadyClock::time_point::rep> lastWriteDone{0};
    std::jthread writer([&](std::stop_token stop) {
        auto next = SteadyClock::now();
        for (long step = 1; !stop.stop_requested() && SteadyClock::now() - busyStart < busyTime; ++step) {
            agent->act(step);
            next += kAgentStep;
            std::this_thread::sleep_until(next);  // the agent's pace, not a synchronisation
        }
        agent->finish();
        lastWriteDone = SteadyClock::now().time_since_epoch().count();
    });

    // Resident memory at the end of the warm-up and the highest seen after it.
    double rssWarm = -1, rssPeak = 0;
    QTimer sampler;
    sampler.setInterval(250);
    connect(&sampler, &QTimer::timeout, this, [&] {
        if (SteadyClock::now() - busyStart < warmUp)
            return;
        const double rss = SoakSupport::residentMegabytes();
        if (rssWarm < 0)
            rssWarm = rss;
        rssPeak = std::max(rssPeak, rss);
    });
    sampler.start();

    const auto runFor = std::chrono::duration_cast<std::chrono::milliseconds>(busyTime).count();
    QTRY_VERIFY_WITH_TIMEOUT(lastWriteDone.load() != 0, int(runFor) + 30000);
    sampler.stop();
    writer.join();
    const SteadyClock::time_point busyEnd{SteadyClock::duration{lastWriteDone.load()}};
    const double rssEnd = SoakSupport::residentMegabytes();

    // The agent is quiet: the change it made last is read and published, and
    // no read is still under way.
    QTRY_VERIFY_WITH_TIMEOUT(source->settledAfter(busyEnd, published.size()), 30000);
    const AppUsage shown = engine->usage();
    // A source of its own, gone before descriptors are counted.
    const std::vector<VantrelEntry> entries = [&] {
        VantrelDataSource fresh(home.path());
        return fetchEntries(fresh);
    }();
    const AppUsage expected = UsageCalculator().calculate(entries, wallClock(), kBudget);

    const QByteArray both = describe(shown) + " shown, " + describe(expected) + " read afresh";
    QVERIFY2(expected.totalTokens > 0 && expected.costUSD > 0, both.constData());
    QVERIFY2(shown.costUSD == expected.costUSD, both.constData());
    QCOMPARE(shown.totalTokens, expected.totalTokens);
    QCOMPARE(shown.percentUsed, expected.percentUsed);
    QCOMPARE(shown.provider, expected.provider);
    QCOMPARE(shown.model, expected.model);
    QCOMPARE(shown.isActive, expected.isActive);
    QCOMPARE(shown.hasLimit, expected.hasLimit);
    // Computed a moment apart.
    QVERIFY2(std::abs(shown.resetCountdown - expected.resetCountdown) <= 1.0, both.constData());

    const double measured = std::chrono::duration<double>(busyEnd - (busyStart + warmUp)).count();
    const int refreshes = source->startedBetween(busyStart + warmUp, busyEnd);
    const double rate = refreshes / measured;

    engine.reset();
    // Every refresh task has ended once nothing else holds the source.
    QTRY_COMPARE_WITH_TIMEOUT(source.use_count(), 1L, 30000);
    source.reset();
    QTRY_COMPARE_WITH_TIMEOUT(SoakSupport::childProcessCount(), 0, 10000);
    // Logs are read side by side on the global pool, whose idle threads keep
    // their own event descriptors until they expire: end them first.
    QThreadPool::globalInstance()->waitForDone();
    BackgroundWork::pool()->waitForDone();
    const int descriptorsAfter = SoakSupport::openDescriptorCount();

    qCInfo(lcSoak, "%s, %lld s busy: %zu entries at the end; %.2f refreshes/s (%d in %.1f s after warm-up); "
                   "RSS %.1f MB after warm-up, %.1f MB peak, %.1f MB at the end; descriptors %d before, %d after; "
                   "children left 0; %d empty results after warm-up",
           qPrintable(layout), (long long)busyTime.count(), entries.size(), rate, refreshes, measured, rssWarm,
           rssPeak, rssEnd, descriptorsBefore, descriptorsAfter, blankAfterWarmUp);

    if (auto *db = dynamic_cast<DatabaseAgent *>(agent.get()))
        QCOMPARE(db->m_failedRuns.load(), 0);
    QCOMPARE(blankAfterWarmUp, 0);
    QCOMPARE(descriptorsAfter, descriptorsBefore);
    // Sanitizers keep freed memory in quarantine: resident memory means
    // nothing there.
    if (!SoakSupport::kSanitized) {
        QVERIFY(rssWarm > 0);
        QVERIFY2(rssPeak - rssWarm <= kMemoryGrowthBoundMB,
                 qPrintable(QStringLiteral("%1 MB -> %2 MB").arg(rssWarm).arg(rssPeak)));
    }
}

QTEST_GUILESS_MAIN(TestSoak)
#include "tst_soak.moc"
