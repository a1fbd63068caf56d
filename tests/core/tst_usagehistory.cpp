// The grouping by local day on its own: which record lands on which day and
// which model leads it, for the cases the command line cannot stage (a fixed
// clock, records after now, equal costs, a non-number cost).
#include <UsageHistory.h>

#include <QtTest>

#include <cmath>
#include <ctime>
#include <limits>

namespace {

// Goes through an explicit UTC zone, so the instant is the same whatever TZ holds when it is
// built; kNow below is computed during static initialisation, before initTestCase sets the zone.
Instant utc(int y, int mo, int d, int h, int mi = 0)
{
    return Instant(QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()).toSecsSinceEpoch());
}

// A record is placed by its last activity and starts a minute earlier. A NaN for last makes both
// times NaN, which is how foldedOneAtATime builds a record with no time.
VantrelEntry record(Instant last, double cost, const QString &provider, const QString &model)
{
    VantrelEntry e;
    e.provider = provider;
    e.model = model;
    e.timestamp = last - 60;
    e.lastActivity = last;
    e.inputTokens = 1;
    e.cost = cost;
    return e;
}

// Noon, so that one calendar day has room for records both before and after now.
const Instant kNow = utc(2025, 3, 10, 12);

// What days[0], the day of kNow, must hold.
struct Expected {
    qint64 records;
    double cost;
    QString topModel;
};

} // namespace

// QFETCH and addColumn need these types known to the meta-type system. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(std::vector<VantrelEntry>)
Q_DECLARE_METATYPE(std::vector<bool>)
Q_DECLARE_METATYPE(Expected)

class TestUsageHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test. Days are cut in local time, so the zone is pinned to UTC to
    // make them match the dates that utc() is given; tzset makes the C library read TZ again.
    void initTestCase()
    {
        qputenv("TZ", "UTC0");
        tzset();
    }

    // Today's row (2025-03-10 in UTC) for the records given; undated marks
    // the records whose time did not parse.
    void today_data()
    {
        QTest::addColumn<std::vector<VantrelEntry>>("records");
        QTest::addColumn<std::vector<bool>>("undated");
        QTest::addColumn<Expected>("expected");
        const QString a = QStringLiteral("anthropic"), o = QStringLiteral("openai");
        const QString sonnet = QStringLiteral("claude-sonnet-4-6"), gpt = QStringLiteral("gpt-5");
        // The first model has two records but 1 + 1 = 2 dollars, the second has one record of 3,
        // so the second leads a day of 5 dollars.
        QTest::newRow("cost leads, not count")
            << std::vector<VantrelEntry>{record(utc(2025, 3, 10, 1), 1, a, sonnet), record(utc(2025, 3, 10, 2), 1, a, sonnet),
                                         record(utc(2025, 3, 10, 3), 3, o, gpt)}
            << std::vector<bool>{} << Expected{3, 5, QStringLiteral("openai/gpt-5")};
        // The record that must lose the tie is put first, so taking the first model met would fail
        // here.
        QTest::newRow("equal costs: the name sorting first")
            << std::vector<VantrelEntry>{record(utc(2025, 3, 10, 3), 2, o, gpt), record(utc(2025, 3, 10, 1), 2, a, sonnet)}
            << std::vector<bool>{} << Expected{2, 4, QStringLiteral("anthropic/claude-sonnet-4-6")};
        // 13:00 is on the same date as kNow but an hour after it: its 9 dollars count neither in
        // the sum nor for the leading model.
        QTest::newRow("after now: no day")
            << std::vector<VantrelEntry>{record(utc(2025, 3, 10, 11), 1, a, sonnet), record(utc(2025, 3, 10, 13), 9, o, gpt)}
            << std::vector<bool>{} << Expected{1, 1, QStringLiteral("anthropic/claude-sonnet-4-6")};
        // The 2020 time is ignored because the flag is set; the record counts on the day of kNow.
        QTest::newRow("undated: the day of reading")
            << std::vector<VantrelEntry>{record(utc(2020, 1, 1, 0), 4, o, gpt)} << std::vector<bool>{true}
            << Expected{1, 4, QStringLiteral("openai/gpt-5")};
        // With one half of the name empty there is no slash: the expected leader is the bare model
        // name.
        QTest::newRow("provider or model alone")
            << std::vector<VantrelEntry>{record(utc(2025, 3, 10, 1), 2, QString(), sonnet), record(utc(2025, 3, 10, 1), 1, o, QString())}
            << std::vector<bool>{} << Expected{2, 3, sonnet};
        // 1.7e308 twice exceeds the range of a double and would give infinity; the sum has to stay
        // at the maximum instead.
        QTest::newRow("absurd costs stop at the largest number")
            << std::vector<VantrelEntry>{record(utc(2025, 3, 10, 1), 1.7e308, a, sonnet), record(utc(2025, 3, 10, 2), 1.7e308, a, sonnet)}
            << std::vector<bool>{} << Expected{2, std::numeric_limits<double>::max(), QStringLiteral("anthropic/claude-sonnet-4-6")};
        // The record still counts, hence 2 records, but one NaN added to the sum would turn the
        // whole day into NaN.
        QTest::newRow("a non-number cost adds nothing")
            << std::vector<VantrelEntry>{record(utc(2025, 3, 10, 1), 2, a, sonnet), record(utc(2025, 3, 10, 2), std::nan(""), a, sonnet)}
            << std::vector<bool>{} << Expected{2, 2, QStringLiteral("anthropic/claude-sonnet-4-6")};
    }

    void today()
    {
        QFETCH(std::vector<VantrelEntry>, records);
        QFETCH(std::vector<bool>, undated);
        QFETCH(Expected, expected);
        auto chunk = std::make_shared<EntryList::Chunk>();
        // The flags may be fewer than the records; a record without one is dated.
        for (std::size_t i = 0; i < records.size(); ++i)
            chunk->add(records[i], i < undated.size() && undated[i]);
        const EntryList list(EntryList::Chunks{chunk}, kNow);
        const auto days = UsageHistory::group(list, kNow, 3, 10.0);
        QCOMPARE(days.size(), std::size_t(3));
        // The newest day comes first: three days back from 10 March end at 8 March.
        QCOMPARE(days[0].date, QDate(2025, 3, 10));
        QCOMPARE(days[2].date, QDate(2025, 3, 8));
        QCOMPARE(days[0].records, expected.records);
        QCOMPARE(days[0].costUSD, expected.cost);
        QCOMPARE(days[0].topModel, expected.topModel);
        QVERIFY(std::isfinite(days[0].budgetShare));
        // Nothing may spill into the two earlier days, so a record left out of today is not simply
        // moved.
        QCOMPARE(days[1].records + days[2].records, qint64(0));
        QCOMPARE(UsageHistory::totals(days).costUSD, expected.cost);
    }

    // The same grouping fed one record at a time, as --history folds the
    // records it reads without holding them: the same days, whatever lies
    // outside them (before the first day, after now, no time at all).
    void foldedOneAtATime_data() { today_data(); }

    void foldedOneAtATime()
    {
        QFETCH(std::vector<VantrelEntry>, records);
        QFETCH(std::vector<bool>, undated);
        // One minute before 8 March, the first of the three days. Neither added record has a flag
        // in any row, so both go in as dated.
        records.push_back(record(utc(2025, 3, 7, 23, 59), 5, QStringLiteral("p"), QStringLiteral("before")));
        records.push_back(record(std::nan(""), 5, QStringLiteral("p"), QStringLiteral("no time")));
        auto chunk = std::make_shared<EntryList::Chunk>();
        for (std::size_t i = 0; i < records.size(); ++i)
            chunk->add(records[i], i < undated.size() && undated[i]);
        const EntryList list(EntryList::Chunks{chunk}, kNow);
        UsageHistory::Grouping grouping(kNow, 3);
        list.forEach([&](const VantrelEntry &e) { grouping.add(e); });
        // Compares the two ways of grouping with each other, not with the expected column, which
        // today() checks. The budget is given only when the days are asked for, not while records
        // are added.
        QCOMPARE(grouping.days(10.0), UsageHistory::group(list, kNow, 3, 10.0));
    }
};

QTEST_GUILESS_MAIN(TestUsageHistory)
#include "tst_usagehistory.moc"
