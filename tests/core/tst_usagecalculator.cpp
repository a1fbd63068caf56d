/*
 * Checks the daily usage figures (cost, tokens, share of the budget, reset countdown, pace and
 * forecast) worked out from lists of entries, and the local start of day. The tests build entries
 * at fixed UTC instants and pass the current moment in as an argument, so no result depends on the
 * real clock. Usage tests go through the calculate helper, which runs the calculator on three
 * forms of the same entries and hands back the array's figures; startOfDay asks LocalCalendar
 * directly. The time zone is process-wide state: init puts it back to UTC, and a test that needs
 * another zone must set it before calculating.
 */
#include <LocalCalendar.h>
#include <UsageCalculator.h>

#include <QtTest>

#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

namespace {

Instant utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    // The zone is given explicitly, so the result doesn't depend on TZ. The _data functions rely
    // on this, because QTest runs them before init.
    return Instant(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch());
}

// The first two arguments are easy to swap: the start of the record, then its last activity.
VantrelEntry entry(Instant start, Instant last, double cost, qint64 in = 0, qint64 out = 0,
                   const QString &provider = {}, const QString &model = {})
{
    VantrelEntry e;
    e.provider = provider;
    e.model = model;
    e.timestamp = start;
    e.lastActivity = last;
    e.inputTokens = in;
    e.outputTokens = out;
    e.cost = cost;
    return e;
}

// Records as (last activity, cost): each began when it was last active.
using Activity = QList<std::pair<double, double>>;

void setTimeZone(const char *tz)
{
    // tzset makes the C library read TZ again, so it has to follow the change of the variable.
    qputenv("TZ", tz);
    tzset();
}

// 2025-03-01 10:00:00 UTC; in UTC the day began at 00:00.
const Instant kNow = utc(2025, 3, 1, 10, 0);
// Ten hours before kNow, which leaves 14 hours (50,400 s) until the reset.
const Instant kDayStart = utc(2025, 3, 1, 0, 0);

} // namespace

// Lets a data table hold an Activity column. The macro has to stand at global scope, hence after
// the unnamed namespace.
Q_DECLARE_METATYPE(Activity)

class TestUsageCalculator : public QObject {
    Q_OBJECT
    UsageCalculator calc;

    // NaN is unequal to itself, so without the second test two matching NaN figures would count as
    // a difference. There is no tolerance: the forms must agree exactly.
    static bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

    // The figures from a plain array, checked against the same entries handed
    // over as a shared list: in one chunk, and with every entry in a chunk of
    // its own.
    AppUsage calculate(const std::vector<VantrelEntry> &entries, Instant now, double budget) const
    {
        // The explicit span selects the array overload; its result is the reference for both lists
        // below.
        const AppUsage plain = calc.calculate(std::span<const VantrelEntry>(entries), now, budget);
        std::vector<EntryList::ChunkPtr> single;
        for (const VantrelEntry &e : entries) {
            auto chunk = std::make_shared<EntryList::Chunk>();
            chunk->add(e);
            single.push_back(std::move(chunk));
        }
        // The chunks are moved into the second list, so single must not be used after this.
        for (const EntryList &list : {EntryList(entries), EntryList(std::move(single), now)}) {
            const AppUsage shared = calc.calculate(list, now, budget);
            const bool agree = same(shared.percentUsed, plain.percentUsed) && same(shared.costUSD, plain.costUSD)
                && shared.provider == plain.provider && shared.model == plain.model && shared.isActive == plain.isActive
                && shared.hasLimit == plain.hasLimit && same(shared.resetCountdown, plain.resetCountdown)
                && shared.totalTokens == plain.totalTokens
                && same(shared.burnRateUSDPerHour, plain.burnRateUSDPerHour)
                && shared.budgetReachedAt == plain.budgetReachedAt;
            if (!agree)
                qWarning("a shared list of %zu entries gave other figures than the same entries in an array", entries.size());
            // On failure QVERIFY returns without a value, which a function returning AppUsage
            // can't do, so it runs in a lambda. The failure is recorded, but the loop goes on and
            // the plain figures are still returned.
            [&] { QVERIFY(agree); }();
        }
        return plain;
    }

private Q_SLOTS:
    // QTest calls this before every test function and every data row, so a zone set by one row
    // doesn't reach the next.
    void init() { setTimeZone("UTC0"); }

    void emptyDay()
    {
        const AppUsage u = calculate({}, kNow, 20.0);
        QCOMPARE(u.percentUsed, 0.0);
        QCOMPARE(u.costUSD, 0.0);
        QVERIFY(u.provider.isEmpty() && u.model.isEmpty());
        QVERIFY(!u.isActive);
        QVERIFY(u.hasLimit);
        QCOMPARE(u.totalTokens, 0);
        // With no entries the window still runs from midnight: 86,400 - 36,000 = 50,400 s.
        QCOMPARE(u.resetCountdown, kDayStart + 86400 - kNow);
    }

    // Which records count, and which make the agent active.
    void counting_data()
    {
        QTest::addColumn<double>("lastActivity");
        QTest::addColumn<bool>("counts");
        QTest::addColumn<bool>("active");
        // Both ends of the range count: from the day's first moment up to now. Being active is
        // narrower, at most 300 s since the last activity, also inclusive.
        QTest::newRow("exactly at the day start") << kDayStart << true << false;
        QTest::newRow("one ms before the day start") << kDayStart - 0.001 << false << false;
        QTest::newRow("exactly now") << kNow << true << true;
        QTest::newRow("one ms after now (clock ahead)") << kNow + 0.001 << false << false;
        QTest::newRow("300 s before now") << kNow - 300 << true << true;
        QTest::newRow("301 s before now") << kNow - 301 << true << false;
    }
    void counting()
    {
        QFETCH(double, lastActivity);
        QFETCH(bool, counts);
        QFETCH(bool, active);
        const std::vector<VantrelEntry> entries{entry(lastActivity, lastActivity, 2.0, 10, 5, "p", "m")};
        const AppUsage u = calculate(entries, kNow, 20.0);
        QCOMPARE(u.costUSD, counts ? 2.0 : 0.0);
        QCOMPARE(u.totalTokens, counts ? 15 : 0);
        // A record outside the range leaves no trace, not even its provider name.
        QCOMPARE(u.provider, counts ? QStringLiteral("p") : QString());
        QCOMPARE(u.isActive, active);
    }

    void latestRecordNamesProviderAndModel()
    {
        const Instant t = kNow - 600;
        // The latest last activity up to now decides. "first" and "second" tie at t, and the one
        // listed earlier wins; "future" is ahead of now, so it gives neither a name nor its cost,
        // leaving 1 + 1 + 1 = 3.
        const std::vector<VantrelEntry> entries{
            entry(t, t - 60, 1, 0, 0, "older", "o"),
            entry(t, t, 1, 0, 0, "first", "f"),
            entry(t, t, 1, 0, 0, "second", "s"),
            entry(t, kNow + 5, 1, 0, 0, "future", "x"),
        };
        const AppUsage u = calculate(entries, kNow, 20.0);
        QCOMPARE(u.provider, QStringLiteral("first"));
        QCOMPARE(u.model, QStringLiteral("f"));
        QCOMPARE(u.costUSD, 3.0);
    }

    void recordFromYesterdayMovesResetIntoThePast()
    {
        // The second record counts today because it was last active today, though it began on 28
        // February. That day's window closed at midnight, ten hours before kNow, and the countdown
        // is expected to stop at 0, not show -36,000. Counting 86,400 s from 23:00 itself would
        // have left 13 hours.
        const std::vector<VantrelEntry> entries{
            entry(utc(2025, 3, 1, 8, 0), utc(2025, 3, 1, 8, 30), 1.0),
            entry(utc(2025, 2, 28, 23, 0), utc(2025, 3, 1, 9, 0), 4.0),
        };
        const AppUsage u = calculate(entries, kNow, 20.0);
        QCOMPARE(u.costUSD, 5.0);  // the whole cost, not split by day
        QCOMPARE(u.resetCountdown, 0.0);
    }

    void budget_data()
    {
        QTest::addColumn<double>("cost");
        QTest::addColumn<double>("budget");
        QTest::addColumn<double>("percent");
        QTest::addColumn<bool>("hasLimit");
        // 30 / 20 is 1.5, held to 1.
        QTest::newRow("over budget caps at 1") << 30.0 << 20.0 << 1.0 << true;
        QTest::newRow("a quarter") << 5.0 << 20.0 << 0.25 << true;
        // Without a positive budget the share is 0, not a division by zero, and the cost is still
        // reported.
        QTest::newRow("zero budget") << 5.0 << 0.0 << 0.0 << false;
        QTest::newRow("negative budget") << 5.0 << -3.0 << 0.0 << false;
    }
    void budget()
    {
        QFETCH(double, cost);
        QFETCH(double, budget);
        QFETCH(double, percent);
        QFETCH(bool, hasLimit);
        const std::vector<VantrelEntry> entries{entry(kNow - 60, kNow - 60, cost)};
        const AppUsage u = calculate(entries, kNow, budget);
        QCOMPARE(u.percentUsed, percent);
        QCOMPARE(u.hasLimit, hasLimit);
        QCOMPARE(u.costUSD, cost);
    }

    void tokenSumsSaturate()
    {
        constexpr qint64 big = std::numeric_limits<qint64>::max();
        // Signed overflow is undefined in C++, so the sums have to stop at the limit, both within
        // one entry (big + big) and from one entry to the next.
        const std::vector<VantrelEntry> entries{entry(kNow, kNow, 0, big, big), entry(kNow, kNow, 0, big, 1)};
        QCOMPARE(calculate(entries, kNow, 20.0).totalTokens, big);
        // Two times -big lies below the smallest qint64, so the total stops there, one lower than
        // -big.
        const std::vector<VantrelEntry> negative{entry(kNow, kNow, 0, -big, -big), entry(kNow, kNow, 0, -big, 0)};
        QCOMPARE(calculate(negative, kNow, 20.0).totalTokens, std::numeric_limits<qint64>::min());
    }

    // The window ends 86,400 elapsed seconds after the day began, so on the
    // day clocks go forward it ends at 01:00 of the next day.
    void resetOnSpringForwardDay()
    {
        setTimeZone("EST5EDT,M3.2.0,M11.1.0");
        const Instant now = utc(2025, 3, 9, 16, 0);  // 12:00 EDT
        const AppUsage u = calculate({}, now, 20.0);
        const Instant dayStart = utc(2025, 3, 9, 5, 0);  // 00:00 EST
        // Checked before the countdown, so that a wrong midnight shows up as such.
        QCOMPARE(LocalCalendar::startOfDay(now), dayStart);
        // 13 hours. The next local midnight is at 04:00 UTC, only 12 hours away, so a window
        // ending there would fail.
        QCOMPARE(u.resetCountdown, dayStart + 86400 - now);
        QCOMPARE(dayStart + 86400, utc(2025, 3, 10, 5, 0));  // 01:00 EDT
    }

    // The pace counts the last 60 elapsed minutes (both ends included), or
    // the day so far while it is shorter, and nothing under 5 minutes; the
    // forecast needs a limit, a pace, the agent active, a cost below the
    // budget and a moment before the reset. reachedIn is seconds from now,
    // -1 for none.
    void pace_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<double>("now");
        QTest::addColumn<Activity>("records");
        QTest::addColumn<double>("budget");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("reachedIn");

        const QByteArray utc0("UTC0");
        const Instant midnight = utc(2025, 3, 1, 0, 0);
        // 10:00: $2 an hour, $18 left, the reset 14 hours away.
        QTest::newRow("window's first moment counts")
            << utc0 << kNow << Activity{{kNow - 3600, 2.0}, {kNow, 0.0}} << 20.0 << 2.0 << 9.0 * 3600;
        // The $2 still belongs to the day's cost but is half a second too old for the pace. The
        // free record at kNow keeps the agent active, so only the missing pace rules out a
        // forecast.
        QTest::newRow("just before the window")
            << utc0 << kNow << Activity{{kNow - 3600.5, 2.0}, {kNow, 0.0}} << 20.0 << 0.0 << -1.0;
        // $1.50 is left at $1.50 an hour, so one hour. Counting the $50 would have put the cost
        // over the budget.
        QTest::newRow("window's last moment counts, later ones not")
            << utc0 << kNow << Activity{{kNow, 1.5}, {kNow + 1, 50.0}} << 3.0 << 1.5 << 3600.0;
        // $19 at $1 an hour takes 19 hours, past the reset 14 hours away.
        QTest::newRow("reached after the reset: lasts the day")
            << utc0 << kNow << Activity{{kNow - 60, 1.0}} << 20.0 << 1.0 << -1.0;
        QTest::newRow("reached just before the reset")
            << utc0 << kNow << Activity{{kNow - 60, 1.0}} << 14.5 << 1.0 << 13.5 * 3600;
        // $1 in a third of an hour is $3 an hour, and the remaining $1 lasts 1,200 s. The free
        // record 30 s before now is needed because the paid one is 600 s old, too old to count as
        // active.
        QTest::newRow("day began 20 minutes ago: yesterday's cost is no pace")
            << utc0 << midnight + 1200 << Activity{{midnight - 600, 100.0}, {midnight + 600, 1.0}, {midnight + 1170, 0.0}}
            << 2.0 << 3.0 << 1200.0;
        QTest::newRow("day began 3 minutes ago: no pace")
            << utc0 << midnight + 180 << Activity{{midnight + 120, 1.0}} << 2.0 << 0.0 << -1.0;
        QTest::newRow("idle: a pace, no forecast")
            << utc0 << kNow << Activity{{kNow - 600, 2.0}} << 20.0 << 2.0 << -1.0;
        QTest::newRow("no limit: a pace, no forecast")
            << utc0 << kNow << Activity{{kNow - 60, 2.0}} << 0.0 << 2.0 << -1.0;
        QTest::newRow("at the budget") << utc0 << kNow << Activity{{kNow - 60, 20.0}} << 20.0 << 20.0 << -1.0;
        QTest::newRow("over the budget") << utc0 << kNow << Activity{{kNow - 60, 25.0}} << 20.0 << 25.0 << -1.0;
        QTest::newRow("nothing today") << utc0 << kNow << Activity{} << 20.0 << 0.0 << -1.0;
        // Clocks jump from 02:00 CET to 03:00 CEST at 01:00 UTC: at 03:10 CEST
        // the hour reaches back to 01:10 CET by the clock, not to 02:10.
        const Instant jump = utc(2025, 3, 30, 1, 0);
        // The $1 is 2,400 s old and counts; the $0.50 is 4,100 s old and doesn't, but it is part
        // of the day's $1.50. That leaves $1 of 2.5, one hour at this pace.
        QTest::newRow("spring-forward day: elapsed minutes")
            << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << jump + 600
            << Activity{{jump - 1800, 1.0}, {jump - 3500, 0.5}, {jump + 590, 0.0}} << 2.5 << 1.0 << 3600.0;
        // Midnight is skipped: the day began at 01:00 local, 20 minutes ago.
        const Instant skipped = utc(2025, 10, 19, 3, 0);
        // The $9 falls a minute before the day began, so it enters neither cost nor pace.
        QTest::newRow("day began at a skipped midnight 20 minutes ago")
            << QByteArray("BRT3BRST,M10.3.0/0,M2.3.0/0") << skipped + 1200
            << Activity{{skipped - 60, 9.0}, {skipped + 1190, 1.0}} << 2.0 << 3.0 << 1200.0;
    }
    void pace()
    {
        QFETCH(QByteArray, tz);
        QFETCH(double, now);
        QFETCH(Activity, records);
        QFETCH(double, budget);
        QFETCH(double, rate);
        QFETCH(double, reachedIn);
        setTimeZone(tz.constData());
        std::vector<VantrelEntry> entries;
        for (const auto &[at, cost] : records)
            entries.push_back(entry(at, at, cost));
        const AppUsage u = calculate(entries, now, budget);
        // QCOMPARE allows doubles a tiny relative difference, so dividing by a third of an hour
        // may round.
        QCOMPARE(u.burnRateUSDPerHour, rate);
        if (reachedIn < 0) {
            QCOMPARE(u.budgetReachedAt, std::nullopt);
        } else {
            // Must come before the dereference below, which is undefined on an empty optional.
            QVERIFY(u.budgetReachedAt);
            // Near these instants a double moves in steps of about 0.24 microseconds, so a
            // forecast due on a whole second comes through the subtraction exactly.
            QCOMPARE(*u.budgetReachedAt - now, reachedIn);
        }
    }

    void startOfDay_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<double>("instant");
        QTest::addColumn<double>("start");
        QTest::newRow("UTC") << QByteArray("UTC0") << utc(2025, 3, 1, 23, 59, 59) << utc(2025, 3, 1, 0, 0);
        // 23:30 UTC is already 00:30 on 11 January in this zone, whose day began at 23:00 UTC.
        QTest::newRow("east of UTC, before UTC midnight")
            << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << utc(2025, 1, 10, 23, 30) << utc(2025, 1, 10, 23, 0);
        // Midnight was still on summer time, four hours behind UTC. Applying the afternoon's
        // five-hour offset would give 05:00.
        QTest::newRow("fall-back day") << QByteArray("EST5EDT,M3.2.0,M11.1.0") << utc(2025, 11, 2, 20, 0)
                                       << utc(2025, 11, 2, 4, 0);
        // Clocks jump from 00:00 to 01:00: the day begins at that jump.
        QTest::newRow("midnight skipped") << QByteArray("BRT3BRST,M10.3.0/0,M2.3.0/0") << utc(2025, 10, 19, 10, 0)
                                          << utc(2025, 10, 19, 3, 0);
        // Clocks fall back from 01:00 to 00:00: midnight happens twice, the
        // day begins at the first.
        QTest::newRow("midnight repeated") << QByteArray("AAA3BBB,M10.3.0/0,M2.3.0/1") << utc(2026, 2, 15, 12, 0)
                                           << utc(2026, 2, 15, 2, 0);
    }
    void startOfDay()
    {
        QFETCH(QByteArray, tz);
        QFETCH(double, instant);
        QFETCH(double, start);
        // Replaces the UTC that init has just set; startOfDay takes no zone, so it must be in
        // place before the call.
        setTimeZone(tz.constData());
        QCOMPARE(LocalCalendar::startOfDay(instant), start);
    }
};

QTEST_GUILESS_MAIN(TestUsageCalculator)
#include "tst_usagecalculator.moc"
