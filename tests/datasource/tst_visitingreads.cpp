// The data source's visiting reads, which the one-shot commands fold as they
// go: the same records in the same order as a fetch, whatever the piece size
// cuts, while files vanish under them, and stopping when told to.

#include "EntryCopies.h"
#include "FixtureHome.h"

#include <VantrelDataSource.h>

#include <QTest>

#include <functional>
#include <utility>
#include <vector>

namespace {

// A fixed clock, so that what the readers date "now" is known.
constexpr Instant kNow = 1765700000.0;

VantrelDataSource sourceFor(const FixtureHome &fx, std::size_t pieceBytes = std::size_t(8) << 20)
{
    return VantrelDataSource(
        VantrelDataSource::Config{.home = fx.home(), .clock = [] { return kNow; }, .logPieceBytes = pieceBytes});
}

QByteArray logLine(int n, const char *time = "2025-12-14T08:00:00Z")
{
    return QByteArray(R"({"provider":"anthropic","model":"claude-sonnet-4","time":")") + time + R"(","input":)"
        + QByteArray::number(n) + R"(,"output":1})";
}

QByteArray message(int n)
{
    return QByteArray(R"({"provider":"openai","model":"gpt-4o","timestamp":"2025-12-14T08:00:00Z","input_tokens":)")
        + QByteArray::number(n) + "}";
}

// Logs whose names sort differently bytewise than by locale or case, lines
// cut in every way a reader meets: CRLF, blank and damaged lines, an undated
// line, a last line without its line feed, and a line longer than small
// pieces.
void writeLogs(const FixtureHome &fx)
{
    fx.write(QStringLiteral("log/b.jsonl"), logLine(1) + "\n" + logLine(2) + "\r\n\n{broken\n" + logLine(3, "not a time")
                                               + "\n" + logLine(4));
    fx.write(QStringLiteral("log/a.log"), logLine(5) + "\n" + QByteArray(300, ' ') + logLine(6) + "\n");
    fx.write(QStringLiteral("log/B.jsonl"), logLine(7));
    fx.write(QStringLiteral("log/a.b.jsonl"), "\n\n" + logLine(8) + "\n");
    fx.write(QStringLiteral("log/c.txt"), logLine(9) + "\n");
    fx.write(QStringLiteral("log/.hidden.jsonl"), logLine(10) + "\n");
    fx.write(QStringLiteral("log/empty.jsonl"), QByteArray());
}

// Folders and files whose bytewise order differs from their numeric order.
void writeMessages(const FixtureHome &fx)
{
    int n = 0;
    for (const char *folder : {"ses_b", "ses_a", "SES", "ses_a.1"}) {
        for (const char *file : {"10.json", "9.json", "1.json"})
            fx.write(QStringLiteral("storage/message/%1/%2").arg(QLatin1String(folder), QLatin1String(file)), message(++n));
        fx.write(QStringLiteral("storage/message/%1/notes.txt").arg(QLatin1String(folder)), message(100));
    }
    fx.write(QStringLiteral("storage/message/ses_a/broken.json"), "{");
    fx.write(QStringLiteral("storage/message/ses_a/undated.json"), R"({"provider":"p","model":"m","input_tokens":5})");
}

// More rows than one pipe read of the tool's output holds.
void writeDatabase(const FixtureHome &fx, int rows)
{
    QByteArray sql = FixtureHome::sessionTable() + "BEGIN;\n";
    const qint64 nowMs = qint64(kNow * 1000);
    for (int i = 0; i < rows; ++i) {
        const qint64 created = nowMs - qint64(i) * 60000;
        sql += "INSERT INTO session VALUES('ses_" + QByteArray::number(i)
            + R"(', '{"providerID":"anthropic","id":"claude-sonnet-4"}', )" + QByteArray::number(created) + ", "
            + QByteArray::number(created + 1000) + ", " + QByteArray::number(i) + ", 2, " + (i % 2 ? "0.5" : "NULL")
            + ", 'build', '" + QByteArray(200, 'p') + "');\n";
    }
    fx.sql(QStringLiteral("vantrel.db"), sql + "COMMIT;\n");
}

// The fixture of one layout ("logs", "json" or "db"; rows: the database's).
void writeLayout(const FixtureHome &fx, const QString &layout, int rows)
{
    if (layout == u"logs")
        writeLogs(fx);
    else if (layout == u"json")
        writeMessages(fx);
    else
        writeDatabase(fx, rows);
}

std::vector<VantrelEntry> visited(VantrelDataSource &source, const std::function<bool(const VantrelEntry &)> &also = {})
{
    std::vector<VantrelEntry> entries;
    const bool whole = source.visitEntries([&](const VantrelEntry &e) {
        entries.push_back(e);
        return also ? also(e) : true;
    });
    if (!also)
        [&] { QVERIFY(whole); }();
    return entries;
}

} // namespace

class TestVisitingReads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sameAsFetch_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("pieceBytes");
        QTest::newRow("logs, one piece") << "logs" << (8 << 20);
        QTest::newRow("logs, pieces cut lines") << "logs" << 7;
        QTest::newRow("logs, one byte at a time") << "logs" << 1;
        QTest::newRow("message files") << "json" << (8 << 20);
        QTest::newRow("database") << "db" << (8 << 20);
    }

    void sameAsFetch()
    {
        QFETCH(QString, layout);
        QFETCH(int, pieceBytes);
        FixtureHome fx;
        writeLayout(fx, layout, 600);

        VantrelDataSource fetching = sourceFor(fx);
        const std::vector<VantrelEntry> expected = entriesOf(fetching.fetchEntryList());
        QVERIFY(expected.size() >= 8);
        VantrelDataSource source = sourceFor(fx, std::size_t(pieceBytes));
        QCOMPARE(visited(source), expected);
        QCOMPARE(source.status(), fetching.status());

        // The history reads the same, and for the database its own query.
        const Instant from = kNow - 30 * 86400;
        const std::vector<VantrelEntry> history = entriesOf(fetching.fetchHistoryList(from));
        std::vector<VantrelEntry> visitedHistory;
        QVERIFY(source.visitHistory(from, [&](const VantrelEntry &e) {
            visitedHistory.push_back(e);
            return true;
        }));
        QCOMPARE(visitedHistory, history);
        if (layout == u"db")
            QCOMPARE(history.size(), std::size_t(600));  // beyond the 48-hour query's 500
    }

    // A visitor that says stop gets nothing more, and the read ends at once
    // (the database's tool too: the test would hang on it otherwise).
    void stops_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("logs") << "logs";
        QTest::newRow("message files") << "json";
        QTest::newRow("database") << "db";
    }

    void stops()
    {
        QFETCH(QString, layout);
        FixtureHome fx;
        writeLayout(fx, layout, 3000);
        VantrelDataSource source = sourceFor(fx, 7);
        int calls = 0;
        QVERIFY(!source.visitEntries([&](const VantrelEntry &) { return ++calls < 2; }));
        QCOMPARE(calls, 2);
        if (layout == u"db") {
            calls = 0;
            QVERIFY(!source.visitHistory(0, [&](const VantrelEntry &) { return ++calls < 2; }));
            QCOMPARE(calls, 2);
        }
    }

    // Files that go while the read runs: the log being read is read to its
    // end (the open descriptor holds it), later files and folders are passed
    // over without a failure.
    void filesVanishingMidRun_data()
    {
        QTest::addColumn<QStringList>("files");    // in bytewise order, one record each but the first log
        QTest::addColumn<QStringList>("removed");  // while the first record is handed over
        QTest::addColumn<QList<qint64>>("inputs");  // of the records handed over
        QTest::newRow("logs: the one being read and the next")
            << QStringList{"log/1.jsonl", "log/2.jsonl", "log/3.jsonl"} << QStringList{"log/1.jsonl", "log/2.jsonl"}
            << QList<qint64>{1, 2, 3, 5};
        QTest::newRow("message files: a later file and a later folder")
            << QStringList{"storage/message/a/1.json", "storage/message/a/2.json", "storage/message/a/3.json",
                           "storage/message/b/4.json", "storage/message/c/5.json"}
            << QStringList{"storage/message/a/2.json", "storage/message/b"} << QList<qint64>{1, 3, 5};
    }

    void filesVanishingMidRun()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, removed);
        QFETCH(QList<qint64>, inputs);
        FixtureHome fx;
        int n = 0;
        for (const QString &file : files) {
            if (file.endsWith(u".json"))
                fx.write(file, message(++n));
            else if (n == 0)
                fx.write(file, logLine(1) + "\n" + logLine(2) + "\n" + logLine(3) + "\n"), n = 3;
            else
                fx.write(file, logLine(++n) + "\n");
        }
        VantrelDataSource source = sourceFor(fx, 7);
        QList<qint64> got;
        bool allRemoved = true;
        QVERIFY(source.visitEntries([&](const VantrelEntry &e) {
            if (got.isEmpty()) {
                for (const QString &gone : removed) {
                    const QString path = fx.path(gone);
                    allRemoved = allRemoved && (QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
                }
            }
            got.append(e.inputTokens);
            return true;
        }));
        QVERIFY(allRemoved);
        QCOMPARE(got, inputs);
    }
};

QTEST_GUILESS_MAIN(TestVisitingReads)
#include "tst_visitingreads.moc"
