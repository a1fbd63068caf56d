// The one-shot command line, run as a user runs it: the built program with a
// generated home directory, its output parsed strictly.

#include "../datasource/FixtureHome.h"
#include "WithoutFileAccessOverride.h"

#include <AppUsage.h>
#include <ModelPricing.h>
#include <StatusText.h>
#include <StrictJson.h>
#include <UsageState.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cmath>
#include <set>

namespace {

// exitCode stays -1 if the program did not start or did not finish in time, and is -2 if it
// crashed. Neither can be mistaken for a status the tests expect, which are 0, 1 and 2.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// A time zone in which it is now between 12:00 and 13:00, so that "an hour
// ago" is always today and "13 hours ago" always yesterday.
QString middayZone()
{
    const int utcHour = QDateTime::currentDateTimeUtc().time().hour();
    // The hours to add to UTC to reach 12: at 00:30 UTC it is 12, at 23:30 it is -11, and both
    // give 12:30 local time.
    const int east = 12 - utcHour;  // -11 .. 12
    // In a POSIX TZ string the sign is the other way round: the number is what must be added to
    // local time to get UTC. At 05:30 UTC east is 7 and the zone MLK-7, at 20:30 it is -8 and the
    // zone MLK+8. With a single name the zone has no summer time.
    return QStringLiteral("MLK%1%2").arg(east > 0 ? QStringLiteral("-") : QStringLiteral("+")).arg(std::abs(east));
}

// asAUser: the program runs without root's power to read any file.
Run run(const QStringList &args, const QString &home, const QString &stdoutFile = {}, bool asAUser = false)
{
    // Runs the program to its end and collects what it wrote. Each run gets its own process and
    // the generated home; a caller checks exitCode before it trusts the output.
    QProcess p;
    if (asAUser)
        startWithoutFileAccessOverride(p);
    // Starts from the real environment, then redirects every variable that leads to a home,
    // configuration or data directory. Without the two XDG ones, a developer's own settings could
    // take the place of the generated ones.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TZ"), middayZone());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    // With no display, platform or session bus to be found, a one-shot mode that tried to use the
    // desktop would show up as a failure here.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    p.setProcessEnvironment(env);
    // With standard output sent to a file, QProcess has nothing to read, and r.out stays empty.
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    p.start(QStringLiteral(METERLARK_BINARY), args);
    Run r;
    // The time limit turns a hang into exitCode -1. QProcess reads both channels while it waits,
    // so long output does not block the program on a full pipe.
    if (!p.waitForStarted() || !p.waitForFinished(60000))
        return r;
    // exitCode() has no meaning after a crash, so a crash gets a value of its own.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// The view borrows the bytes of b and copies nothing, so b must outlive it.
std::string_view view(const QByteArray &b) { return {b.constData(), std::size_t(b.size())}; }

// A key that is absent or of another type gives a marker instead of an empty string. So comparing
// with QString() proves that the value really is an empty string and not null, and a failed
// comparison shows the marker.
QString text(const StrictJson::Object &o, const char *key)
{
    const auto *v = o.find(key);
    return v && v->type == StrictJson::Value::Type::string ? QString::fromStdString(v->text) : QStringLiteral("<not a string>");
}

// NaN for a key that is absent or of another type: it equals no expected number, and every < or >
// test on it is false, so the check fails without a separate test for the key.
double number(const StrictJson::Object &o, const char *key)
{
    const auto *v = o.find(key);
    return v && v->type == StrictJson::Value::Type::number ? v->number : std::nan("");
}

// Three outcomes: true, false, or nothing when the key is absent or not a boolean. Comparing with
// an optional keeps the last apart from false.
std::optional<bool> flag(const StrictJson::Object &o, const char *key)
{
    const auto *v = o.find(key);
    return v && v->type == StrictJson::Value::Type::boolean ? std::optional<bool>(v->boolean) : std::nullopt;
}

// The names in the order in which they were written, so that a comparison also fixes the order of
// the keys.
QStringList keys(const StrictJson::Object &o)
{
    QStringList k;
    for (const auto &m : o.members)
        k.append(QString::fromStdString(m.first));
    return k;
}

// One usage record of a generated home, timed relative to now.
struct Record {
    QByteArray provider, model;
    // startAgo reaches the database only; message files and logs have a single time, made from
    // lastAgo.
    qint64 startAgo = 60, lastAgo = 10;  // seconds
    qint64 in = 0, out = 0;
    double cost = 0;  // stored cost (database only; the other layouts price tokens)
    QByteArray session = "s";
};

QByteArray rfc3339(qint64 msSinceEpoch, bool fraction)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC);
    return t.toString(fraction ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ") : QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1();
}

QByteArray sqlText(const QByteArray &s) { return "'" + QByteArray(s).replace("'", "''") + "'"; }

// Writes the records in the named layout. A name it doesn't know writes nothing, and the "noData"
// rows depend on that. The records' times count back from one reading of the clock, so the
// distances between them are exact.
void makeHome(const FixtureHome &fx, const QString &layout, const QList<Record> &records)
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    if (layout == u"SQLite") {
        QByteArray sql = FixtureHome::sessionTable();
        for (const Record &r : records) {
            // Provider and model are put into the JSON as they are, without escaping.
            // printLine_data() makes use of this to pass a JSON escape through; a plain quote or
            // backslash in a name would break the text.
            const QByteArray model = "{\"providerID\":\"" + r.provider + "\",\"id\":\"" + r.model + "\"}";
            // The values go by position and must follow the columns of
            // FixtureHome::sessionTable(). Times are in milliseconds, hence the factor 1000, and
            // 17 digits let the cost be read back as the same double.
            sql += "INSERT INTO session VALUES(" + sqlText(r.session) + ", " + sqlText(model) + ", "
                + QByteArray::number(nowMs - r.startAgo * 1000) + ", " + QByteArray::number(nowMs - r.lastAgo * 1000) + ", "
                + QByteArray::number(r.in) + ", " + QByteArray::number(r.out) + ", " + QByteArray::number(r.cost, 'g', 17)
                + ", 'build', 'p');\n";
        }
        fx.sql(QStringLiteral("vantrel.db"), sql);
    } else if (layout == u"JSON") {
        // Each record gets a session directory of its own, ses_0, ses_1 and so on, with a single
        // message file in whole seconds.
        int i = 0;
        for (const Record &r : records)
            fx.write(QStringLiteral("storage/message/ses_%1/msg.json").arg(i++),
                     "{\"provider\":\"" + r.provider + "\",\"model\":\"" + r.model + "\",\"input_tokens\":" + QByteArray::number(r.in)
                         + ",\"output_tokens\":" + QByteArray::number(r.out) + ",\"timestamp\":\""
                         + rfc3339(nowMs - r.lastAgo * 1000, false) + "\"}");
    } else if (layout == u"Logs") {
        // One line per record, each closed by a line feed, in the order of the list: tests that
        // read --entries count on finding the first record on the first line.
        QByteArray lines;
        for (const Record &r : records)
            lines += "{\"provider\":\"" + r.provider + "\",\"model\":\"" + r.model + "\",\"input_tokens\":" + QByteArray::number(r.in)
                + ",\"output_tokens\":" + QByteArray::number(r.out) + ",\"timestamp\":\"" + rfc3339(nowMs - r.lastAgo * 1000, true)
                + "\"}\n";
        fx.write(QStringLiteral("log/vantrel.jsonl"), lines);
    } else if (layout == u"damaged database") {
        // The file exists under the database's name but lacks the header every SQLite file starts
        // with, so the database layout is still recognised and then cannot be read.
        fx.write(QStringLiteral("vantrel.db"), QByteArray(4096, '\x7f'));
    }
}

// A record with a known model that started 50 seconds before its last activity. The cost matters
// for the database only; for the file layouts pass 0 and let the tokens decide, at $3 per million
// input tokens.
Record sonnet(qint64 inputTokens, double cost, qint64 lastAgo = 10)
{
    Record r{"anthropic", "claude-sonnet-4-6"};
    r.in = inputTokens;
    r.cost = cost;
    r.lastAgo = lastAgo;
    r.startAgo = lastAgo + 50;
    return r;
}

// Recursive listing with sizes and modification times.
QStringList snapshot(const QString &dir)
{
    QStringList all;
    // Hidden is needed to see .config and .local at all, and System to see FIFOs and dangling
    // links. Links to directories are not followed.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        all.append(QStringLiteral("%1 %2 %3").arg(fi.filePath()).arg(fi.size()).arg(fi.lastModified().toMSecsSinceEpoch()));
    }
    // QDirIterator promises no order, so two listings can be compared only after sorting.
    all.sort();
    return all;
}

// Keys for the price file tests (see priceFileKeys).
const QByteArray kPriceFile = "{\"models\": {\n"
    "    \"openai/gpt-4o\": {\"input\": 1, \"output\": 2},\n"
    "    \"openai/gpt-4o-2024\": {\"input\": 5, \"output\": 6},\n"
    "    \"newco/model-x\": {\"input\": 0.5, \"output\": 0.25},\n"
    "    \"anthropic/claude\": {\"input\": 7, \"output\": 8}\n"
    "}}";

QString priceFilePath(const FixtureHome &fx) { return fx.home() + QStringLiteral("/.config/meterlark/prices.json"); }

void writePriceFile(const FixtureHome &fx, const QByteArray &bytes)
{
    // Opening a file for writing doesn't create its directory, so that is made first. The function
    // must return void for the QVERIFY macros; the file is closed, and its bytes written out, when
    // f goes out of scope.
    const QString path = priceFilePath(fx);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

// QTest keeps the values of a data row in variants, so the type must be known to the meta-type
// system before addColumn() and QFETCH can use it.
Q_DECLARE_METATYPE(QList<Record>)

class TestCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("outStart");  // empty: no output at all

        QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: meterlark");
        // The version is joined to the text at compile time, so METERLARK_VERSION has to be a
        // string literal. The line feed in the expected text makes sure nothing follows the
        // number.
        QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("meterlark " METERLARK_VERSION "\n");
        // Shared by the rows that end with status 2; arguments() does not compare it but requires
        // empty output for them.
        const QByteArray none;
        QTest::newRow("unknown argument") << QStringList{"--print", "--bogus"} << 2 << none;
        QTest::newRow("stray word") << QStringList{"--print", "now"} << 2 << none;
        QTest::newRow("print and entries") << QStringList{"--print", "--entries"} << 2 << none;
        QTest::newRow("json alone") << QStringList{"--json"} << 2 << none;
        QTest::newRow("budget alone") << QStringList{"--budget", "5"} << 2 << none;
        QTest::newRow("budget without amount") << QStringList{"--print", "--budget"} << 2 << none;
        QTest::newRow("budget not a number") << QStringList{"--print", "--budget", "ten"} << 2 << none;
        // Together with "ten", the empty value, nan and inf: the whole text must be a finite
        // number, not just its beginning.
        QTest::newRow("budget with a unit") << QStringList{"--print", "--budget", "10USD"} << 2 << none;
        QTest::newRow("budget empty") << QStringList{"--print", "--budget="} << 2 << none;
        QTest::newRow("budget NaN") << QStringList{"--print", "--budget", "nan"} << 2 << none;
        QTest::newRow("budget infinite") << QStringList{"--print", "--budget=inf"} << 2 << none;
        QTest::newRow("entries with budget") << QStringList{"--entries", "--budget", "5"} << 2 << none;
        QTest::newRow("entries with json") << QStringList{"--entries", "--json"} << 2 << none;
        QTest::newRow("format for print") << QStringList{"--print", "--format", "waybar"} << 0 << QByteArray(R"({"text":"Vantrel —","alt":"idle")");
        // Two options that ask for the same format may stand together; the row with --json and
        // --format text shows that only a contradiction is refused.
        QTest::newRow("json as a format") << QStringList{"--print", "--format=json", "--json"} << 0 << QByteArray(R"({"percentUsed":0,)");
        QTest::newRow("unknown format") << QStringList{"--follow", "--format", "xml"} << 2 << none;
        QTest::newRow("format without name") << QStringList{"--print", "--format"} << 2 << none;
        QTest::newRow("format and json disagree") << QStringList{"--print", "--json", "--format", "text"} << 2 << none;
        QTest::newRow("format alone") << QStringList{"--format", "text"} << 2 << none;
        QTest::newRow("print and follow") << QStringList{"--print", "--follow"} << 2 << none;
        QTest::newRow("entries with format") << QStringList{"--entries", "--format", "json"} << 2 << none;
        // The argument is an escape sequence that clears a terminal. The row is there for the
        // check in arguments() that the error line holds no ESC.
        QTest::newRow("control bytes in an argument") << QStringList{"--print", "\x1b[2J"} << 2 << none;
        // One table decides for every mode, whatever the order.
        QTest::newRow("value after =, any order") << QStringList{"--budget=50", "--format=i3blocks", "--print"} << 0
                                                  << QByteArray(R"({"full_text":"Vantrel —")");
        QTest::newRow("unknown argument, tray") << QStringList{"--bogus"} << 2 << none;
        QTest::newRow("tray option with a command") << QStringList{"--print", "--history-window"} << 2 << none;
        QTest::newRow("two commands") << QStringList{"--entries", "--history"} << 2 << none;
        QTest::newRow("a switch with a value") << QStringList{"--print=yes"} << 2 << none;
        // The same option in both spellings, with different values: neither wins, the call is
        // refused.
        QTest::newRow("value given twice, differently") << QStringList{"--print", "--budget", "5", "--budget=6"} << 2 << none;
        // An option of Qt's own is refused next to a command like any other unknown word.
        QTest::newRow("single-dash word with a command") << QStringList{"--print", "-platform", "offscreen"} << 2 << none;
        QTest::newRow("help answers alone") << QStringList{"--history", "--help"} << 0 << QByteArray("Usage: meterlark");
    }

    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, outStart);
        // An empty home, so the accepted rows print the idle state, which the expected beginnings
        // contain.
        FixtureHome fx;
        const Run r = run(args, fx.home());
        QCOMPARE(r.exitCode, exitCode);
        if (exitCode == 0) {
            // Only the beginning is compared, since the rest can depend on the time of day, such
            // as the countdown.
            QVERIFY2(r.out.startsWith(outStart), r.out.constData());
            QVERIFY(r.err.isEmpty());
        } else {
            QVERIFY(r.out.isEmpty());
            // One clear line, no terminal control bytes echoed back.
            QCOMPARE(r.err.count('\n'), 1);
            QVERIFY(r.err.endsWith('\n'));
            QVERIFY2(r.err.startsWith("meterlark: "), r.err.constData());
            QVERIFY(!r.err.contains('\x1b'));
        }
    }

    void printJson_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QList<Record>>("records");
        QTest::addColumn<QStringList>("extraArgs");
        QTest::addColumn<double>("budget");
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("cost");
        QTest::addColumn<qint64>("tokens");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("windowOver");  // the earliest record began yesterday

        const QString sonnetModel = QStringLiteral("claude-sonnet-4-6");
        // Last active 10 seconds ago but begun three days ago. Its $50 and its one token must both
        // be missing from the first row's 8.4 and 1000, which shows that the start decides whether
        // the database's record is read.
        Record old = sonnet(1, 50.0);
        old.startAgo = 3 * 86400;  // outside the database's 48 hours
        // Begun yesterday but within the 48 hours, and active today: its cost still counts in
        // full, while the countdown has to be 0, see windowOver.
        Record yesterday = sonnet(0, 2.0);
        yesterday.startAgo = 13 * 3600;

        QTest::newRow("database, healthy") << "SQLite" << QList<Record>{sonnet(1000, 8.4), old} << QStringList{} << 20.0 << 0.42 << 8.4
                                           << qint64(1000) << true << "healthy" << " Vantrel 42%" << false;
        // The costs add up: 10 + 5 is 15, and 15 / 20 is 0.75. The second record's last activity
        // is 100 seconds ago, the first one's 10, so the whole is active.
        QTest::newRow("database, warning") << "SQLite" << QList<Record>{sonnet(0, 10.0), sonnet(0, 5.0, 100)} << QStringList{} << 20.0
                                           << 0.75 << 15.0 << qint64(0) << true << "warning" << " Vantrel 75%" << false;
        QTest::newRow("database, critical") << "SQLite" << QList<Record>{sonnet(0, 19.0)} << QStringList{} << 20.0 << 0.95 << 19.0
                                            << qint64(0) << true << "critical" << " Vantrel !" << false;
        // 45 / 20 would be 2.25; the share stops at 1.0 while the cost is reported in full.
        QTest::newRow("database, over budget") << "SQLite" << QList<Record>{sonnet(0, 45.0)} << QStringList{} << 20.0 << 1.0 << 45.0
                                               << qint64(0) << true << "critical" << " Vantrel !" << false;
        // The last activity is 400 seconds ago. The state is idle and the title shows a dash, but
        // the cost and the share of the budget are still reported.
        QTest::newRow("database, inactive") << "SQLite" << QList<Record>{sonnet(0, 5.0, 400)} << QStringList{} << 20.0 << 0.25 << 5.0
                                            << qint64(0) << false << "idle" << " Vantrel \u2014" << false;
        QTest::newRow("database, began yesterday") << "SQLite" << QList<Record>{yesterday} << QStringList{} << 20.0 << 0.1 << 2.0
                                                   << qint64(0) << true << "healthy" << " Vantrel 10%" << true;
        // 8.4 / 50 is 0.168, and the title says 16%, not 17%: percentages are cut off, not
        // rounded.
        QTest::newRow("budget for this run") << "SQLite" << QList<Record>{sonnet(0, 8.4)} << QStringList{"--budget", "50"} << 50.0 << 0.168
                                             << 8.4 << qint64(0) << true << "healthy" << " Vantrel 16%" << false;
        // A budget of 0 means no limit: the share stays 0 however much was spent, and hasLimit is
        // false.
        QTest::newRow("no limit") << "SQLite" << QList<Record>{sonnet(0, 8.4)} << QStringList{"--budget=0"} << 0.0 << 0.0 << 8.4
                                  << qint64(0) << true << "healthy" << " Vantrel 0%" << false;
        // 2,000,000 input tokens at 3.0 per million: 6.0 each record.
        QTest::newRow("message files") << "JSON" << QList<Record>{sonnet(2000000, 0), sonnet(2000000, 0, 3600)} << QStringList{} << 20.0
                                       << 0.6 << 12.0 << qint64(4000000) << true << "healthy" << " Vantrel 60%" << false;
        // 1,000,000 tokens at $3 per million are $3, and 3 / 20 is 0.15. The one activity was an
        // hour ago, so the state is idle.
        QTest::newRow("logs") << "Logs" << QList<Record>{sonnet(1000000, 0, 3600)} << QStringList{} << 20.0 << 0.15 << 3.0
                              << qint64(1000000) << false << "idle" << " Vantrel \u2014" << false;
        // makeHome() writes nothing for this name, which is also the name the program reports as
        // its data source.
        QTest::newRow("no data") << "noData" << QList<Record>{} << QStringList{} << 20.0 << 0.0 << 0.0 << qint64(0) << false << "idle"
                                 << " Vantrel \u2014" << false;
        QTest::newRow("damaged database") << "damaged database" << QList<Record>{} << QStringList{} << 20.0 << 0.0 << 0.0 << qint64(0)
                                          << false << "idle" << " Vantrel \u2014" << false;
    }

    void printJson()
    {
        QFETCH(QString, layout);
        QFETCH(QList<Record>, records);
        QFETCH(QStringList, extraArgs);
        QFETCH(bool, windowOver);
        FixtureHome fx;
        makeHome(fx, layout, records);

        const Run r = run(QStringList{"--print", "--json"} + extraArgs, fx.home());
        QCOMPARE(r.exitCode, 0);
        // Exactly one line feed, and at the end: the object is on a single line.
        QCOMPARE(r.out.count('\n'), 1);
        QVERIFY(r.out.endsWith('\n'));
        const auto o = StrictJson::parseObject(view(r.out));
        QVERIFY2(o, r.out.constData());
        // Names and order together, so adding, removing or moving a key has to be repeated here.
        QCOMPARE(keys(*o), (QStringList{"percentUsed", "costUSD", "provider", "model", "isActive", "hasLimit", "resetCountdown", "totalTokens",
                                        "state", "resetCountdownText", "title", "dataSource", "dailyBudgetUSD",
                                        "defaultPricedModels", "burnRateUSDPerHour", "budgetReachedAt"}));
        // Every record of these homes is priced: stored or from the table.
        QCOMPARE(StrictJson::parseNested(view(r.out))->find("defaultPricedModels")->text, std::string("[]"));

        // QTEST compares with the column of the current row. For doubles the comparison allows for
        // rounding, so 8.4 / 20 need not be the same bits as 0.42.
        QTEST(number(*o, "dailyBudgetUSD"), "budget");
        QTEST(number(*o, "percentUsed"), "percent");
        QTEST(number(*o, "costUSD"), "cost");
        QTEST(qint64(number(*o, "totalTokens")), "tokens");
        QTEST(flag(*o, "isActive").value_or(false), "active");
        QFETCH(double, budget);
        // Whether there is a limit follows from the budget, so it has no column. Comparing
        // optionals makes a missing key fail even in the row that expects false.
        QCOMPARE(flag(*o, "hasLimit"), std::optional<bool>(budget > 0));
        QTEST(text(*o, "state"), "state");
        QTEST(text(*o, "title"), "title");
        // Cost stands in for "has a record", which holds as long as every row with records has a
        // positive cost.
        const bool anyRecord = number(*o, "costUSD") > 0;
        QCOMPARE(text(*o, "provider"), anyRecord ? QStringLiteral("anthropic") : QString());
        QCOMPARE(text(*o, "model"), anyRecord ? QStringLiteral("claude-sonnet-4-6") : QString());
        // A database that cannot be read is still named as the source, rather than reported as no
        // data.
        const QString source = layout == u"damaged database" ? QStringLiteral("SQLite") : layout;
        QCOMPARE(text(*o, "dataSource"), source);

        // The text is worked out again from the number in the same output, with the function from
        // StatusText.h, so the two can't drift apart whatever the time is.
        AppUsage countdown;
        countdown.resetCountdown = number(*o, "resetCountdown");
        QCOMPARE(text(*o, "resetCountdownText"), resetCountdownText(countdown));
        if (windowOver) {
            QCOMPARE(countdown.resetCountdown, 0.0);
        } else {  // now is about midday
            // run() puts local time between 12:00 and 13:00, so midnight is 11 to 12 hours away.
            // The bounds leave an hour below for slow runs and a minute above.
            QVERIFY(countdown.resetCountdown > 10 * 3600.0);
            QVERIFY(countdown.resetCountdown <= 12 * 3600.0 + 60);
        }
        if (layout == u"damaged database")
            QVERIFY(!r.err.isEmpty());  // the tool's own complaint, on standard error only
        else
            QCOMPARE(r.err, QByteArray());
    }

    void printLine_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QList<Record>>("records");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        Record controls = sonnet(0, 8.4);
        controls.model = "bad\\u001b[2Jmodel";
        Record modelOnly = sonnet(0, 1.0);
        // With an empty provider the line shows the model alone, without a leading slash.
        modelOnly.provider = "";
        // Beginning and end are compared separately, because the countdown between them depends on
        // the time of the run.
        QTest::newRow("active") << "SQLite" << QList<Record>{sonnet(0, 8.4)} << " Vantrel 42% · $8.40 today · $8.40/h · resets in "
                                << " · anthropic/claude-sonnet-4-6 · active\n";
        // Without usage the part with the hourly pace is left out altogether, not shown as
        // $0.00/h.
        QTest::newRow("no data") << "noData" << QList<Record>{} << " Vantrel — · $0.00 today · resets in " << "m · idle\n";
        QTest::newRow("model without provider") << "SQLite" << QList<Record>{modelOnly} << " Vantrel 5% · $1.00 today"
                                                << "m · claude-sonnet-4-6 · active\n";
        QTest::newRow("control characters in the model") << "SQLite" << QList<Record>{controls} << " Vantrel 42%"
                                                         << " · anthropic/bad\uFFFD[2Jmodel · active\n";
        // No stored cost and an unknown provider: the default price of $3 per million applies to
        // the 1,000,000 tokens. With the other record's $1 that makes $4.00, 20% of 20. The newer
        // record, active 10 seconds ago, gives the line its model.
        Record unknown = sonnet(1000000, 0);
        unknown.provider = "zz";
        QTest::newRow("default-priced model") << "SQLite" << QList<Record>{sonnet(0, 1.0, 100), unknown} << " Vantrel 20% · $4.00 today"
                                              << " · zz/claude-sonnet-4-6 · active · estimated\n";
    }

    void printLine()
    {
        QFETCH(QString, layout);
        QFETCH(QList<Record>, records);
        QFETCH(QString, start);
        QFETCH(QString, end);
        FixtureHome fx;
        makeHome(fx, layout, records);
        const Run r = run({"--print"}, fx.home());
        QCOMPARE(r.exitCode, 0);
        const QString line = QString::fromUtf8(r.out);
        QVERIFY2(line.startsWith(start) && line.endsWith(end), qPrintable(line));
        QCOMPARE(line.count(u'\n'), 1);
    }

    // The pace in the JSON and the line: the cost of the last hour per hour,
    // and the moment the budget runs out at it, local time with the zone's
    // offset (it is about midday: the reset is more than 10 hours away).
    void printPace_data()
    {
        QTest::addColumn<QList<Record>>("records");
        QTest::addColumn<QString>("budget");
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("reached");
        // It counts towards today's cost but not towards the pace, which covers the last hour.
        Record earlier = sonnet(0, 1.0, 5400);  // 90 minutes ago: no pace
        // 8.4 + 1 is spent, so 10.6 of the 20 remain; at 8.4 an hour they last about 1 hour 16
        // minutes, well before midnight.
        QTest::newRow("active, reached today") << QList<Record>{sonnet(0, 8.4), earlier} << "20" << 8.4 << true;
        // 19.5 remain at 0.5 an hour, which is 39 hours, so the budget isn't reached today and the
        // moment is null.
        QTest::newRow("lasts the day") << QList<Record>{sonnet(0, 0.5)} << "20" << 0.5 << false;
        QTest::newRow("no limit") << QList<Record>{sonnet(0, 8.4)} << "0" << 8.4 << false;
        QTest::newRow("no pace") << QList<Record>{earlier} << "20" << 0.0 << false;
    }
    void printPace()
    {
        QFETCH(QList<Record>, records);
        QFETCH(QString, budget);
        QFETCH(double, rate);
        QFETCH(bool, reached);
        FixtureHome fx;
        makeHome(fx, QStringLiteral("SQLite"), records);
        // Taken before the program starts, as the earliest moment from which it can have counted.
        // The clock read again after the run gives the latest.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const Run r = run({"--print", "--json", "--budget", budget}, fx.home());
        QCOMPARE(r.exitCode, 0);
        const auto o = StrictJson::parseObject(view(r.out));
        QVERIFY2(o, r.out.constData());
        QVERIFY(std::abs(number(*o, "burnRateUSDPerHour") - rate) < 1e-9);
        // The key must be there in every case; without a moment to tell, its value is null.
        const StrictJson::Value *at = o->find("budgetReachedAt");
        QVERIFY(at);
        if (!reached) {
            // Compared as integers so that QCOMPARE can print both sides when they differ.
            QCOMPARE(int(at->type), int(StrictJson::Value::Type::null));
        } else {
            const QDateTime t = QDateTime::fromString(QString::fromStdString(at->text), Qt::ISODate);
            QVERIFY2(t.isValid(), at->text.c_str());
            // The zone's own offset, written out: "+05:00" (see middayZone).
            const int east = 12 - QDateTime::currentDateTimeUtc().time().hour();
            // Two digits with a leading zero: 5 gives "+05:00", -8 gives "-08:00" and 0 gives
            // "+00:00". It must agree with the zone that middayZone() gave the program, hence the
            // same formula for east.
            const QString offset = (east >= 0 ? u'+' : u'-') + QStringLiteral("%1:00").arg(std::abs(east), 2, 10, QLatin1Char('0'));
            QVERIFY2(QString::fromStdString(at->text).endsWith(offset), at->text.c_str());
            // The remaining money divided by the hourly rate, in seconds: 10.6 / 8.4 * 3600 is
            // about 4542.9. The fixed 20 works because every row with a moment has that budget;
            // the margins below absorb fractions of a second cut off on either side.
            const double expected = (20.0 - number(*o, "costUSD")) / rate * 3600;
            QVERIFY(t.toSecsSinceEpoch() >= before + qint64(expected) - 2);
            QVERIFY(t.toSecsSinceEpoch() <= QDateTime::currentSecsSinceEpoch() + qint64(expected) + 1);
        }
        const Run line = run({"--print", "--budget", budget}, fx.home());
        // With a pace the exact part has to appear, such as " · $8.40/h · ". Without one the
        // search is for the bare "/h", so that no pace of any amount slips through; the next line
        // uses one check for both cases.
        const QString pace = rate > 0 ? QStringLiteral(" · %1/h · ").arg(dollarText(rate)) : QStringLiteral("/h");
        QVERIFY2(QString::fromUtf8(line.out).contains(pace) == (rate > 0), line.out.constData());
    }

    void entries()
    {
        FixtureHome fx;
        // Rounded down to a whole second, one minute back, then 123 ms added, so the time is sure
        // to have a fraction that would be lost if seconds were printed.
        const qint64 createdMs = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000 - 60000 + 123;
        // The session name collects what JSON output can get wrong: a quote, a backslash, then
        // through char() a line feed, a tab, ESC and the line separator U+2028, and last non-ASCII
        // letters. The second record has NULL for its name, model and last activity.
        fx.sql(QStringLiteral("vantrel.db"),
               FixtureHome::sessionTable()
                   + "INSERT INTO session VALUES('q\"b\\s' || char(10, 9, 27, 8232) || 'é😀', '{\"providerID\":\"anthropic\",\"id\":\"claude-sonnet-4-6\"}', "
                   + QByteArray::number(createdMs) + ", " + QByteArray::number(createdMs + 1) + ", 10, 20, 0.42, '', '');\n"
                   + "INSERT INTO session VALUES(NULL, NULL, " + QByteArray::number(createdMs - 5000) + ", NULL, 0, 0, 0, '', '');\n");
        const Run r = run({"--entries"}, fx.home());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QByteArray());
        const QList<QByteArray> lines = r.out.split('\n');
        // Two records and the empty piece after the last line feed. A line feed from the session
        // name written as it is would make a fourth piece.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[2].isEmpty());

        const auto first = StrictJson::parseObject(view(lines[0]));
        QVERIFY2(first, lines[0].constData());
        QCOMPARE(keys(*first), (QStringList{"provider", "model", "timestamp", "lastActivity", "inputTokens", "outputTokens", "cost", "sessionID",
                                            "priceSource"}));
        QCOMPARE(text(*first, "priceSource"), QStringLiteral("stored"));
        QCOMPARE(text(*first, "provider"), QStringLiteral("anthropic"));
        QCOMPARE(text(*first, "model"), QStringLiteral("claude-sonnet-4-6"));
        // Read back exactly: milliseconds kept.
        QVERIFY(number(*first, "timestamp") == double(createdMs) / 1000.0);
        // A plain == in QVERIFY, because QCOMPARE treats doubles that are nearly equal as equal,
        // and a lost millisecond in a time since 1970 is far below that tolerance.
        QVERIFY(number(*first, "lastActivity") == double(createdMs + 1) / 1000.0);
        QVERIFY(number(*first, "cost") == 0.42);
        QCOMPARE(number(*first, "inputTokens"), 10.0);
        QCOMPARE(number(*first, "outputTokens"), 20.0);
        // After parsing, every character must be back. The next check looks at the raw line, where
        // ESC may appear only in escaped form.
        QCOMPARE(text(*first, "sessionID"), QStringLiteral("q\"b\\s\n\t\x1b\u2028é😀"));
        QVERIFY(!lines[0].contains('\x1b'));

        const auto second = StrictJson::parseObject(view(lines[1]));
        QVERIFY(second);
        // A NULL name in the database comes out as an empty string; text() would give its marker
        // for a JSON null. The logs differ, see entriesWithoutSessionAndExactCost().
        QCOMPARE(text(*second, "sessionID"), QString());
        // No last activity is written as 0, so a consumer must not take it for a time.
        QCOMPARE(number(*second, "lastActivity"), 0.0);
        // No stored cost and an empty key: the first built-in entry prices it.
        QCOMPARE(text(*second, "priceSource"), QStringLiteral("builtin"));
    }

    void entriesWithoutSessionAndExactCost()
    {
        FixtureHome fx;
        // Small, uneven token counts give a cost that has no short decimal form, which is what the
        // exact comparison at the end needs to mean anything.
        Record r7 = sonnet(7, 0);
        r7.out = 3;
        makeHome(fx, QStringLiteral("Logs"), {r7});
        const Run r = run({"--entries"}, fx.home());
        QCOMPARE(r.exitCode, 0);
        const auto o = StrictJson::parseObject(view(r.out));
        QVERIFY2(o, r.out.constData());
        // A log record without a session gives null, not an empty string, so the type is checked
        // directly.
        const auto *session = o->find("sessionID");
        QVERIFY(session && session->type == StrictJson::Value::Type::null);
        QCOMPARE(number(*o, "inputTokens"), 7.0);
        // The estimate's every bit survives the trip through the text.
        QVERIFY(number(*o, "cost") == ModelPricing::estimatedCost(7, 3, QStringLiteral("anthropic/claude-sonnet-4-6")));
    }

    // Without --budget the stored budget counts, by the store's load rule;
    // the settings file is only read.
    void storedBudget_data()
    {
        QTest::addColumn<QByteArray>("settingsFile");
        QTest::addColumn<QStringList>("extraArgs");
        QTest::addColumn<double>("budget");
        QTest::newRow("stored 10") << QByteArray("{\"dailyBudgetUSD\": 10}") << QStringList{} << 10.0;
        // A stored 0 doesn't mean "no limit" as --budget=0 does: it falls back to the default of
        // 20.
        QTest::newRow("stored 0 reads as 20") << QByteArray("{\"dailyBudgetUSD\": 0}") << QStringList{} << 20.0;
        QTest::newRow("stored text reads as 20") << QByteArray("{\"dailyBudgetUSD\": \"10\"}") << QStringList{} << 20.0;
        // The closing brace is missing, so nothing in the file counts, not even the number that
        // can be read.
        QTest::newRow("damaged file") << QByteArray("{\"dailyBudgetUSD\": 1") << QStringList{} << 20.0;
        QTest::newRow("--budget wins") << QByteArray("{\"dailyBudgetUSD\": 10}") << QStringList{"--budget", "50"} << 50.0;
    }
    void storedBudget()
    {
        QFETCH(QByteArray, settingsFile);
        QFETCH(QStringList, extraArgs);
        QFETCH(double, budget);
        FixtureHome fx;
        makeHome(fx, QStringLiteral("SQLite"), {sonnet(0, 8.4)});
        const QString dir = fx.home() + QStringLiteral("/.config/meterlark");
        QVERIFY(QDir().mkpath(dir));
        QFile file(dir + QStringLiteral("/settings.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settingsFile);
        // Closed before the snapshot, so that the file has its final size and time in it and a
        // later change can only come from the program.
        file.close();
        const QStringList before = snapshot(fx.home());

        const Run r = run(QStringList{"--print", "--json"} + extraArgs, fx.home());
        QCOMPARE(r.exitCode, 0);
        const auto o = StrictJson::parseObject(view(r.out));
        QVERIFY2(o, r.out.constData());
        QCOMPARE(number(*o, "dailyBudgetUSD"), budget);
        // Gives 0.84, 0.42 or 0.168 for the budgets 10, 20 and 50.
        QCOMPARE(number(*o, "percentUsed"), std::min(8.4 / budget, 1.0));
        QCOMPARE(snapshot(fx.home()), before);  // no autostart entry, no rewrite
    }

    // The one-shot modes only read: nothing in the home changes, no database
    // journal, no settings file, no cache.
    void writesNothing()
    {
        FixtureHome fx;
        // The database layout is the one to test here, since opening an SQLite database for
        // writing can leave a journal or other files beside it.
        makeHome(fx, QStringLiteral("SQLite"), {sonnet(10, 1.0)});
        const QStringList before = snapshot(fx.home());
        // Two empty listings would be equal and prove nothing, so the first must have found
        // something.
        QVERIFY(!before.isEmpty());
        QCOMPARE(run({"--print", "--json"}, fx.home()).exitCode, 0);
        QCOMPARE(run({"--print"}, fx.home()).exitCode, 0);
        QCOMPARE(run({"--entries"}, fx.home()).exitCode, 0);
        QCOMPARE(snapshot(fx.home()), before);
    }

    void helpListsEveryOption()
    {
        FixtureHome fx;
        const Run r = run({"--help"}, fx.home());
        QCOMPARE(r.exitCode, 0);
        // The options each description line starts with.
        std::set<QByteArray> described;
        for (const QByteArray &line : r.out.split('\n')) {
            // Description lines are recognised by their two blanks before the option. An option
            // that is mentioned only in running text doesn't count as described.
            if (!line.startsWith("  --"))
                continue;
            // Takes the leading words that start with two dashes and stops at the first other one:
            // from "  --a --b text --c" it takes --a and --b. The word must match exactly, so a
            // value has to be separated by a blank.
            for (const QByteArray &word : line.trimmed().split(' ')) {
                if (!word.startsWith("--"))
                    break;
                described.insert(word);
            }
        }
        for (const char *option : {"--settings", "--history-window", "--print", "--follow", "--format", "--json", "--budget", "--entries",
                                   "--prices", "--history", "--days", "--breakdown", "--by", "--help", "--version"})
            QVERIFY2(described.count(option), option);
    }

    // The desktop program without any display: one line naming the problem
    // and the one-shot mode, status 1, before Qt gets a chance to abort.
    void noDisplay_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("args");
        // Without any variable, not even HOME, the message must still appear; that is why
        // noDisplay() sets HOME for the other row only.
        QTest::newRow("empty environment") << QStringList{} << QStringList{};
        QTest::newRow("empty environment, --settings") << QStringList{} << QStringList{"--settings"};
        // Nothing listens: an X display number no server has, and a Wayland
        // socket name that is a plain file.
        QTest::newRow("servers gone") << QStringList{"DISPLAY=:4711", "WAYLAND_DISPLAY=wayland-0"} << QStringList{};
    }

    void noDisplay()
    {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, args);
        FixtureHome fx;
        const QString runtime = fx.home() + QStringLiteral("/runtime");
        QVERIFY(QDir().mkpath(runtime));
        QFile stale(runtime + QStringLiteral("/wayland-0"));
        // An empty regular file where the Wayland socket would be: the name exists, but nobody can
        // connect to it.
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();

        // Built by hand instead of through run(), which inherits the caller's environment and
        // would always set HOME and TZ.
        QProcessEnvironment env;  // empty: nothing inherited
        // Cuts at the first equals sign: "DISPLAY=:4711" gives the name DISPLAY and the value
        // ":4711", and a value could itself contain further equals signs.
        for (const QString &assignment : std::as_const(environment))
            env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
        if (!environment.isEmpty()) {
            env.insert(QStringLiteral("HOME"), fx.home());
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        }
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(METERLARK_BINARY), args);
        QVERIFY(p.waitForFinished(60000));
        // An abort inside Qt would count as a crash, so a normal exit shows that the program ended
        // by its own decision.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardOutput().isEmpty());
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.startsWith("meterlark: no display"), err.constData());
        QVERIFY2(err.contains("meterlark --print"), err.constData());
    }

    // --entries writes its records as it reads them, in many pieces for a
    // long history: still in bytewise file order, then line order; and a
    // reader that goes away ends the run with status 1, not a hang.
    void entriesOfALongHistory()
    {
        FixtureHome fx;
        const QByteArray day = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).left(10).toLatin1();
        // Counts on across the three logs, so each record's input tokens are its expected position
        // in the output: 1 to 1500 in the first log, 1501 to 3000 in the second, 3001 to 4500 in
        // the third.
        int n = 0;
        // Listed in the order expected of the output: bytewise, capital B comes before a, and a
        // before b. An order that ignores case would begin with a.log.
        for (const char *name : {"log/B.jsonl", "log/a.log", "log/b.jsonl"}) {
            QByteArray text;
            for (int i = 0; i < 1500; ++i)
                text += "{\"provider\":\"anthropic\",\"model\":\"claude-sonnet-4\",\"time\":\"" + day
                    + "T00:00:00Z\",\"input\":" + QByteArray::number(++n) + "}\n";
            // The last record of one log must not run together with the first of the next, and
            // must not be dropped for lack of a line feed.
            text.chop(1);  // each log's last line without its line feed
            fx.write(QString::fromLatin1(name), text);
        }
        const Run r = run({"--entries"}, fx.home());
        QCOMPARE(r.exitCode, 0);
        // 196608 bytes, or about 44 for each of the 4500 records. The check keeps the test honest:
        // if the output became shorter than that, it would no longer show writing in many pieces.
        QVERIFY(r.out.size() > 3 * 64 * 1024);
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), n + 1);
        for (int i = 0; i < n; ++i) {
            const auto o = StrictJson::parseObject(view(lines[i]));
            QVERIFY2(o, lines[i].constData());
            QCOMPARE(number(*o, "inputTokens"), double(i + 1));
        }

        // Every write to /dev/full fails as if the disk were full. However many pieces there are
        // to write, the message must come once.
        const Run full = run({"--entries"}, fx.home(), QStringLiteral("/dev/full"));
        QCOMPARE(full.exitCode, 1);
        QCOMPARE(full.err, QByteArray("meterlark: could not write the output\n"));
    }

    // The counterpart to the long history: output this short can stay in a buffer until the end,
    // so the failure may first show when it is flushed, and the status must still be 1.
    void outputThatCannotBeWritten()
    {
        FixtureHome fx;
        const Run r = run({"--print", "--json"}, fx.home(), QStringLiteral("/dev/full"));
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err.count('\n'), 1);
    }

    // --- The user's price file ---------------------------------------------

    // Each key against one price file: the file's entries and the built-in
    // table searched together, the file winning ties; each record has
    // 1,000,000 input and 1,000,000 output tokens, so its cost is the sum
    // of its two prices.
    void priceFileKeys_data()
    {
        QTest::addColumn<QByteArray>("provider");
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<double>("cost");
        QTest::addColumn<QString>("source");

        // 0.5 + 0.25 for a million tokens each way.
        QTest::newRow("exact, file only") << QByteArray("newco") << QByteArray("model-x") << 0.75 << "user";
        QTest::newRow("exact, file shadows table") << QByteArray("openai") << QByteArray("gpt-4o") << 3.0 << "user";
        // The file's openai/gpt-4o is a prefix of this key and would give 3.0, but an exact match
        // in the built-in table goes before any prefix.
        QTest::newRow("exact, table beats a file prefix") << QByteArray("openai") << QByteArray("gpt-4o-mini") << 0.75 << "builtin";
        // Two entries of the file are prefixes of the key; the longer, openai/gpt-4o-2024, wins
        // with 5 + 6.
        QTest::newRow("longest prefix in the file") << QByteArray("openai") << QByteArray("gpt-4o-2024-08-06") << 11.0 << "user";
        // The file's anthropic/claude also fits and would give 15, but the built-in entry is
        // longer. Length decides before the source does.
        QTest::newRow("longest prefix in the table") << QByteArray("anthropic") << QByteArray("claude-sonnet-4-6-20260101") << 18.0
                                                     << "builtin";
        QTest::newRow("prefix in the file only") << QByteArray("anthropic") << QByteArray("claude-9") << 15.0 << "user";
        // The other direction: the key newco/model is itself the beginning of the entry
        // newco/model-x.
        QTest::newRow("shortened name, file first") << QByteArray("newco") << QByteArray("model") << 0.75 << "user";
        QTest::newRow("table untouched") << QByteArray("google") << QByteArray("gemini-2.5-pro") << 11.25 << "builtin";
        // The default price, 3 + 15.
        QTest::newRow("nothing matches") << QByteArray("zz") << QByteArray("unknown") << 18.0 << "default";
    }

    void priceFileKeys()
    {
        QFETCH(QByteArray, provider);
        QFETCH(QByteArray, model);
        FixtureHome fx;
        writePriceFile(fx, kPriceFile);
        Record r{provider, model};
        // With a million of each, the cost is simply the sum of the two prices per million, so
        // each row's figure points to a single entry.
        r.in = r.out = 1000000;
        makeHome(fx, QStringLiteral("Logs"), {r});

        const Run run1 = run({"--entries"}, fx.home());
        QCOMPARE(run1.exitCode, 0);
        QCOMPARE(run1.err, QByteArray());
        const auto o = StrictJson::parseObject(view(run1.out));
        QVERIFY2(o, run1.out.constData());
        QTEST(number(*o, "cost"), "cost");
        QTEST(text(*o, "priceSource"), "source");
    }

    // Today's default-priced models: --print marks the figure, --print
    // --json names them, sorted and each once; priced records add nothing.
    void defaultPricedModels()
    {
        FixtureHome fx;
        writePriceFile(fx, kPriceFile);
        // a and c are the same model and must be listed once. b sorts first although it comes
        // second in the log, and priced has an entry in the file and must not be listed.
        Record a{"zz", "m"}, b{"aa", "x"}, c{"zz", "m"}, priced{"newco", "model-x"};
        a.in = b.in = c.in = priced.in = 1000;
        makeHome(fx, QStringLiteral("Logs"), {a, b, c, priced});
        const Run json = run({"--print", "--json"}, fx.home());
        QCOMPARE(json.exitCode, 0);
        // parseNested() hands the array back as its JSON text, so the comparison also fixes the
        // order and the absence of blanks.
        QCOMPARE(StrictJson::parseNested(view(json.out))->find("defaultPricedModels")->text, std::string("[\"aa/x\",\"zz/m\"]"));
        const Run line = run({"--print"}, fx.home());
        QVERIFY2(line.out.endsWith(" · estimated\n"), line.out.constData());
    }

    // One row per problem: one line on standard error naming the file (and
    // the entry), the rest of the file still used, exit status 0 and the
    // file left as it was.
    void damagedPriceFile_data()
    {
        QTest::addColumn<QByteArray>("models");  // inside {"models": {...}}; or the whole file, see kind
        QTest::addColumn<QString>("kind");       // "entry", "file" (bytes as given), "fifo", "directory", "loop", "unreadable"
        QTest::addColumn<QString>("message");    // after "meterlark: price file PATH: "

        // Accompanies the damage in nearly every row. In the "entry" rows it must go on working;
        // in the others it shows that a file is dropped as a whole.
        const QByteArray good = "\"newco/model-x\": {\"input\": 0.5, \"output\": 0.25}";
        QTest::newRow("entry not an object") << QByteArray("\"bad\": 3, " + good) << "entry" << "\"bad\": not an object; entry ignored";
        QTest::newRow("input missing") << QByteArray("\"bad\": {\"output\": 1}, " + good) << "entry" << "\"bad\": no \"input\" price; entry ignored";
        // Here the damaged entry comes after the good one, so the position of the damage makes no
        // difference.
        QTest::newRow("output missing") << QByteArray(good + ", \"bad\": {\"input\": 1}") << "entry" << "\"bad\": no \"output\" price; entry ignored";
        QTest::newRow("not a number") << QByteArray("\"bad\": {\"input\": \"1\", \"output\": 2}, " + good) << "entry"
                                      << "\"bad\": \"input\" is not a number; entry ignored";
        QTest::newRow("negative") << QByteArray("\"bad\": {\"input\": 1, \"output\": -2}, " + good) << "entry"
                                  << "\"bad\": \"output\" is negative; entry ignored";
        // 1e400 is valid JSON but beyond the range of a double, so the price can't be held as a
        // finite number.
        QTest::newRow("not finite") << QByteArray("\"bad\": {\"input\": 1e400, \"output\": 2}, " + good) << "entry"
                                    << "\"bad\": \"input\" is not finite; entry ignored";
        QTest::newRow("control characters in the key") << QByteArray("\"b\\u001b[2Jd\": 3, " + good) << "entry"
                                                       << "\"b\uFFFD[2Jd\": not an object; entry ignored";
        // One closing brace is missing at the end, after an entry that could be read.
        QTest::newRow("not JSON") << QByteArray("{\"models\": {" + good + "}") << "file" << "not valid JSON; file ignored";
        QTest::newRow("trailing comma") << QByteArray("{\"models\": {" + good + ",}}") << "file" << "not valid JSON; file ignored";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "file" << "not a JSON object; file ignored";
        QTest::newRow("no models object") << QByteArray("{\"model\": {" + good + "}}") << "file" << "no \"models\" object; file ignored";
        // Opening a FIFO for reading normally waits for a writer, and here there is none. A
        // program that didn't look at the kind of file first would hang until run() gives up.
        QTest::newRow("FIFO") << QByteArray() << "fifo" << "not a regular file; file ignored";
        QTest::newRow("directory") << QByteArray() << "directory" << "a directory, not a file; file ignored";
        // The text in parentheses is the system's own message for the error, as is "Permission
        // denied" below, so these rows expect English system messages.
        QTest::newRow("symbolic link loop") << QByteArray() << "loop"
                                            << "cannot be opened (Too many levels of symbolic links); file ignored";
        QTest::newRow("unreadable") << QByteArray("{\"models\": {" + good + "}}") << "unreadable"
                                    << "cannot be opened (Permission denied); file ignored";
    }

    void damagedPriceFile()
    {
        QFETCH(QByteArray, models);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        FixtureHome fx;
        const QString path = priceFilePath(fx);
        // Needed for the kinds that don't go through writePriceFile(), which makes the directory
        // itself.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (kind == u"entry")
            writePriceFile(fx, "{\"models\": {" + models + "}}");
        else if (kind == u"file" || kind == u"unreadable")
            writePriceFile(fx, models);
        else if (kind == u"fifo")
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        else if (kind == u"directory")
            QVERIFY(QDir().mkdir(path));
        else if (kind == u"loop")
            QVERIFY(QFile::link(path, path));
        // Last, because without permissions the file could no longer be written.
        if (kind == u"unreadable")
            QVERIFY(QFile::setPermissions(path, {}));
        // One model that only the price file knows and one that the built-in table knows too, to
        // see what the damage affects and what it leaves alone.
        Record mine{"newco", "model-x"}, table{"openai", "gpt-4o"};
        mine.in = mine.out = table.in = table.out = 1000000;
        makeHome(fx, QStringLiteral("Logs"), {mine, table});
        // Taken after the damage is in place, including the permissions, so that it describes
        // exactly what the program finds.
        const QStringList before = snapshot(fx.home());

        // As a user without special rights: root may read a file whatever its permissions, and the
        // "unreadable" row would find nothing wrong.
        const Run r = run({"--entries"}, fx.home(), {}, true);
        QCOMPARE(r.exitCode, 0);
        // The whole of standard error is compared, so a second message or an unescaped control
        // character would fail too.
        QCOMPARE(QString::fromUtf8(r.err), QStringLiteral("meterlark: price file %1: %2\n").arg(path, message));
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 3);
        const auto first = StrictJson::parseObject(view(lines[0]));
        const auto second = StrictJson::parseObject(view(lines[1]));
        QVERIFY(first && second);
        // The good entry still prices its model unless the whole file is out.
        const bool entryProblem = kind == u"entry";
        QCOMPARE(text(*first, "priceSource"), entryProblem ? QStringLiteral("user") : QStringLiteral("default"));
        // 0.5 + 0.25 from the entry, or the default 3 + 15 when the file is ignored.
        QCOMPARE(number(*first, "cost"), entryProblem ? 0.75 : 18.0);
        QCOMPARE(text(*second, "priceSource"), QStringLiteral("builtin"));
        // The built-in price, untouched by any of the damage.
        QCOMPARE(number(*second, "cost"), 12.5);
        QCOMPARE(snapshot(fx.home()), before);
    }

    // --prices: the effective table sorted by key with each row's source,
    // then the default; the file's problem on standard error only.
    void pricesCommand()
    {
        FixtureHome fx;
        // aaa/x has to sort before every built-in key, openai/gpt-4o replaces a built-in entry,
        // and the negative price makes "bad" drop out with a message.
        writePriceFile(fx, "{\"models\": {\"openai/gpt-4o\": {\"input\": 1, \"output\": 2}, \"aaa/x\": {\"input\": 0.075, \"output\": 0.3},\n"
    "                              \"bad\": {\"input\": -1, \"output\": 1}}}");
        const Run json = run({"--prices", "--format", "json"}, fx.home());
        QCOMPARE(json.exitCode, 0);
        QCOMPARE(json.err.count('\n'), 1);
        const auto o = StrictJson::parseNested(view(json.out));
        QVERIFY2(o, json.out.constData());
        QCOMPARE(keys(*o), (QStringList{"models", "default", "priceFile", "priceFileState"}));
        // The nested text is compared as it stands, which also fixes the order of the keys and the
        // short form of the numbers: 0.075 and 4, not 4.0.
        const std::string &models = o->find("models")->text;
        QVERIFY2(models.starts_with("[{\"key\":\"aaa/x\",\"input\":0.075,\"output\":0.3,\"source\":\"user\"},"
                                    "{\"key\":\"anthropic/claude-haiku-4-5\",\"input\":0.8,\"output\":4,\"source\":\"builtin\"},"),
                 models.c_str());
        QVERIFY(models.find("{\"key\":\"openai/gpt-4o\",\"input\":1,\"output\":2,\"source\":\"user\"}") != std::string::npos);
        // The built-in row with 2.5 must be gone: a key from the file replaces it instead of being
        // listed a second time.
        QCOMPARE(models.find("\"key\":\"openai/gpt-4o\",\"input\":2.5"), std::string::npos);
        QCOMPARE(models.find("\"key\":\"bad\""), std::string::npos);
        QCOMPARE(o->find("default")->text, std::string("{\"input\":3,\"output\":15}"));
        // The same problem as on standard error, but without the "entry ignored" that the message
        // there ends with.
        QCOMPARE(text(*o, "priceFileState"), QStringLiteral("\"bad\": \"input\" is negative"));

        const Run table = run({"--prices"}, fx.home());
        QCOMPARE(table.exitCode, 0);
        const QList<QByteArray> lines = table.out.split('\n');
        QVERIFY(lines[0].startsWith("KEY "));
        QVERIFY(lines[1].startsWith("aaa/x ") && lines[1].endsWith("0.075       0.3  user"));
        // Counted from the end: the last piece is the empty one after the final line feed, one
        // more line comes before it, and the default's row is the one above that.
        QVERIFY2(lines[lines.size() - 3].startsWith("(default) ") && lines[lines.size() - 3].endsWith("3        15  default"),
                 lines[lines.size() - 3].constData());
        QCOMPARE(run({"--prices", "--format", "xml"}, fx.home()).exitCode, 2);
        QCOMPARE(run({"--prices", "--print"}, fx.home()).exitCode, 2);
    }
};

// Runs the tests with a QCoreApplication, so the test program needs no display itself.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
