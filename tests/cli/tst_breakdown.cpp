// `meterlark --breakdown`, run as a user runs it: the built program with a
// generated home of each layout, in a chosen time zone, every format parsed
// back.

#include "../datasource/FixtureHome.h"
#include "../support/ClockChange.h"
#include "../support/ProgramRun.h"

#include <StrictJson.h>

#include <QDateTime>
#include <QProcess>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <optional>

namespace {

// One usage record; its cost is its input tokens at $1 per million, which
// the database stores and the price file gives the other layouts.
struct Record {
    // Must hold exactly one slash: makeHome() splits it there, taking the first piece as provider
    // and the second as model. A model other than a/m1 and b/m2 also needs an entry in
    // makeHome()'s price file, or the file layouts would not price it at $1 per million.
    QByteArray model;  // "provider/model"
    QByteArray session;  // empty: none
    QByteArray project;  // empty: none (the database's NULL)
    qint64 in = 0;
    qint64 lastMs = 0;  // since 1970
};

// An SQL string literal: a quote inside it is doubled, so it's becomes 'it''s'. The inner copy is
// needed because replace() changes the array it is called on, and s is const.
QByteArray sqlText(const QByteArray &s) { return "'" + QByteArray(s).replace("'", "''") + "'"; }
QByteArray jsonText(const QByteArray &s)
{
    // Backslashes go first. Done after the quotes, the step would double the backslashes just
    // added, and a"b would come out as a\\"b, which ends the string early. ESC is the one control
    // character the records here use, so no other is escaped.
    QByteArray out = s;
    out.replace("\\", "\\\\").replace("\"", "\\\"").replace("\x1b", "\\u001b");
    return '"' + out + '"';
}
// Message files carry whole seconds, logs fractions too.
QByteArray rfc3339(qint64 ms, bool fraction)
{
    // The Z in the pattern is plain text and not a conversion, so the time must already be UTC
    // here. Without the fraction the milliseconds are cut off, not rounded: 1500 ms gives
    // 00:00:01Z, with it 00:00:01.500Z.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(fraction ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ") : QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))
        .toLatin1();
}

// Writes the price file first and then the records in one of the three layouts. It must return
// void, because QVERIFY leaves a function with a plain return; a failure here is recorded, but the
// calling test carries on.
void makeHome(const FixtureHome &fx, const QString &layout, const QList<Record> &records)
{
    // With output free and input at $1 per million, a record's cost is its input tokens divided by
    // a million: 4000 tokens cost $0.004. splits() checks every row against this rule, so other
    // prices here would need another rule there.
    const QByteArray prices = "{\"models\": {\"a/m1\": {\"input\": 1, \"output\": 0}, \"b/m2\": {\"input\": 1, \"output\": 0}}}";
    QVERIFY(QDir().mkpath(fx.home() + QStringLiteral("/.config/meterlark")));
    QFile f(fx.home() + QStringLiteral("/.config/meterlark/prices.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(prices);
    f.close();

    if (layout == u"SQLite") {
        QByteArray sql = FixtureHome::sessionTable();
        for (const Record &r : records) {
            const QList<QByteArray> pm = r.model.split('/');
            const QByteArray model = "{\"providerID\":\"" + pm[0] + "\",\"id\":\"" + pm[1] + "\"}";
            // The values go by position, so their order must follow the columns of
            // FixtureHome::sessionTable(). The session starts one second before its last activity.
            // The cost is written with 17 significant digits, enough for a double to be read back
            // unchanged.
            sql += "INSERT INTO session VALUES(" + (r.session.isEmpty() ? QByteArray("NULL") : sqlText(r.session)) + ", "
                + sqlText(model) + ", " + QByteArray::number(r.lastMs - 1000) + ", " + QByteArray::number(r.lastMs) + ", "
                + QByteArray::number(r.in) + ", 0, " + QByteArray::number(double(r.in) / 1e6, 'g', 17) + ", 'build', "
                + (r.project.isEmpty() ? QByteArray("NULL") : sqlText(r.project)) + ");\n";
        }
        fx.sql(QStringLiteral("vantrel.db"), sql);
        return;
    }
    // Both file layouts share the record's JSON text and differ in where it goes: a message file
    // of its own, or one line of a log that is written once, after the loop.
    QByteArray lines;
    int i = 0;
    for (const Record &r : records) {
        const QList<QByteArray> pm = r.model.split('/');
        // No project is written here, whatever the record says. That is why splits_data() expects
        // a single "(none)" row for a split by project on these two layouts.
        QByteArray line = "{\"provider\":\"" + pm[0] + "\",\"model\":\"" + pm[1] + "\",\"input_tokens\":" + QByteArray::number(r.in)
            + ",\"output_tokens\":0,\"timestamp\":\"" + rfc3339(r.lastMs, layout == u"Logs") + "\"";
        // A missing session is a missing field, not an empty string.
        if (!r.session.isEmpty())
            line += ",\"session_id\":" + jsonText(r.session);
        line += "}";
        // All message files share one directory, so the different sessions that splits() expects
        // can come only from session_id inside the files.
        if (layout == u"JSON")
            fx.write(QStringLiteral("storage/message/ses_x/msg_%1.json").arg(i++), line);
        else
            lines += line + '\n';
    }
    if (layout == u"Logs")
        fx.write(QStringLiteral("log/vantrel.jsonl"), lines);
}

struct Row {
    QString key;
    double cost = 0;
    qint64 in = 0, out = 0, records = 0;
    double share = 0;
    // Compares the doubles bit for value, without a tolerance. breakdown() relies on it: cost and
    // share must be printed with enough digits in both JSON and CSV to read back as the same
    // number.
    friend bool operator==(const Row &, const Row &) = default;
};

// The view borrows the bytes of b and copies nothing, so b must outlive it.
std::string_view view(const QByteArray &b) { return {b.constData(), std::size_t(b.size())}; }

// One object per line. Empty output gives an empty list, not a failure; nullopt means that a line
// is not strict JSON or has other keys than expected.
std::optional<std::vector<Row>> parseJson(const QByteArray &out)
{
    std::vector<Row> rows;
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const auto o = StrictJson::parseObject(view(line));
        if (!o)
            return std::nullopt;
        QStringList keys;
        for (const auto &m : o->members)
            keys.append(QString::fromStdString(m.first));
        // The comparison covers the order of the keys as well as their names. It also guards the
        // code below, which dereferences what find() returns for these names without a check.
        if (keys != QStringList{"key", "costUSD", "inputTokens", "outputTokens", "records", "share"})
            return std::nullopt;
        const auto num = [&](const char *k) { return o->find(k)->number; };
        rows.push_back({QString::fromStdString(o->find("key")->text), num("costUSD"), qint64(num("inputTokens")),
                        qint64(num("outputTokens")), qint64(num("records")), num("share")});
    }
    return rows;
}

// RFC 4180 fields of one record (no line breaks inside fields here).
QStringList csvFields(const QString &line)
{
    // Starting with one empty field means that n commas outside quotes give n + 1 fields: an empty
    // line has one field, and "a," has two, the second empty.
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // A doubled quote must be tested before a single one, or it would close and reopen the
        // field and be lost. For "a""b",1 the first quote opens, the pair adds one quote and skips
        // a character, the next closes, and the comma splits: a"b and 1.
        if (quoted && c == u'"' && i + 1 < line.size() && line[i + 1] == u'"')
            fields.last() += line[++i];
        else if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u',')
            fields.append(QString());
        else
            fields.last() += c;
    }
    return fields;
}

std::optional<std::vector<Row>> parseCsv(const QByteArray &out)
{
    QList<QByteArray> lines = out.split('\n');
    // The order of the tests matters. Output that ends in a line feed leaves an empty last piece,
    // which is taken off first; only then does isEmpty() protect takeFirst(). Empty output splits
    // into one empty piece, so it stops at isEmpty() and counts as unreadable for lack of a
    // header.
    if (lines.takeLast() != "" || lines.isEmpty() || lines.takeFirst() != "key,costUSD,inputTokens,outputTokens,records,share\r")
        return std::nullopt;
    std::vector<Row> rows;
    // A copy of each line, because chop() below shortens it. Each record must end in CR LF;
    // split() took the LF and the CR is checked here.
    for (QByteArray line : lines) {
        if (!line.endsWith('\r'))
            return std::nullopt;
        line.chop(1);
        // The quote that the program puts before a formula is not removed, so such a key would
        // differ from the JSON one. Keys given to breakdown() must not need that guard;
        // agentTextIsGuarded() looks at the CSV bytes instead.
        const QStringList f = csvFields(QString::fromUtf8(line));
        if (f.size() != 6)
            return std::nullopt;
        rows.push_back({f[0], f[1].toDouble(), f[2].toLongLong(), f[3].toLongLong(), f[4].toLongLong(), f[5].toDouble()});
    }
    return rows;
}

// The keys and input tokens of the table's rows, its total line last.
std::optional<QStringList> parseText(const QByteArray &out)
{
    QStringList lines = QString::fromUtf8(out).split(u'\n');
    // The least that can be read is a header, the total and the empty piece after the last line
    // feed, hence 3. takeLast() runs only when the size is sufficient.
    if (lines.size() < 3 || !lines.takeLast().isEmpty())
        return std::nullopt;
    lines.removeFirst();  // the header
    QStringList rows;
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("Budget: ")))
            continue;
        // The columns are cut at runs of blanks, so a key with a blank in it would shift them. The
        // first field is the key and the third the input tokens: a row for a/m1 with 7000 tokens
        // becomes "a/m1 7000".
        const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
        if (f.size() < 5)
            return std::nullopt;
        rows.append(f[0] + u' ' + f[2]);
    }
    return rows;
}

// The breakdown in all three formats, checked to agree; the JSON rows.
std::vector<Row> breakdown(const QString &home, const QString &tz, const QStringList &extra)
{
    // Runs the program once per format and compares after the loop. Any failure prints a warning
    // and returns an empty list, so a caller must expect at least one row to notice it.
    std::vector<Row> json, csv;
    QStringList text;
    for (const QString format : {QStringLiteral("json"), QStringLiteral("csv"), QStringLiteral("text")}) {
        const ProgramRun r = runProgram(QStringList{"--breakdown", "--format", format} + extra, home, tz);
        if (r.exitCode != 0 || !r.err.isEmpty()) {
            qWarning("--format %s: exit %d, %s", qPrintable(format), r.exitCode, r.err.constData());
            return {};
        }
        // At most one of the two results is set, the one that belongs to the format. With neither
        // set, the output could not be parsed.
        const auto parsed = format == u"json" ? parseJson(r.out) : format == u"csv" ? parseCsv(r.out) : std::nullopt;
        const auto table = format == u"text" ? parseText(r.out) : std::nullopt;
        if (!parsed && !table) {
            qWarning("--format %s could not be read back:\n%s", qPrintable(format), r.out.constData());
            return {};
        }
        if (table)
            text = *table;
        else
            (format == u"json" ? json : csv) = *parsed;
    }
    // The table is predicted from the JSON rows, in their order, with the total summed here: 7000
    // and 4000 give "a/m1 7000", "b/m2 4000" and "Total 11000". CSV is held to every field of the
    // JSON rows, the table only to key and input.
    QStringList expected;
    qint64 total = 0;
    for (const Row &r : json) {
        expected.append(r.key + u' ' + QString::number(r.in));
        total += r.in;
    }
    expected.append(QStringLiteral("Total ") + QString::number(total));
    if (csv != json || text != expected) {
        qWarning("the formats disagree:\n%s\n%s", qPrintable(text.join(u'|')), qPrintable(expected.join(u'|')));
        return {};
    }
    return json;
}

} // namespace

Q_DECLARE_METATYPE(QList<Record>)

Q_DECLARE_METATYPE(QList<ZoneDay>)

class TestBreakdown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each split on each layout: costliest first, equal costs by key, a
    // record without a session or project under "(none)", yesterday's
    // record only in a period of two days. rows: "key records input".
    void splits_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("by");
        QTest::addColumn<QStringList>("today");
        QTest::addColumn<QStringList>("twoDays");

        for (const QString layout : {QStringLiteral("SQLite"), QStringLiteral("JSON"), QStringLiteral("Logs")}) {
            const QByteArray name = layout.toLatin1();
            // The sums come from the records in splits(): a/m1 has 4000 + 3000 today and b/m2 3000
            // + 1000. The second day adds yesterday's 100000 to a/m1.
            QTest::newRow(name + ", model") << layout << "model" << QStringList{"a/m1 2 7000", "b/m2 2 4000"}
                                            << QStringList{"a/m1 3 107000", "b/m2 2 4000"};
            // s2 and s3 cost the same, so their order shows the tie being settled by key. "(none)"
            // stands last because it is the cheapest, not because it has no name.
            QTest::newRow(name + ", session")
                << layout << "session" << QStringList{"s1 1 4000", "s2 1 3000", "s3 1 3000", "(none) 1 1000"}
                << QStringList{"old 1 100000", "s1 1 4000", "s2 1 3000", "s3 1 3000", "(none) 1 1000"};
            // Yesterday's record belongs to p2, which therefore overtakes p1 in the longer period:
            // 3000 + 100000 against 7000. In the file layouts all records fall together, 4 with
            // 11000 tokens or 5 with 111000.
            if (layout == u"SQLite")
                QTest::newRow(name + ", project") << layout << "project" << QStringList{"p1 2 7000", "p2 1 3000", "(none) 1 1000"}
                                                  << QStringList{"p2 2 103000", "p1 2 7000", "(none) 1 1000"};
            else
                QTest::newRow(name + ", project") << layout << "project" << QStringList{"(none) 4 11000"}
                                                  << QStringList{"(none) 5 111000"};
        }
    }
    void splits()
    {
        QFETCH(QString, layout);
        QFETCH(QString, by);
        QFETCH(QStringList, today);
        QFETCH(QStringList, twoDays);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        FixtureHome fx;
        makeHome(fx, layout,
                 {{"a/m1", "s1", "p1", 4000, now - 600000},
                  {"b/m2", "s2", "p1", 3000, now - 500000},
                  {"a/m1", "s3", "p2", 3000, now - 400000},
                  {"b/m2", "", "", 1000, now - 300000},
                  {"a/m1", "old", "p2", 100000, now - 13 * 3600000}});
        // The zone has to put the records of the last ten minutes on today's date and the one from
        // 13 hours ago on yesterday's, at whatever hour the test runs.
        const QString tz = middayZone();
        for (const auto &[days, expected] : {std::pair{1, today}, std::pair{2, twoDays}}) {
            const std::vector<Row> rows = breakdown(fx.home(), tz, {"--by", by, "--days", QString::number(days)});
            QStringList got;
            double shares = 0;
            for (const Row &r : rows) {
                got.append(QStringLiteral("%1 %2 %3").arg(r.key).arg(r.records).arg(r.in));
                QVERIFY2(std::abs(r.cost - r.in / 1e6) < 1e-12, qPrintable(r.key));
                shares += r.share;
            }
            QCOMPARE(got, expected);
            // The shares must add up to 1 for each period by itself, so they are parts of the
            // period's total. The tolerance is for the rounding of the divisions and the sum.
            QVERIFY(std::abs(shares - 1.0) < 1e-12);
        }
    }

    // Keys are the agent's text: a spreadsheet formula is put behind a
    // quote, quotes and commas survive, a control character never reaches
    // the output.
    void agentTextIsGuarded()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        FixtureHome fx;
        // Falling token counts fix the order of the rows, so the formula is at the front and the
        // escape sequence at the back of the JSON rows below.
        makeHome(fx, QStringLiteral("Logs"),
                 {{"a/m1", "=HYPERLINK(\"x\"),1", "", 3000, now - 60000},
                  {"a/m1", "-2+3", "", 2000, now - 60000},
                  {"a/m1", "esc\x1b[2J", "", 1000, now - 60000}});
        const QString tz = middayZone();
        const ProgramRun csv = runProgram({"--breakdown", "--by", "session", "--format", "csv"}, fx.home(), tz);
        QCOMPARE(csv.exitCode, 0);
        // The leading line break ties the match to the start of a record. The guarding quote has
        // to be inside the CSV quotes, and the quotes of the key are doubled.
        QVERIFY2(csv.out.contains("\r\n\"'=HYPERLINK(\"\"x\"\"),1\","), csv.out.constData());
        QVERIFY2(csv.out.contains("\r\n\"'-2+3\","), csv.out.constData());
        const auto rows = parseJson(runProgram({"--breakdown", "--by", "session", "--format", "json"}, fx.home(), tz).out);
        QVERIFY(rows);
        QCOMPARE(rows->size(), std::size_t(3));
        QCOMPARE(rows->front().key, QStringLiteral("=HYPERLINK(\"x\"),1"));  // JSON keeps the text as it is
        QCOMPARE(rows->back().key, QStringLiteral("esc\x1b[2J"));             // escaped on its line
        for (const QString format : {QStringLiteral("text"), QStringLiteral("csv"), QStringLiteral("json")}) {
            const ProgramRun r = runProgram({"--breakdown", "--by", "session", "--format", format}, fx.home(), tz);
            QVERIFY2(!r.out.contains('\x1b'), qPrintable(format));
        }
    }

    // --days counts local days: across a change of the clocks the period
    // begins at the first moment of the day of the change, not 24 hours
    // per day back.
    void daysAcrossAClockChange_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QList<ZoneDay>>("zones");
        // Berlin and Sydney change at 02:00 standard time: 2 hours after
        // midnight in spring, 3 in autumn; Sydney's changes stand in for
        // Berlin's in the days just after Berlin's.
        const qint64 h = 3600;
        QTest::newRow("23-hour day") << true << QList<ZoneDay>{{"Europe/Berlin", 2 * h}, {"Australia/Sydney", 2 * h}};
        // The clocks go back at 02:00 standard time, which is 03:00 on the summer clock still in
        // force, so 3 hours have passed since midnight.
        QTest::newRow("25-hour day") << false << QList<ZoneDay>{{"Europe/Berlin", 3 * h}, {"Australia/Sydney", 3 * h}};
    }
    void daysAcrossAClockChange()
    {
        QFETCH(bool, forward);
        QFETCH(QList<ZoneDay>, zones);
        const auto change = usableClockChange(zones, forward, 1, 365);
        QVERIFY(change);
        // The two records are one second apart on either side of midnight, and the one at the
        // first moment itself must count. Going back 24 hours per day would miss by an hour: after
        // a 23-hour day it would start too early and take in "before", after a 25-hour day too
        // late and lose "first".
        const qint64 dayStart = change->dayStartUtc.toMSecsSinceEpoch();
        FixtureHome fx;
        makeHome(fx, QStringLiteral("Logs"),
                 {{"a/m1", "before", "", 1000, dayStart - 1000}, {"a/m1", "first", "", 2000, dayStart}});
        // Today is itself one of the days, so a change 3 days back needs --days 4. The sum has to
        // stay within the 366 that the option accepts.
        const std::vector<Row> rows = breakdown(fx.home(), change->zone,
                                                {"--by", "session", "--days", QString::number(change->daysBack + 1)});
        // QCOMPARE returns on a mismatch, which keeps rows[0] from being read when breakdown() has
        // failed and returned nothing.
        QCOMPARE(rows.size(), std::size_t(1));
        QCOMPARE(rows[0].key, QStringLiteral("first"));
    }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("defaults") << QStringList{"--breakdown"} << 0;
        // 366 is the largest period accepted; the row with 367 below is the other side of that
        // limit.
        QTest::newRow("every option") << QStringList{"--breakdown", "--by=project", "--days=366", "--format=csv", "--budget", "0"} << 0;
        QTest::newRow("--days with --breakdown is not the history's") << QStringList{"--days", "3", "--breakdown"} << 0;
        QTest::newRow("unknown --by") << QStringList{"--breakdown", "--by", "agent"} << 2;
        QTest::newRow("--by missing") << QStringList{"--breakdown", "--by"} << 2;
        QTest::newRow("--by without --breakdown") << QStringList{"--by", "model"} << 2;
        QTest::newRow("0 days") << QStringList{"--breakdown", "--days", "0"} << 2;
        QTest::newRow("367 days") << QStringList{"--breakdown", "--days", "367"} << 2;
        QTest::newRow("1.5 days") << QStringList{"--breakdown", "--days", "1.5"} << 2;
        QTest::newRow("days missing") << QStringList{"--breakdown", "--days"} << 2;
        // A format that --print accepts is still refused here: each command has its own set.
        QTest::newRow("unknown format") << QStringList{"--breakdown", "--format", "waybar"} << 2;
        QTest::newRow("with --history") << QStringList{"--breakdown", "--history"} << 2;
        QTest::newRow("with --print") << QStringList{"--print", "--breakdown"} << 2;
    }
    void arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        FixtureHome fx;
        // No records are written, so the rows with status 0 also show that a home without usage is
        // not an error.
        const ProgramRun r = runProgram(args, fx.home(), QStringLiteral("UTC0"));
        QCOMPARE(r.exitCode, exitCode);
        if (exitCode == 0) {
            QVERIFY(r.err.isEmpty());
            return;
        }
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY2(r.err.startsWith("meterlark: "), r.err.constData());
    }
};

// Runs the tests with a QCoreApplication, so they need no display. The .moc file has to be
// included after the class, because a class with Q_OBJECT in a .cpp file has no header for moc's
// output to belong to.
QTEST_GUILESS_MAIN(TestBreakdown)
#include "tst_breakdown.moc"
