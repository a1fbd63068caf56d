// `meterlark --history`, run as a user runs it: the built program with a
// generated home directory, in a chosen time zone, every format parsed back.

#include "../datasource/FixtureHome.h"
#include "../support/ClockChange.h"
#include "../support/ProgramRun.h"

#include <StrictJson.h>

#include <QDateTime>
#include <QProcess>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>
#include <map>

namespace {

// One row as any of the formats wrote it.
struct Row {
    QString date;
    double cost = 0;
    qint64 input = 0, output = 0, records = 0;
    QString topModel;
    double share = 0;
};

std::string_view view(const QByteArray &b) { return {b.constData(), std::size_t(b.size())}; }

std::vector<Row> parseJson(const QByteArray &out)
{
    std::vector<Row> rows;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const auto o = StrictJson::parseObject(view(line));
        if (!o) {
            qWarning("not a JSON object: %s", line.constData());
            return {};
        }
        QStringList keys;
        for (const auto &m : o->members)
            keys.append(QString::fromStdString(m.first));
        if (keys != QStringList{"date", "costUSD", "inputTokens", "outputTokens", "records", "topModel", "budgetShare"}) {
            qWarning("unexpected keys: %s", qPrintable(keys.join(u',')));
            return {};
        }
        const auto num = [&](const char *k) { return o->find(k)->type == StrictJson::Value::Type::number ? o->find(k)->number : std::nan(""); };
        rows.push_back({QString::fromStdString(o->find("date")->text), num("costUSD"), qint64(num("inputTokens")), qint64(num("outputTokens")),
                        qint64(num("records")), QString::fromStdString(o->find("topModel")->text), num("budgetShare")});
    }
    return rows;
}

// RFC 4180 fields of one record (no line breaks inside fields here).
QStringList csvFields(const QString &line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields.append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.append(field);
    return fields;
}

std::vector<Row> parseCsv(const QByteArray &out)
{
    if (!out.endsWith("\r\n"))
        return {};
    QList<QByteArray> lines = out.split('\n');
    lines.removeLast();
    if (lines.isEmpty() || lines.takeFirst() != "date,costUSD,inputTokens,outputTokens,records,topModel,budgetShare\r")
        return {};
    std::vector<Row> rows;
    for (QByteArray line : lines) {
        if (!line.endsWith('\r'))
            return {};
        line.chop(1);
        const QStringList f = csvFields(QString::fromUtf8(line));
        if (f.size() != 7)
            return {};
        rows.push_back({f[0], f[1].toDouble(), f[2].toLongLong(), f[3].toLongLong(), f[4].toLongLong(), f[5], f[6].toDouble()});
    }
    return rows;
}

// The table: a header, one line per day, a total line; columns apart by
// runs of spaces, the figures right-aligned under their heading.
std::vector<Row> parseText(const QByteArray &out, Row *total)
{
    QStringList lines = QString::fromUtf8(out).split(u'\n');
    if (lines.size() < 3 || !lines.takeLast().isEmpty())
        return {};
    const QString header = lines.takeFirst();
    if (!header.startsWith(QStringLiteral("Date ")))
        return {};
    const qsizetype recordsEnd = header.indexOf(QStringLiteral("Records")) + 7;
    std::vector<Row> rows;
    for (const QString &line : lines) {
        const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
        if (f.size() < 5 || line.mid(recordsEnd - 1, 1) == u" ")  // records aligned right under the heading
            return {};
        Row r{f[0], f[1].mid(1).toDouble(), f[2].toLongLong(), f[3].toLongLong(), f[4].toLongLong()};
        if (f.size() > 6)
            r.topModel = f.mid(6).join(u' ');
        if (f[0] == u"Total") {
            *total = r;
            break;
        }
        rows.push_back(r);
    }
    return rows;
}

// A figure of the table (whole cents) shows this exact cost.
bool centsOf(double shown, double exact)
{
    return std::abs(shown - exact) <= 0.005 + 1e-9 * std::abs(exact);
}

// The rows of every format, checked to agree with each other on what each
// format shows; the JSON rows are returned.
std::vector<Row> historyInAllFormats(const QString &home, const QString &tz, const QStringList &extra)
{
    std::map<QString, std::vector<Row>> byFormat;
    Row total;
    for (const QString format : {QStringLiteral("json"), QStringLiteral("csv"), QStringLiteral("text")}) {
        const ProgramRun r = runProgram(QStringList{"--history", "--format", format} + extra, home, tz);
        if (r.exitCode != 0 || !r.err.isEmpty()) {
            qWarning("--format %s: exit %d, %s", qPrintable(format), r.exitCode, r.err.constData());
            return {};
        }
        byFormat[format] = format == u"json" ? parseJson(r.out) : format == u"csv" ? parseCsv(r.out) : parseText(r.out, &total);
        if (byFormat[format].empty()) {
            qWarning("--format %s could not be read back:\n%s", qPrintable(format), r.out.constData());
            return {};
        }
    }
    const std::vector<Row> &json = byFormat["json"];
    Row sum;
    for (std::size_t i = 0; i < json.size(); ++i) {
        for (const QString format : {QStringLiteral("csv"), QStringLiteral("text")}) {
            const auto &rows = byFormat[format];
            if (rows.size() != json.size() || rows[i].date != json[i].date || rows[i].input != json[i].input
                || rows[i].output != json[i].output || rows[i].records != json[i].records) {
                qWarning("%s disagrees with json at row %zu", qPrintable(format), i);
                return {};
            }
        }
        const Row &csv = byFormat["csv"][i];
        if (csv.cost != json[i].cost || csv.share != json[i].share) {
            qWarning("csv numbers are not the JSON numbers at row %zu", i);
            return {};
        }
        // The table shows whole cents.
        if (!centsOf(byFormat["text"][i].cost, json[i].cost)) {
            qWarning("the table's cost %.2f is not the JSON's %.17g at row %zu", byFormat["text"][i].cost, json[i].cost, i);
            return {};
        }
        sum.cost += json[i].cost;
        sum.input += json[i].input;
        sum.records += json[i].records;
    }
    if (!centsOf(total.cost, sum.cost) || total.input != sum.input || total.records != sum.records) {
        qWarning("the total line is not the sum of the days");
        return {};
    }
    return json;
}

QByteArray rfc3339(const QDateTime &utc) { return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1(); }

QByteArray logLine(const QByteArray &timestamp, qint64 input, const QByteArray &model = "claude-sonnet-4-6")
{
    return "{\"provider\":\"anthropic\",\"model\":\"" + model + "\",\"input_tokens\":" + QByteArray::number(input)
        + ",\"output_tokens\":1,\"timestamp\":\"" + timestamp + "\"}\n";
}

// A record of the day table: seconds from the start of the day of the clock
// change, and the day it must count on, counted from the day of the change.
struct Placed {
    qint64 fromDayStart;
    int day;
};

QByteArray sqlText(const QByteArray &s) { return "'" + QByteArray(s).replace("'", "''") + "'"; }

QByteArray session(const QByteArray &id, qint64 createdMs, qint64 updatedMs, double cost, const QByteArray &provider = "anthropic",
                   const QByteArray &model = "claude-sonnet-4-6")
{
    const QByteArray json = "{\"providerID\":\"" + provider + "\",\"id\":\"" + model + "\"}";
    return "INSERT INTO session VALUES(" + sqlText(id) + ", " + sqlText(json) + ", " + QByteArray::number(createdMs) + ", "
        + QByteArray::number(updatedMs) + ", 10, 1, " + QByteArray::number(cost, 'g', 17) + ", 'build', 'p');\n";
}

} // namespace

Q_DECLARE_METATYPE(QList<Placed>)
Q_DECLARE_METATYPE(QList<ZoneDay>)

class TestHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Local days at clock changes: 23- and 25-hour days, a day whose
    // midnight does not exist (it begins at 01:00), a midnight that occurs
    // twice, records on both sides of each midnight.
    void localDays_data()
    {
        // Each row names zones whose changes make the same kind of day on
        // other dates, and the test takes the first that suits today;
        // records are placed from the start of the day of the change.
        QTest::addColumn<QList<ZoneDay>>("zones");
        QTest::addColumn<bool>("forward");  // the clocks go forward
        QTest::addColumn<QList<Placed>>("records");
        const qint64 h = 3600;
        // Berlin changes at 01:00 UTC, Sydney at 16:00 UTC, both at 02:00
        // standard time: the day of spring has 23 hours and begins 2 h
        // before the change, the day of autumn 25 and begins 3 h before.
        QTest::newRow("23-hour day, Berlin") << QList<ZoneDay>{{"Europe/Berlin", 2 * h}, {"Australia/Sydney", 2 * h}} << true
                                             << QList<Placed>{{-1, -1}, {0, 0}, {23 * h - 1, 0}, {23 * h, 1}, {23 * h + 1800, 1}};
        QTest::newRow("25-hour day, Berlin")
            << QList<ZoneDay>{{"Europe/Berlin", 3 * h}, {"Australia/Sydney", 3 * h}} << false
            << QList<Placed>{{-1, -1}, {0, 0}, {24 * h + 1800, 0}, {25 * h - 1, 0}, {25 * h, 1}};
        // New York changes at 02:00 local both ways: its day of autumn
        // begins 2 h before the change (as London's, a week earlier).
        QTest::newRow("23-hour day, New York") << QList<ZoneDay>{{"America/New_York", 2 * h}, {"Australia/Sydney", 2 * h}} << true
                                               << QList<Placed>{{-1, -1}, {0, 0}, {23 * h - 1, 0}, {23 * h, 1}};
        QTest::newRow("25-hour day, New York")
            << QList<ZoneDay>{{"America/New_York", 2 * h}, {"Europe/London", 2 * h}, {"Australia/Sydney", 3 * h}} << false
            << QList<Placed>{{-1, -1}, {0, 0}, {24 * h + 1800, 0}, {25 * h - 1, 0}, {25 * h, 1}};
        // Santiago in September, Havana in March: clocks go from 24:00 to
        // 01:00, so the day's first moment is the change itself and the day
        // has 23 hours.
        QTest::newRow("no midnight, Santiago") << QList<ZoneDay>{{"America/Santiago", 0}, {"America/Havana", 0}} << true
                                               << QList<Placed>{{-1, -1}, {0, 0}, {23 * h - 1, 0}, {23 * h, 1}};
        // Havana, and the Azores a week earlier: clocks go from 01:00 back
        // to 00:00; the day begins at the first of its two midnights, an
        // hour before the change, and has 25 hours. (Sydney's 25-hour day
        // stands in on the few days neither suits.)
        QTest::newRow("two midnights, Havana")
            << QList<ZoneDay>{{"America/Havana", h}, {"Atlantic/Azores", h}, {"Australia/Sydney", 3 * h}} << false
            << QList<Placed>{{-1, -1}, {0, 0}, {h, 0}, {25 * h - 1, 0}, {25 * h, 1}};
    }

    void localDays()
    {
        QFETCH(QList<ZoneDay>, zones);
        QFETCH(bool, forward);
        QFETCH(QList<Placed>, records);
        // Two days back leaves the day after the change whole in the past;
        // the history reaches 366 days, from the day before the change.
        const auto change = usableClockChange(zones, forward, 2, 364);
        QVERIFY(change);
        const QString zone = change->zone;
        const QTimeZone tz(zone.toLatin1());
        const QDate changeDay = change->day;
        const QDate today = QDateTime::currentDateTimeUtc().toTimeZone(tz).date();
        const int days = change->daysBack + 2;  // from the day before the change

        FixtureHome fx;
        QByteArray lines;
        std::map<QDate, std::pair<qint64, qint64>> expected;  // records, input tokens
        qint64 input = 1;
        for (const Placed &p : records) {
            lines += logLine(rfc3339(change->dayStartUtc.addSecs(p.fromDayStart)), input);
            auto &[n, sum] = expected[changeDay.addDays(p.day)];
            ++n;
            sum += input;
            input *= 2;
        }
        fx.write(QStringLiteral("log/vantrel.jsonl"), lines);

        const std::vector<Row> rows = historyInAllFormats(fx.home(), zone, {"--days", QString::number(days), "--budget", "10"});
        QCOMPARE(rows.size(), std::size_t(days));
        for (int i = 0; i < days; ++i) {
            const Row &row = rows[std::size_t(i)];
            const QDate date = today.addDays(-i);  // newest first, every day
            QCOMPARE(row.date, date.toString(Qt::ISODate));
            const auto [n, sum] = expected.count(date) ? expected[date] : std::pair<qint64, qint64>{0, 0};
            QCOMPARE(row.records, n);
            QCOMPARE(row.input, sum);
            QCOMPARE(row.output, n);
            // 3 dollars per million input tokens, 15 per million output.
            QVERIFY2(std::abs(row.cost - (sum * 3.0 + n * 15.0) / 1e6) < 1e-12, qPrintable(row.date));
            QCOMPARE(row.share, row.cost / 10);
            QCOMPARE(row.topModel, n ? QStringLiteral("anthropic/claude-sonnet-4-6") : QString());
        }
    }

    // The database layout: the history's own query reads sessions beyond
    // today's 48 hours and 500 rows; today's figures keep their query.
    void databaseBeyondTodaysQuery()
    {
        FixtureHome fx;
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        const qint64 day = 86400000;
        QByteArray sql = FixtureHome::sessionTable();
        sql += "BEGIN;\n";
        for (int i = 0; i < 600; ++i)
            sql += session("s" + QByteArray::number(i), nowMs - 3600000 - i * 1000, nowMs - 3600000 - i * 1000, 0.01);
        sql += session("old", nowMs - 3 * day, nowMs - 3 * day, 7.0, "openai", "gpt-5");
        sql += session("long", nowMs - 3 * day, nowMs - 1800000, 2.0, "openai", "gpt-5");
        // Three days ago: more records of one model, more cost of another.
        sql += session("cheap1", nowMs - 3 * day, nowMs - 3 * day, 0.5);
        sql += session("cheap2", nowMs - 3 * day, nowMs - 3 * day, 0.5);
        sql += "COMMIT;\n";
        fx.sql(QStringLiteral("vantrel.db"), sql);
        const QString tz = middayZone();

        const std::vector<Row> rows = historyInAllFormats(fx.home(), tz, {"--days", "5", "--budget", "20"});
        QCOMPARE(rows.size(), std::size_t(5));
        QCOMPARE(rows[0].records, qint64(601));
        QVERIFY(std::abs(rows[0].cost - 8.0) < 1e-9);
        QCOMPARE(rows[0].topModel, QStringLiteral("anthropic/claude-sonnet-4-6"));  // 6 dollars against 2
        QCOMPARE(rows[3].records, qint64(3));
        QCOMPARE(rows[3].cost, 8.0);
        QCOMPARE(rows[3].topModel, QStringLiteral("openai/gpt-5"));
        QCOMPARE(rows[1].records + rows[2].records + rows[4].records, qint64(0));

        const ProgramRun today = runProgram({"--print", "--json"}, fx.home(), tz);
        QCOMPARE(today.exitCode, 0);
        const auto o = StrictJson::parseObject(view(today.out));
        QVERIFY(o);
        QVERIFY2(std::abs(o->find("costUSD")->number - 5.0) < 1e-9, today.out.constData());  // its newest 500
    }

    // Absurd costs still print as numbers; a record without a valid time
    // counts on the day it was read; texts a spreadsheet would run as a
    // formula are neutralised, and a text's quotes and commas survive.
    void badInput()
    {
        FixtureHome fx;
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        const qint64 day = 86400000;
        QByteArray sql = FixtureHome::sessionTable();
        sql += session("a", nowMs - 60000, nowMs - 60000, 1e300);
        sql += session("b", nowMs - 60000, nowMs - 60000, 1e300);
        sql += session("c", nowMs - day, nowMs - day, 1.7e308);
        sql += session("d", nowMs - day, nowMs - day, 1.7e308);
        sql += session("e", nowMs - 2 * day, nowMs - 2 * day, 5.0, "=HYPERLINK(\\\"x\\\")", "m,1");
        sql += session("f", nowMs - 2 * day, nowMs - 2 * day, 1.0, "-2+3", "m");
        fx.sql(QStringLiteral("vantrel.db"), sql);
        const QString tz = middayZone();

        for (const QString format : {QStringLiteral("text"), QStringLiteral("json"), QStringLiteral("csv")}) {
            const ProgramRun r = runProgram({"--history", "--days", "3", "--format", format, "--budget", "0.001"}, fx.home(), tz);
            QCOMPARE(r.exitCode, 0);
            const QByteArray lower = r.out.toLower();
            QVERIFY2(!lower.contains("inf") && !lower.contains("nan") && !lower.contains("null"), r.out.constData());
        }
        const std::vector<Row> rows = historyInAllFormats(fx.home(), tz, {"--days", "3", "--budget", "0.001"});
        QCOMPARE(rows.size(), std::size_t(3));
        QCOMPARE(rows[0].cost, 2e300);
        QCOMPARE(rows[1].cost, std::numeric_limits<double>::max());
        QCOMPARE(rows[1].share, std::numeric_limits<double>::max());

        const ProgramRun csv = runProgram({"--history", "--days", "3", "--format", "csv"}, fx.home(), tz);
        QVERIFY2(csv.out.contains(",\"'=HYPERLINK(\"\"x\"\")/m,1\","), csv.out.constData());
        QCOMPARE(parseCsv(csv.out)[2].topModel, QStringLiteral("'=HYPERLINK(\"x\")/m,1"));

        // An undated log record: on today's row, by the list's time of reading.
        FixtureHome logs;
        logs.write(QStringLiteral("log/vantrel.jsonl"), logLine("not a time", 1000) + logLine(rfc3339(QDateTime::currentDateTimeUtc().addDays(-1)), 1));
        const std::vector<Row> logRows = historyInAllFormats(logs.home(), tz, {"--days", "2"});
        QCOMPARE(logRows.size(), std::size_t(2));
        QCOMPARE(logRows[0].input, qint64(1000));
        QCOMPARE(logRows[1].input, qint64(1));
    }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("default 30 days") << QStringList{"--history"} << 0;
        QTest::newRow("366 days") << QStringList{"--history", "--days=366"} << 0;
        QTest::newRow("1 day, csv") << QStringList{"--history", "--days", "1", "--format=csv"} << 0;
        QTest::newRow("0 days") << QStringList{"--history", "--days", "0"} << 2;
        QTest::newRow("367 days") << QStringList{"--history", "--days", "367"} << 2;
        QTest::newRow("x days") << QStringList{"--history", "--days", "x"} << 2;
        QTest::newRow("days missing") << QStringList{"--history", "--days"} << 2;
        QTest::newRow("days without history") << QStringList{"--days", "3"} << 2;
        QTest::newRow("unknown format") << QStringList{"--history", "--format", "xml"} << 2;
        QTest::newRow("with print") << QStringList{"--history", "--print"} << 2;
        QTest::newRow("bad budget") << QStringList{"--history", "--budget", "inf"} << 2;
    }

    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        FixtureHome fx;
        const ProgramRun r = runProgram(args, fx.home(), QStringLiteral("UTC0"));
        QCOMPARE(r.exitCode, exitCode);
        if (exitCode != 0) {
            QVERIFY(r.out.isEmpty());
            QCOMPARE(r.err.count('\n'), 1);
            QVERIFY2(r.err.startsWith("meterlark: "), r.err.constData());
            return;
        }
        QVERIFY(r.err.isEmpty());
        const int days = args.contains("--days=366") ? 366 : args.contains("1") ? 1 : 30;
        // Empty days are rows too: a header and a total, or a CSV header.
        QCOMPARE(r.out.count('\n'), args.contains("--format=csv") ? days + 1 : days + 2);
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
