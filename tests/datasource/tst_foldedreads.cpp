// The resident program's reads, which keep only the last two days' records
// whole and older ones as sums per 15-minute slice, against full reads of the
// same real files while the clock crosses local midnights and the time zone
// changes under a running source. After every refresh:
// - today's figures are identical (bit for bit);
// - the records kept whole are exactly the full read's records of the last
//   two days (and the undated ones), in order;
// - the history of the last 366 days has the same days, dates, records and
//   tokens per day and model, and the same costs but for the order in which
//   the doubles were added.

#include "EntryCopies.h"
#include "FixtureHome.h"

#include <JsonMessageReader.h>
#include <LogReader.h>
#include <UsageCalculator.h>
#include <UsageHistory.h>
#include <VantrelDataSource.h>

#include <QDateTime>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <random>
#include <tuple>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr Instant kStart = 1765700000.0;  // 2025-12-14, 08:13 UTC
constexpr double kBudget = 20.0;

// Zones as POSIX rules (no time zone database needed): whole, half and
// quarter hours, both ends of the offsets, and one with daylight saving.
const char *const kZones[] = {"UTC0", "PST8PDT,M3.2.0,M11.1.0", "<+0545>-5:45", "<+14>-14", "<-12>12", "<+0330>-3:30"};

void setZone(const char *zone)
{
    qputenv("TZ", zone);
    ::tzset();
}

class Random {
public:
    explicit Random(unsigned seed) : m_rng(seed) {}
    int below(int n) { return int(m_rng() % unsigned(n)); }
    bool chance(int percent) { return below(100) < percent; }

    // A record last active up to five days before now (and now and then a
    // little after it), sometimes without a usable time, sometimes damaged.
    // Message files carry whole seconds, logs milliseconds.
    std::string record(Instant now, bool wholeSeconds)
    {
        static const char *const models[][2] = {{"anthropic", "claude-opus-4-6"}, {"openai", "gpt-4o"}, {"", "qwen"}};
        if (below(25) == 0)
            return "not json";
        const auto &m = models[below(3)];
        std::string r = std::string("{\"provider\":\"") + m[0] + "\",\"model\":\"" + m[1] + "\",\"input_tokens\":"
            + std::to_string(below(100000)) + ",\"output_tokens\":" + std::to_string(below(9000));
        if (below(10) > 0) {
            const Instant at = now - below(5 * 86400) + (chance(3) ? 3600 : 0) + below(1000) / 1000.0;
            const QString text = QDateTime::fromMSecsSinceEpoch(qint64(at * 1000), Qt::UTC)
                                     .toString(wholeSeconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")
                                                            : QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
            r += ",\"timestamp\":\"" + text.toStdString() + "\"";
        }
        return r + "}";
    }

private:
    std::mt19937 m_rng;
};

void writeBytes(const fs::path &p, const std::string &bytes, int flags)
{
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

QString describe(const UsageHistory::Day &d)
{
    return QStringLiteral("%1: %2 records, %3 in, %4 out, $%5, top %6")
        .arg(d.date.toString(Qt::ISODate))
        .arg(d.records)
        .arg(d.inputTokens)
        .arg(d.outputTokens)
        .arg(d.costUSD, 0, 'g', 17)
        .arg(d.topModel);
}

bool closeCost(double a, double b)
{
    return std::abs(a - b) <= 1e-12 * std::max({1.0, std::abs(a), std::abs(b)});
}

// The folded read at now against the full read `full` at the same moment.
void compare(const EntryList &folded, const std::vector<VantrelEntry> &full, Instant now, int step)
{
    const UsageCalculator calculator;
    const AppUsage expected = calculator.calculate(std::span<const VantrelEntry>(full), now, kBudget);
    const AppUsage got = calculator.calculate(folded, now, kBudget);
    QVERIFY2(got == expected, qPrintable(QStringLiteral("step %1: today's figures differ ($%2 against $%3)")
                                             .arg(step)
                                             .arg(got.costUSD, 0, 'g', 17)
                                             .arg(expected.costUSD, 0, 'g', 17)));

    const Instant cutoff = FoldRule::keepingWhole(now, VantrelDataSource::kResidentKeepWholeSeconds).cutoff();
    std::vector<VantrelEntry> recent;
    for (const VantrelEntry &e : full) {
        if (!(e.lastActivity < cutoff))
            recent.push_back(e);
    }
    const std::vector<VantrelEntry> whole = entriesOf(folded);
    QVERIFY2(whole == recent, qPrintable(QStringLiteral("step %1: %2 records kept whole, %3 recent ones in a full read")
                                             .arg(step)
                                             .arg(whole.size())
                                             .arg(recent.size())));

    const auto days = UsageHistory::group(folded, now, UsageHistory::kMaxDays, kBudget);
    const auto fullDays = UsageHistory::group(EntryList(full), now, UsageHistory::kMaxDays, kBudget);
    QCOMPARE(days.size(), fullDays.size());
    for (std::size_t i = 0; i < days.size(); ++i) {
        const UsageHistory::Day &a = days[i];
        const UsageHistory::Day &b = fullDays[i];
        const bool same = a.date == b.date && a.start == b.start && a.records == b.records && a.inputTokens == b.inputTokens
            && a.outputTokens == b.outputTokens && closeCost(a.costUSD, b.costUSD) && a.topModel == b.topModel
            && a.models.size() == b.models.size()
            && std::equal(a.models.begin(), a.models.end(), b.models.begin(), [](const auto &x, const auto &y) {
                   return x.model == y.model && x.records == y.records && closeCost(x.costUSD, y.costUSD);
               });
        QVERIFY2(same, qPrintable(QStringLiteral("step %1: %2, a full read has %3").arg(step).arg(describe(a), describe(b))));
    }
}

// A message file's record, last active at `at` (whole seconds).
std::string messageAt(Instant at, int inputTokens, const char *model = "claude-opus-4-6")
{
    const QString text = QDateTime::fromSecsSinceEpoch(qint64(at), Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    return std::string("{\"provider\":\"anthropic\",\"model\":\"") + model + "\",\"input_tokens\":"
        + std::to_string(inputTokens) + ",\"output_tokens\":7,\"timestamp\":\"" + text.toStdString() + "\"}";
}

// The sums of a list, as they are, costs bit for bit.
using SumRow = std::tuple<std::int32_t, QString, QString, double, qint64, qint64, qint64>;
std::vector<SumRow> sumsOf(const EntryList &list)
{
    std::vector<SumRow> rows;
    list.forEachSumBetween(-1e18, 1e18, [&](const EntryList::Sum &s, const QString &provider, const QString &model) {
        rows.emplace_back(s.slice, provider, model, s.cost, s.inputTokens, s.outputTokens, s.records);
    });
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

class TestFoldedReads : public QObject {
    Q_OBJECT

    QByteArray m_zone;

private Q_SLOTS:
    void initTestCase() { m_zone = qgetenv("TZ"); }
    void cleanup()
    {
        if (m_zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", m_zone);
        ::tzset();
    }

    // A file whose record is kept only in its folder's sums changes, goes or
    // is replaced under a running source: the sums are made anew, the same
    // as a fresh source's, and the rest as a full read has it.
    void foldedFileChanges_data()
    {
        QTest::addColumn<QString>("change");
        for (const char *change : {"rewritten", "rewritten at the same size", "removed", "replaced by another of the same name",
                                   "made recent", "an old one added between", "its folder removed", "not a record any more"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void foldedFileChanges()
    {
        QFETCH(QString, change);
        FixtureHome fx;
        const fs::path root = fx.nativePath(QStringLiteral("storage/message"));
        const fs::path folder = root / "ses_a";
        fs::create_directories(folder);
        fs::create_directories(root / "ses_b");
        setZone(kZones[1]);
        const Instant now = kStart;
        // Old records a few days back, some in one slice, and a recent one.
        for (int i = 0; i < 8; ++i)
            writeBytes(folder / ("msg_" + std::to_string(i * 2) + ".json"), messageAt(now - 3 * 86400 - (i % 3) * 600, 1000 + i), O_TRUNC);
        writeBytes(folder / "msg_99.json", messageAt(now - 60, 5), O_TRUNC);
        writeBytes(root / "ses_b" / "msg_1.json", messageAt(now - 3 * 86400, 3, "gpt-4o"), O_TRUNC);

        const auto config = [&] {
            return VantrelDataSource::Config{.home = fx.home(),
                                             .clock = [now] { return now; },
                                             .settleMarginNs = 0,
                                             .keepWholeSeconds = VantrelDataSource::kResidentKeepWholeSeconds};
        };
        VantrelDataSource source(config());
        QVERIFY(source.fetchEntryList().hasSums());

        const fs::path changed = folder / "msg_4.json";
        if (change == QLatin1String("rewritten")) {
            writeBytes(changed, messageAt(now - 4 * 86400, 123456), O_TRUNC);
        } else if (change == QLatin1String("rewritten at the same size")) {
            writeBytes(changed, messageAt(now - 3 * 86400 - 600, 9004), O_TRUNC);  // 1004 became 9004
        } else if (change == QLatin1String("removed")) {
            fs::remove(changed);
        } else if (change == QLatin1String("replaced by another of the same name")) {
            writeBytes(folder / "new.tmp", messageAt(now - 5 * 86400, 77), O_TRUNC);
            fs::rename(folder / "new.tmp", changed);
        } else if (change == QLatin1String("made recent")) {
            writeBytes(changed, messageAt(now - 30, 42), O_TRUNC);
        } else if (change == QLatin1String("an old one added between")) {
            writeBytes(folder / "msg_5.json", messageAt(now - 3 * 86400 - 600, 55), O_TRUNC);
        } else if (change == QLatin1String("its folder removed")) {
            fs::remove_all(folder);
        } else {
            writeBytes(changed, "not json", O_TRUNC);
        }

        const EntryList list = source.fetchEntryList();
        compare(list, JsonMessageReader::read(root, now), now, 1);
        VantrelDataSource fresh(config());
        const EntryList afresh = fresh.fetchEntryList();
        QCOMPARE(entriesOf(list), entriesOf(afresh));
        QCOMPARE(sumsOf(list), sumsOf(afresh));
    }

    // Message files and logs, each written to while the clock moves on by up
    // to three hours per refresh (several days in all) and the zone changes
    // now and then; the sources are never read afresh.
    // A log read whole, or a large append, is folded as it is read, a few
    // pieces of lines at a time, each record checked once: what is kept
    // whole and what is summed are still what a full read makes of it.
    void largeReadsFoldAsTheyGo_data()
    {
        QTest::addColumn<std::size_t>("piece");
        QTest::newRow("256-byte pieces") << std::size_t(256);
        QTest::newRow("4 KiB pieces") << std::size_t(4096);
    }
    void largeReadsFoldAsTheyGo()
    {
        QFETCH(std::size_t, piece);
        FixtureHome fx;
        const fs::path root = fx.nativePath(QStringLiteral("log"));
        fs::create_directories(root);
        Random r(17);
        setZone(kZones[0]);
        const Instant now = kStart;
        VantrelDataSource source(VantrelDataSource::Config{.home = fx.home(),
                                                           .clock = [now] { return now; },
                                                           .settleMarginNs = 0,
                                                           .logPieceBytes = piece,
                                                           .keepWholeSeconds = VantrelDataSource::kResidentKeepWholeSeconds});
        for (int round = 0; round < 3; ++round) {
            std::string text;
            for (int n = 0; n < 1500; ++n)
                text += r.record(now, false) + "\n";
            writeBytes(root / "agent.jsonl", text, round == 0 ? O_TRUNC : O_APPEND);
            const EntryList list = source.fetchEntryList();
            QVERIFY(list.hasSums());
            compare(list, LogReader::read(root, now), now, round);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void acrossMidnightsAndZones_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<unsigned>("seed");
        for (const char *layout : {"messages", "logs"}) {
            for (unsigned seed : {1u, 2u, 3u})
                QTest::newRow(qPrintable(QStringLiteral("%1, seed %2").arg(QLatin1String(layout)).arg(seed)))
                    << QString::fromLatin1(layout) << seed;
        }
    }
    void acrossMidnightsAndZones()
    {
        QFETCH(QString, layout);
        QFETCH(unsigned, seed);
        const bool logs = layout == QLatin1String("logs");
        FixtureHome fx;
        const fs::path root = fx.nativePath(logs ? QStringLiteral("log") : QStringLiteral("storage/message"));
        fs::create_directories(root);
        Random r(seed);
        setZone(kZones[0]);

        Instant now = kStart;
        VantrelDataSource source(VantrelDataSource::Config{.home = fx.home(),
                                                           .clock = [&now] { return now; },
                                                           .settleMarginNs = 0,
                                                           .logPieceBytes = 4096,
                                                           .keepWholeSeconds = VantrelDataSource::kResidentKeepWholeSeconds});
        int files = 0;
        bool folded = false;
        for (int step = 0; step < 120; ++step) {
            for (int change = r.below(4); change >= 0; --change) {
                if (logs) {
                    const fs::path log = root / (r.chance(70) ? "agent.jsonl" : "other.log");
                    std::string text;
                    for (int n = 1 + r.below(20); n > 0; --n)
                        text += r.record(now, false) + "\n";
                    // Now and then a log begins again (a rotation), so that
                    // folded records are taken back out.
                    writeBytes(log, text, r.chance(5) ? O_TRUNC : O_APPEND);
                } else {
                    const fs::path folder = root / ("ses_" + std::to_string(r.below(6)));
                    fs::create_directories(folder);
                    const int which = r.chance(60) ? files++ : r.below(files + 1);
                    const fs::path file = folder / ("msg_" + std::to_string(which) + ".json");
                    std::error_code ec;
                    if (r.chance(10))
                        fs::remove(file, ec);  // a folded or a whole record goes
                    else
                        writeBytes(file, r.record(now, true), O_TRUNC);
                }
                if (QTest::currentTestFailed())
                    return;
            }
            now += r.below(3 * 3600) + 0.5;
            if (r.chance(15))
                setZone(kZones[r.below(int(std::size(kZones)))]);
            const std::vector<VantrelEntry> full = logs ? LogReader::read(root, now) : JsonMessageReader::read(root, now);
            const EntryList list = source.fetchEntryList();
            folded = folded || list.hasSums();
            compare(list, full, now, step);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(folded);
    }
};

QTEST_GUILESS_MAIN(TestFoldedReads)
#include "tst_foldedreads.moc"
