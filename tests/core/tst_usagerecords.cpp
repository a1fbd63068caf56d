/*
 * Pins down how usage figures become what a user sees: a state, a countdown, a percentage, a clock
 * time and a colour. The tables come from slots ending in _data, and the slot of the same name
 * runs once for each row, often on a record built by usage(). The remaining slots compare fixed
 * values directly. The time texts depend on the process-wide zone and default locale, so
 * forecastTimes sets both before asking for them.
 */
#include <DataSourceStatus.h>
#include <StatusText.h>
#include <UsageState.h>

#include <QtTest>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(UsageState)

namespace {
// Sets only the fields the texts and states under test are checked against; the others keep the
// defaults of AppUsage.
AppUsage usage(double percent, bool active, bool limit, double countdown = 0)
{
    AppUsage u;
    u.percentUsed = percent;
    u.isActive = active;
    u.hasLimit = limit;
    u.resetCountdown = countdown;
    return u;
}
} // namespace

class TestUsageRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Activity is decided first: an inactive record is idle even at 0.95 of its limit. Without a
    // limit an active one is healthy even at 1.0. Only an active record with a limit is judged by
    // its share.
    void state_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("limit");
        QTest::addColumn<UsageState>("expected");
        QTest::newRow("no limit, active, full") << 1.0 << true << false << UsageState::healthy;
        QTest::newRow("no limit, inactive") << 1.0 << false << false << UsageState::idle;
        QTest::newRow("limit, inactive, critical share") << 0.95 << false << true << UsageState::idle;
        // Each threshold belongs to the higher state: 0.7 is already a warning and 0.9 already
        // critical, with the rows just below guarding the other side.
        QTest::newRow("0.6999") << 0.6999 << true << true << UsageState::healthy;
        QTest::newRow("0.7 exactly") << 0.7 << true << true << UsageState::warning;
        QTest::newRow("0.8999") << 0.8999 << true << true << UsageState::warning;
        QTest::newRow("0.9 exactly") << 0.9 << true << true << UsageState::critical;
        QTest::newRow("1.0") << 1.0 << true << true << UsageState::critical;
        QTest::newRow("negative") << -0.5 << true << true << UsageState::healthy;
        // NaN compares false with every threshold. Tests of the form "below 0.7" and "below 0.9"
        // both fail and leave critical, while "at least 0.9" would let it through as healthy, so
        // the form of the comparisons matters.
        QTest::newRow("not a number") << std::nan("") << true << true << UsageState::critical;
    }
    void state()
    {
        QFETCH(double, percent);
        QFETCH(bool, active);
        QFETCH(bool, limit);
        QFETCH(UsageState, expected);
        QCOMPARE(usageState(usage(percent, active, limit)), expected);
    }

    // The engine shows this value until its first refresh publishes, so it must read as idle with
    // no limit and not as a healthy record.
    void zeroUsage()
    {
        const AppUsage zero = AppUsage::zero();
        QCOMPARE(usageState(zero), UsageState::idle);
        QCOMPARE(resetCountdownText(zero), QStringLiteral("<1m"));
        QCOMPARE(zero.percentUsed, 0.0);
        QVERIFY(zero.provider.isEmpty() && zero.model.isEmpty());
        QVERIFY(!zero.isActive && !zero.hasLimit);
        QCOMPARE(zero.totalTokens, 0);
    }

    // Seconds are cut down to whole minutes, never rounded: 750 s is 12.5 minutes and reads 12m.
    // Below one whole minute the text is "<1m", negative values included.
    void countdownText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0") << 0.0 << "<1m";
        QTest::newRow("59.9") << 59.9 << "<1m";
        QTest::newRow("60") << 60.0 << "1m";
        QTest::newRow("750") << 750.0 << "12m";
        QTest::newRow("3599") << 3599.0 << "59m";
        // From one hour on the minutes are always written, even when they are 0.
        QTest::newRow("3600") << 3600.0 << "1h 0m";
        QTest::newRow("3660.7") << 3660.7 << "1h 1m";
        // The cast is needed because a row value must have the exact type of its column, and the
        // sum alone is an int.
        QTest::newRow("3h 5m") << double(3 * 3600 + 5 * 60) << "3h 5m";
        QTest::newRow("a full day") << 86400.0 << "24h 0m";
        QTest::newRow("hours are not capped") << 100.0 * 3600 << "100h 0m";
        QTest::newRow("negative") << -5.0 << "<1m";
        // Converting infinity to an integer is undefined in C++, so it has to be caught before the
        // division into hours and minutes.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "<1m";
    }
    void countdownText()
    {
        QFETCH(double, seconds);
        QFETCH(QString, expected);
        QCOMPARE(resetCountdownText(usage(0, false, true, seconds)), expected);
    }

    // The one whole-percent rule that the tray, the popover, the status bars
    // and the notifications show: truncated, capped where no budget share
    // comes, never an undefined conversion.
    void percentText_data()
    {
        // The column whole is the text for the share alone, shown is the text for a record that
        // may have no limit. They differ only in the last row.
        QTest::addColumn<double>("share");
        QTest::addColumn<bool>("hasLimit");
        QTest::addColumn<QString>("whole");
        QTest::addColumn<QString>("shown");
        constexpr double inf = std::numeric_limits<double>::infinity();
        // In binary floating point 0.29 * 100 comes out just under 29, so truncation gives 28.
        // Rounding would give 29 here and 100% for 0.999, before the budget is used up.
        QTest::newRow("0.29 is 28") << 0.29 << true << "28%" << "28%";
        QTest::newRow("0.999 is 99") << 0.999 << true << "99%" << "99%";
        QTest::newRow("over budget") << 2.5 << true << "250%" << "250%";
        QTest::newRow("negative") << -0.2 << true << "-20%" << "-20%";
        // 1e300 as a percentage is far beyond a 64-bit integer, so the cap must be applied before
        // the conversion. It holds on both sides of zero.
        QTest::newRow("huge is capped") << 1e300 << true << "1000000000000%" << "1000000000000%";
        QTest::newRow("hugely negative is capped") << -1e300 << true << "-1000000000000%" << "-1000000000000%";
        // Infinity is not treated as a very large share: it reads 0 like NaN, so the check for
        // finite values comes before the cap.
        QTest::newRow("infinite reads 0") << inf << true << "0%" << "0%";
        QTest::newRow("NaN reads 0") << std::nan("") << true << "0%" << "0%";
        QTest::newRow("no limit: a dash") << 0.42 << false << "42%" << "\u2014";
    }
    void percentText()
    {
        QFETCH(double, share);
        QFETCH(bool, hasLimit);
        QFETCH(QString, whole);
        QFETCH(QString, shown);
        QCOMPARE(wholePercentText(share), whole);
        QCOMPARE(budgetPercentText(usage(share, true, hasLimit)), shown);
    }

    // The forecast's clock time as the locale writes it, 24 or 12 hours,
    // never seconds; RFC 3339 with the zone's offset at that moment (winter
    // and summer time).
    void forecastTimes_data()
    {
        // The expected texts hold for the zone that forecastTimes sets, one hour ahead of UTC in
        // winter and two in summer: 15:40 UTC becomes 16:40 or 17:40.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("at");
        QTest::addColumn<QString>("clock");
        QTest::addColumn<QString>("rfc3339");
        const double winter = 1736955600;  // 2025-01-15 15:40 UTC
        const double summer = 1752594000;  // 2025-07-15 15:40 UTC
        QTest::newRow("en_GB, winter") << "en_GB" << winter << "16:40" << "2025-01-15T16:40:00+01:00";
        QTest::newRow("de_DE, summer") << "de_DE" << summer << "17:40" << "2025-07-15T17:40:00+02:00";
        // The 59 seconds vanish from the clock text without rounding up to 16:41, but stay in the
        // RFC 3339 text.
        QTest::newRow("C drops the seconds") << "C" << winter + 59 << "16:40" << "2025-01-15T16:40:59+01:00";
        // The expected text is made by QLocale itself, so the row does not depend on how the
        // locale data spells the afternoon mark.
        QTest::newRow("en_US, 12 hours") << "en_US" << winter << QLocale(QStringLiteral("en_US")).toString(QTime(16, 40), QStringLiteral("h:mm AP"))
                                         << "2025-01-15T16:40:00+01:00";
    }
    void forecastTimes()
    {
        QFETCH(QString, locale);
        QFETCH(double, at);
        // A POSIX rule, where the sign is reversed: CET-1 lies one hour east of UTC. Summer time
        // runs from the last Sunday in March to the last Sunday in October. Spelling it out avoids
        // looking up a zone by name.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        QLocale::setDefault(QLocale(locale));
        // A failing QTEST returns from the function at once, so the default locale is put back by
        // a guard and not by a last statement.
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
        QTEST(clockTimeText(at), "clock");
        QTEST(localRfc3339Text(at), "rfc3339");
    }

    void colours()
    {
        const StateColor healthy{StateColor::Role::fixed, 0.2, 0.78, 0.35, 1.0};
        const StateColor warning{StateColor::Role::fixed, 1.0, 0.62, 0.04, 1.0};
        const StateColor critical{StateColor::Role::fixed, 0.95, 0.23, 0.23, 1.0};
        QCOMPARE(color(UsageState::healthy), healthy);
        QCOMPARE(color(UsageState::warning), warning);
        QCOMPARE(color(UsageState::critical), critical);
        // For the two roles only the role is compared here; the components they carry are checked
        // through resolvedColor below.
        QCOMPARE(color(UsageState::idle).role, StateColor::Role::neutral);
        QCOMPARE(color(UsageState::resetting).role, StateColor::Role::accent);
        // A role is drawn in the view's own colour where it has one, else in
        // the components it carries; a fixed colour stays.
        const StateColor grey{StateColor::Role::fixed, 160 / 255.0, 160 / 255.0, 164 / 255.0, 1.0};
        const StateColor blue{StateColor::Role::fixed, 0.0, 122 / 255.0, 1.0, 1.0};
        // Without colours from the view, the roles fall back to their own components.
        QCOMPARE(resolvedColor(UsageState::idle), grey);
        QCOMPARE(resolvedColor(UsageState::resetting), blue);
        QCOMPARE(resolvedColor(UsageState::critical), critical);
        const StateColor own{StateColor::Role::fixed, 0.5, 0.5, 0.5, 1.0};
        const StateColor ownAccent{StateColor::Role::fixed, 0.1, 0.2, 0.3, 1.0};
        // The order in the braces matters: the first colour replaces the neutral role, the second
        // the accent role.
        QCOMPARE(resolvedColor(UsageState::idle, {own, ownAccent}), own);
        QCOMPARE(resolvedColor(UsageState::resetting, {own, ownAccent}), ownAccent);
        // A fixed colour ignores both of the view's colours.
        QCOMPARE(resolvedColor(UsageState::warning, {own, ownAccent}), warning);

        // The gradient is one colour at two opacities, so the colour itself keeps its full alpha
        // of 1.0.
        const StateGradient g = gradient(UsageState::warning);
        QCOMPARE(g.color, warning);
        QCOMPARE(g.leadingOpacity, 0.75);
        QCOMPARE(g.trailingOpacity, 1.0);
    }

    // Both the kind of status and the source name count: the same kind with another name differs,
    // and so does the same name with another kind. A default-constructed status must equal noData.
    void dataSourceStatusEquality()
    {
        using S = DataSourceStatus;
        QVERIFY(S::connected("SQLite") == S::connected("SQLite"));
        QVERIFY(!(S::connected("SQLite") == S::connected("JSON")));
        QVERIFY(!(S::connected("SQLite") == S::unsupported("SQLite")));
        QVERIFY(!(S::noData() == S::permissionDenied()));
        QVERIFY(S::noData() == DataSourceStatus{});
    }
};

QTEST_GUILESS_MAIN(TestUsageRecords)
#include "tst_usagerecords.moc"
