// The status lines of --print and --follow: every format for each state,
// from fixed figures, as the exact line a terminal, script or bar receives.

#include <StatusFormats.h>

#include <QTest>

#include <vector>

// Checks the exact text that renderStatus produces by comparing it with lines written out by hand.
// cases() builds a table in which a state's snapshot stands beside its expected line in five
// formats, and lines_data() turns that table into one row per state and format, which lines() then
// renders and compares. snapshot() and paced() fill the input from fixed figures, so nothing
// depends on the clock or on real logs. initTestCase() has to run first, because the forecast is
// printed as local time. The metatype declarations let both types travel through Qt Test's data
// columns, and they must stay at global scope.
Q_DECLARE_METATYPE(StatusFormat)
Q_DECLARE_METATYPE(StatusSnapshot)

namespace {

// Decodes the raw string literals of the JSON lines, which hold UTF-8 such as the dash in "Vantrel
// —". In those raw literals \n stays a backslash and an n, as JSON writes it, while in the
// u"..."_qs literals it is a real line feed.
QString s(const char *utf8) { return QString::fromUtf8(utf8); }

// Comes to 11130 seconds, the number the JSON lines carry as resetCountdown. The 30 spare seconds
// show that the text form drops them and does not round up: it stays "3h 5m".
constexpr double kCountdown = 3 * 3600 + 5 * 60 + 30;  // "3h 5m"

// 2025-01-15 16:40 in Berlin.
constexpr double kReachedAt = 1736955600;

// Adds a pace to a snapshot. The parameter is a copy, so the call can wrap snapshot(...) directly
// in the table. Rate and forecast are set independently: kReachedAt is not worked out from the
// rate, the cost and the budget, so changing the rate leaves the expected 16:40 as it is.
StatusSnapshot paced(StatusSnapshot s, double rate, bool reached)
{
    s.usage.burnRateUSDPerHour = rate;
    // Without this the field keeps the value AppUsage gives it, which the expected JSON shows as
    // null. Together with a rate, as in the $0.50/h case, the tooltip then says that the budget
    // lasts the day.
    if (reached)
        s.usage.budgetReachedAt = kReachedAt;
    return s;
}

StatusSnapshot snapshot(double percent, double cost, bool active, const QString &provider = QStringLiteral("anthropic"),
                        const QString &model = QStringLiteral("claude-sonnet-4-6"), double budget = 20.0,
                        const QStringList &defaultPriced = {})
{
    AppUsage u;
    // A fraction, not a percentage: 0.42 is shown as 42%.
    u.percentUsed = percent;
    u.costUSD = cost;
    u.provider = provider;
    u.model = model;
    u.isActive = active;
    // A budget of 0 means no limit. The tooltip then reads "no daily limit" and the i3blocks short
    // text is a dash in place of a number.
    u.hasLimit = budget > 0;
    u.resetCountdown = kCountdown;
    // The same in all cases; of the five formats only the JSON shows it.
    u.totalTokens = 1000;
    u.defaultPricedModels = defaultPriced;
    // Filled by position: usage, daily budget, data source. An empty provider stands for a day
    // without records, so the source becomes "noData", as the first case expects.
    return {u, budget, provider.isEmpty() ? QStringLiteral("noData") : QStringLiteral("Logs")};
}

// Each state's line in each format; defined below the test class (moc reads
// no further than the class).
struct Case {
    const char *name;
    StatusSnapshot snapshot;
    // Expected lines without their final line feed, which lines_data() adds. The table fills them
    // by position and they share one type, so two swapped strings would still compile and only
    // show up as failing rows.
    QString text, json, waybar, i3blocks, polybar;
};
// The definition further down reopens the unnamed namespace, which is the same one throughout this
// source file, so it matches this declaration.
std::vector<Case> cases();

} // namespace

class TestStatusFormats : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test and its data function, so the zone is set
    // before a line is rendered. In the POSIX notation CET-1 means one hour ahead of UTC, which
    // gives the +01:00 in the expected budgetReachedAt.
    void initTestCase()
    {
        // The forecast's local time: Berlin in winter, 24 hours.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // Replaces the locale of the machine running the test, which could otherwise change how a
        // time such as 16:40 is written.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }

    // Crosses the cases with the formats: eleven cases in five formats make 55 rows, named like
    // "healthy, json", so a failure points at one line of one consumer.
    void lines_data()
    {
        // The names and types of these columns must match the QFETCH lines in lines(), as they are
        // looked up by name at run time.
        QTest::addColumn<StatusSnapshot>("snapshot");
        QTest::addColumn<StatusFormat>("format");
        QTest::addColumn<QString>("line");

        for (const Case &c : cases()) {
            // Pairs a format with a pointer to its expected string, so the strings are not copied.
            // The pointers lead into the vector returned by cases(), which the range-for keeps
            // alive until the loop ends.
            const std::pair<StatusFormat, const QString *> lines[] = {
                {StatusFormat::text, &c.text},         {StatusFormat::json, &c.json},
                {StatusFormat::waybar, &c.waybar},     {StatusFormat::i3blocks, &c.i3blocks},
                {StatusFormat::polybar, &c.polybar},
            };
            // Indexed by the enum's number, so the order here must follow that of StatusFormat. A
            // mismatch would mislabel rows without making them fail.
            static const char *const names[] = {"text", "json", "waybar", "i3blocks", "polybar"};
            for (const auto &[format, line] : lines)
                QTest::addRow("%s, %s", c.name, names[int(format)]) << c.snapshot << format << *line + u'\n';
        }
    }

    void lines()
    {
        QFETCH(StatusSnapshot, snapshot);
        QFETCH(StatusFormat, format);
        QFETCH(QString, line);
        // Compares the whole line including its line feed, so a missing or doubled one fails as
        // well. The rendered bytes are decoded as UTF-8 first, which lets a failure print readable
        // text.
        QCOMPARE(QString::fromStdString(renderStatus(format, snapshot)), line);
    }
};

namespace {
// The figures sit on both sides of the state changes: 0.42 is healthy, 0.75 and 0.8999 are
// warnings, 0.999 is critical. A critical title shows "!" in place of the number, yet the waybar
// percentage and the i3blocks short text still carry it, 99 or 100.
std::vector<Case> cases()
{
    return {
        {"no data", snapshot(0, 0, false, {}, {}),
         u" Vantrel — · $0.00 today · resets in 3h 5m · idle"_qs,
         s(R"({"percentUsed":0,"costUSD":0,"provider":"","model":"","isActive":false,"hasLimit":true,"resetCountdown":11130,"totalTokens":1000,"state":"idle","resetCountdownText":"3h 5m","title":" Vantrel —","dataSource":"noData","dailyBudgetUSD":20,"defaultPricedModels":[],"burnRateUSDPerHour":0,"budgetReachedAt":null})"),
         s(R"({"text":"Vantrel —","alt":"idle","class":"idle","percentage":0,"tooltip":"$0.00 of $20.00 today\nResets in 3h 5m\nNo recent activity"})"),
         s(R"({"full_text":"Vantrel —","short_text":"0%","color":"#a0a0a4"})"),
         u"%{F#a0a0a4}Vantrel — · $0.00 today · resets in 3h 5m · idle%{F-}"_qs},
        {"healthy", snapshot(0.42, 8.4, true),
         u" Vantrel 42% · $8.40 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active"_qs,
         s(R"({"percentUsed":0.42,"costUSD":8.4,"provider":"anthropic","model":"claude-sonnet-4-6","isActive":true,"hasLimit":true,"resetCountdown":11130,"totalTokens":1000,"state":"healthy","resetCountdownText":"3h 5m","title":" Vantrel 42%","dataSource":"Logs","dailyBudgetUSD":20,"defaultPricedModels":[],"burnRateUSDPerHour":0,"budgetReachedAt":null})"),
         s(R"({"text":"Vantrel 42%","alt":"healthy","class":"healthy","percentage":42,"tooltip":"$8.40 of $20.00 today\nResets in 3h 5m\nanthropic/claude-sonnet-4-6\nSafe to continue coding"})"),
         s(R"({"full_text":"Vantrel 42%","short_text":"42%","color":"#33c759"})"),
         u"%{F#33c759}Vantrel 42% · $8.40 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active%{F-}"_qs},
        {"warning", snapshot(0.75, 15.0, true),
         u" Vantrel 75% · $15.00 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active"_qs,
         s(R"({"percentUsed":0.75,"costUSD":15,"provider":"anthropic","model":"claude-sonnet-4-6","isActive":true,"hasLimit":true,"resetCountdown":11130,"totalTokens":1000,"state":"warning","resetCountdownText":"3h 5m","title":" Vantrel 75%","dataSource":"Logs","dailyBudgetUSD":20,"defaultPricedModels":[],"burnRateUSDPerHour":0,"budgetReachedAt":null})"),
         s(R"({"text":"Vantrel 75%","alt":"warning","class":"warning","percentage":75,"tooltip":"$15.00 of $20.00 today\nResets in 3h 5m\nanthropic/claude-sonnet-4-6\nUsage is climbing quickly"})"),
         s(R"({"full_text":"Vantrel 75%","short_text":"75%","color":"#ff9e0a"})"),
         u"%{F#ff9e0a}Vantrel 75% · $15.00 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active%{F-}"_qs},
        {"critical, over budget", snapshot(1.0, 45.0, true),
         u" Vantrel ! · $45.00 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active"_qs,
         s(R"({"percentUsed":1,"costUSD":45,"provider":"anthropic","model":"claude-sonnet-4-6","isActive":true,"hasLimit":true,"resetCountdown":11130,"totalTokens":1000,"state":"critical","resetCountdownText":"3h 5m","title":" Vantrel !","dataSource":"Logs","dailyBudgetUSD":20,"defaultPricedModels":[],"burnRateUSDPerHour":0,"budgetReachedAt":null})"),
         s(R"({"text":"Vantrel !","alt":"critical","class":"critical","percentage":100,"tooltip":"$45.00 of $20.00 today\nResets in 3h 5m\nanthropic/claude-sonnet-4-6\nLarge tasks may exceed remaining capacity"})"),
         s(R"({"full_text":"Vantrel !","short_text":"100%","color":"#f23b3b"})"),
         u"%{F#f23b3b}Vantrel ! · $45.00 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active%{F-}"_qs},
        {"no limit", snapshot(0, 8.4, true, u"anthropic"_qs, u"claude-sonnet-4-6"_qs, 0.0),
         u" Vantrel 0% · $8.40 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active"_qs,
         s(R"({"percentUsed":0,"costUSD":8.4,"provider":"anthropic","model":"claude-sonnet-4-6","isActive":true,"hasLimit":false,"resetCountdown":11130,"totalTokens":1000,"state":"healthy","resetCountdownText":"3h 5m","title":" Vantrel 0%","dataSource":"Logs","dailyBudgetUSD":0,"defaultPricedModels":[],"burnRateUSDPerHour":0,"budgetReachedAt":null})"),
         s(R"({"text":"Vantrel 0%","alt":"healthy","class":"healthy","percentage":0,"tooltip":"$8.40 today, no daily limit\nResets in 3h 5m\nanthropic/claude-sonnet-4-6\nSafe to continue coding"})"),
         s(R"({"full_text":"Vantrel 0%","short_text":"—","color":"#33c759"})"),
         u"%{F#33c759}Vantrel 0% · $8.40 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active%{F-}"_qs},
        // The whole percent is cut, never rounded: 89.99 % is still a
        // warning's 89 %, 99.9 % shows 99 where a bar shows a number.
        {"warning, 89.99% shows 89", snapshot(0.8999, 17.99, true),
         u" Vantrel 89% · $17.99 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active"_qs,
         s(R"({"percentUsed":0.8999,"costUSD":17.99,"provider":"anthropic","model":"claude-sonnet-4-6","isActive":true,"hasLimit":true,"resetCountdown":11130,"totalTokens":1000,"state":"warning","resetCountdownText":"3h 5m","title":" Vantrel 89%","dataSource":"Logs","dailyBudgetUSD":20,"defaultPricedModels":[],"burnRateUSDPerHour":0,"budgetReachedAt":null})"),
         s(R"({"text":"Vantrel 89%","alt":"warning","class":"warning","percentage":89,"tooltip":"$17.99 of $20.00 today\nResets in 3h 5m\nanthropic/claude-sonnet-4-6\nUsage is climbing quickly"})"),
         s(R"({"full_text":"Vantrel 89%","short_text":"89%","color":"#ff9e0a"})"),
         u"%{F#ff9e0a}Vantrel 89% · $17.99 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active%{F-}"_qs},
        {"critical, 99.9% shows 99", snapshot(0.999, 19.98, true),
         u" Vantrel ! · $19.98 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active"_qs,
         s(R"({"percentUsed":0.999,"costUSD":19.98,"provider":"anthropic","model":"claude-sonnet-4-6","isActive":true,"hasLimit":true,"resetCountdown":11130,"totalTokens":1000,"state":"critical","resetCountdownText":"3h 5m","title":" Vantrel !","dataSource":"Logs","dailyBudgetUSD":20,"defaultPricedModels":[],"burnRateUSDPerHour":0,"budgetReachedAt":null})"),
         s(R"({"text":"Vantrel !","alt":"critical","class":"critical","percentage":99,"tooltip":"$19.98 of $20.00 today\nResets in 3h 5m\nanthropic/claude-sonnet-4-6\nLarge tasks may exceed remaining capacity"})"),
         s(R"({"full_text":"Vantrel !","short_text":"99%","color":"#f23b3b"})"),
         u"%{F#f23b3b}Vantrel ! · $19.98 today · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active%{F-}"_qs},
        // Records priced at the default: the line says the figure is an
        // estimate, the JSON names the models, the tooltip counts them.
        {"estimated", snapshot(0.31, 6.2, true, u"newco"_qs, u"<x>"_qs, 20.0, {u"newco/<x>"_qs, u"zz/m"_qs}),
         u" Vantrel 31% · $6.20 today · resets in 3h 5m · newco/<x> · active · estimated"_qs,
         s(R"({"percentUsed":0.31,"costUSD":6.2,"provider":"newco","model":"<x>","isActive":true,"hasLimit":true,"resetCountdown":11130,"totalTokens":1000,"state":"healthy","resetCountdownText":"3h 5m","title":" Vantrel 31%","dataSource":"Logs","dailyBudgetUSD":20,"defaultPricedModels":["newco/<x>","zz/m"],"burnRateUSDPerHour":0,"budgetReachedAt":null})"),
         s(R"({"text":"Vantrel 31%","alt":"healthy","class":"healthy","percentage":31,"tooltip":"$6.20 of $20.00 today\nResets in 3h 5m\nnewco/&lt;x&gt;\nEstimated: 2 models at the default price\nSafe to continue coding"})"),
         s(R"({"full_text":"Vantrel 31%","short_text":"31%","color":"#33c759"})"),
         u"%{F#33c759}Vantrel 31% · $6.20 today · resets in 3h 5m · newco/<x> · active · estimated%{F-}"_qs},
        // The pace: on the line while there is one; in the JSON as a number
        // and local time with its offset; the waybar tooltip's own line.
        {"pace, budget reached today", paced(snapshot(0.42, 8.4, true), 4.2, true),
         u" Vantrel 42% · $8.40 today · $4.20/h · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active"_qs,
         s(R"({"percentUsed":0.42,"costUSD":8.4,"provider":"anthropic","model":"claude-sonnet-4-6","isActive":true,"hasLimit":true,"resetCountdown":11130,"totalTokens":1000,"state":"healthy","resetCountdownText":"3h 5m","title":" Vantrel 42%","dataSource":"Logs","dailyBudgetUSD":20,"defaultPricedModels":[],"burnRateUSDPerHour":4.2,"budgetReachedAt":"2025-01-15T16:40:00+01:00"})"),
         s(R"({"text":"Vantrel 42%","alt":"healthy","class":"healthy","percentage":42,"tooltip":"$8.40 of $20.00 today\nResets in 3h 5m\nAt this pace: $4.20/h · budget reached around 16:40\nanthropic/claude-sonnet-4-6\nSafe to continue coding"})"),
         s(R"({"full_text":"Vantrel 42%","short_text":"42%","color":"#33c759"})"),
         u"%{F#33c759}Vantrel 42% · $8.40 today · $4.20/h · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active%{F-}"_qs},
        {"pace, the budget lasts", paced(snapshot(0.1, 2.0, true), 0.5, false),
         u" Vantrel 10% · $2.00 today · $0.50/h · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active"_qs,
         s(R"({"percentUsed":0.1,"costUSD":2,"provider":"anthropic","model":"claude-sonnet-4-6","isActive":true,"hasLimit":true,"resetCountdown":11130,"totalTokens":1000,"state":"healthy","resetCountdownText":"3h 5m","title":" Vantrel 10%","dataSource":"Logs","dailyBudgetUSD":20,"defaultPricedModels":[],"burnRateUSDPerHour":0.5,"budgetReachedAt":null})"),
         s(R"({"text":"Vantrel 10%","alt":"healthy","class":"healthy","percentage":10,"tooltip":"$2.00 of $20.00 today\nResets in 3h 5m\nAt this pace: $0.50/h · the budget lasts the day\nanthropic/claude-sonnet-4-6\nSafe to continue coding"})"),
         s(R"({"full_text":"Vantrel 10%","short_text":"10%","color":"#33c759"})"),
         u"%{F#33c759}Vantrel 10% · $2.00 today · $0.50/h · resets in 3h 5m · anthropic/claude-sonnet-4-6 · active%{F-}"_qs},
        // The agent's texts hold markup of every consumer, a quote and a
        // line feed: shown as text everywhere, on one line.
        {"hostile agent texts", snapshot(0.42, 8.4, true, u"<b>&"_qs, u"%{F#f00}\"q'\nx"_qs),
         u" Vantrel 42% · $8.40 today · resets in 3h 5m · <b>&/%{F#f00}\"q'\uFFFDx · active"_qs,
         s(R"({"percentUsed":0.42,"costUSD":8.4,"provider":"<b>&","model":"%{F#f00}\"q'\nx","isActive":true,"hasLimit":true,"resetCountdown":11130,"totalTokens":1000,"state":"healthy","resetCountdownText":"3h 5m","title":" Vantrel 42%","dataSource":"Logs","dailyBudgetUSD":20,"defaultPricedModels":[],"burnRateUSDPerHour":0,"budgetReachedAt":null})"),
         s(R"({"text":"Vantrel 42%","alt":"healthy","class":"healthy","percentage":42,"tooltip":"$8.40 of $20.00 today\nResets in 3h 5m\n&lt;b&gt;&amp;/%{F#f00}&quot;q&#39;)")
             + u"\uFFFD"_qs + s(R"(x\nSafe to continue coding"})"),
         s(R"({"full_text":"Vantrel 42%","short_text":"42%","color":"#33c759"})"),
         u"%{F#33c759}Vantrel 42% · $8.40 today · resets in 3h 5m · <b>&/%\u200b{F#f00}\"q'\uFFFDx · active%{F-}"_qs},
    };
}
} // namespace

// Runs without a GUI application, so no display is needed. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStatusFormats)
#include "tst_statusformats.moc"
