// Layout detection, dispatch and the shared line splitting, on real
// directories.

#include "FixtureHome.h"

#include <EntryCopies.h>
#include <LineSplitter.h>
#include <LogReader.h>
#include <VantrelDataSource.h>

#include <QTest>

#include <atomic>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(DataSourceStatus)

namespace {

// Kind and payload are folded into one string, so a single QCOMPARE checks both and a failure
// prints them readably. For noData and permissionDenied the payload is left out and therefore not
// compared.
QString describe(const DataSourceStatus &s)
{
    switch (s.kind) {
    case DataSourceStatus::Kind::connected: return QStringLiteral("connected(%1)").arg(s.payload);
    case DataSourceStatus::Kind::unsupported: return QStringLiteral("unsupported(%1)").arg(s.payload);
    case DataSourceStatus::Kind::noData: return QStringLiteral("noData");
    case DataSourceStatus::Kind::permissionDenied: return QStringLiteral("permissionDenied");
    }
    // The switch has no default label, so a compiler with switch warnings on points out a newly
    // added kind. Until it gets its own case, such a kind would come out as an empty string.
    return {};
}

// A fixed clock, so that what the readers date "now" is known.
constexpr Instant kNow = 1765700000.0;

// The home is the fixture's, so the tests don't depend on the user's own data. The piece size
// defaults to that of a default Config, so tests that don't pass one follow the class if its value
// changes.
VantrelDataSource sourceFor(const FixtureHome &fx, std::size_t logPieceBytes = VantrelDataSource::Config{}.logPieceBytes)
{
    return VantrelDataSource(
        VantrelDataSource::Config{.home = fx.home(), .clock = [] { return kNow; }, .logPieceBytes = logPieceBytes});
}

} // namespace

// Each slot builds its own FixtureHome and source, so no state passes between slots or data rows.
// Qt Test runs a slot once per row of the matching _data function.
class TestVantrelDataSource : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lineSplitting_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("lines");
        using L = QList<QByteArray>;
        QTest::newRow("empty") << QByteArray() << L{};
        QTest::newRow("only line feeds") << QByteArray("\n\n\n") << L{};
        QTest::newRow("no final line feed") << QByteArray("a\nb") << L{"a", "b"};
        QTest::newRow("blank lines dropped") << QByteArray("\na\n\n\nb\n") << L{"a", "b"};
        QTest::newRow("CRLF") << QByteArray("a\r\nb\r\n") << L{"a", "b"};
        // The carriage return is taken off before the line is judged blank: the middle line is a
        // bare CR, becomes empty and is dropped.
        QTest::newRow("a lone CRLF is a blank line") << QByteArray("a\r\n\r\nb") << L{"a", "b"};
        QTest::newRow("CR elsewhere kept") << QByteArray("a\rb\nc\r") << L{"a\rb", "c\r"};
        // Of the two carriage returns only the one touching the line feed belongs to the line
        // ending, so "a\r\r\n" gives "a\r".
        QTest::newRow("only the CR next to the LF") << QByteArray("a\r\r\n") << L{"a\r"};
        // The lengths are given explicitly because QByteArray would otherwise measure the literal
        // up to the NUL and both sides would shrink to "a".
        QTest::newRow("NUL is an ordinary byte") << QByteArray("a\0b\n", 4) << L{QByteArray("a\0b", 3)};
    }

    void lineSplitting()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, lines);
        QList<QByteArray> got;
        // The pieces are views into text, which stays alive and unchanged through the loop; they
        // are copied into byte arrays only to compare them with the expected list.
        for (std::string_view l : LineSplitter::split(std::string_view(text.constData(), std::size_t(text.size()))))
            got.append(QByteArray(l.data(), qsizetype(l.size())));
        QCOMPARE(got, lines);
    }

    void detection_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        // setup: ";"-separated steps: "d:path" directory, "f:path" file,
        // "l:target>path" symlink, "x" the data directory is a regular file.
        QTest::newRow("no data directory") << "" << "noData";
        QTest::newRow("data directory is a regular file") << "x" << "noData";
        QTest::newRow("empty data directory") << "d:." << "noData";
        QTest::newRow("unrelated entries") << "f:notes.txt;d:storage" << "noData";
        QTest::newRow("database") << "f:vantrel.db" << "connected(SQLite)";
        QTest::newRow("database wins over messages and logs") << "f:vantrel.db;d:storage/message;d:log" << "connected(SQLite)";
        QTest::newRow("messages win over logs") << "d:storage/message;d:log" << "connected(JSON)";
        QTest::newRow("only logs") << "d:log" << "connected(Logs)";
        // This row and the next pin that the name's existence decides the layout, not whether it
        // is a file or a directory.
        QTest::newRow("a directory named vantrel.db") << "d:vantrel.db" << "connected(SQLite)";
        QTest::newRow("a regular file named log") << "f:log" << "connected(Logs)";
        // The link's target is never created. The existence check follows links, so detection
        // moves on to the log directory instead of reporting a database.
        QTest::newRow("dangling link named vantrel.db counts as absent") << "l:gone.db>vantrel.db;d:log" << "connected(Logs)";
        QTest::newRow("link loop named vantrel.db counts as absent") << "l:vantrel.db>vantrel.db;d:log" << "connected(Logs)";
        QTest::newRow("linked data directory") << "d:../real/log;l:real>../vantrel" << "connected(Logs)";
    }

    void detection()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        FixtureHome fx;
        // Steps run from left to right, so a link can follow the directory it points to. Skipping
        // empty parts makes the empty setup run no step at all.
        for (const QString &step : setup.split(u';', Qt::SkipEmptyParts)) {
            // Two characters are cut off, the step's letter and its colon. For "x" this leaves an
            // empty string, which that branch doesn't use.
            const QString arg = step.mid(2);
            if (step == u"x")
                fx.write(QStringLiteral("../vantrel"), "not a directory");
            else if (step.startsWith(u"d:"))
                fx.mkdir(arg);
            else if (step.startsWith(u"f:"))
                fx.write(arg, "");
            else if (step.startsWith(u"l:"))
                fx.symlink(arg.section(u'>', 0, 0), arg.section(u'>', 1));
        }
        VantrelDataSource source = sourceFor(fx);
        QCOMPARE(describe(source.status()), QStringLiteral("noData"));  // nothing runs before the first call
        QCOMPARE(describe(source.detectFormat()), expected);
        // detectFormat both returns the result and stores it, so status must now give the same
        // answer.
        QCOMPARE(describe(source.status()), expected);
        if (expected == u"noData")
            QVERIFY(fetchEntries(source).empty());
    }

    void detectionHoldsForTheObjectsLife()
    {
        FixtureHome fx;
        VantrelDataSource late = sourceFor(fx);
        QCOMPARE(describe(late.detectFormat()), QStringLiteral("noData"));

        // The directory appears afterwards: this object keeps its answer.
        fx.write(QStringLiteral("log/a.jsonl"), R"({"model":"m"})" "\n");
        QCOMPARE(describe(late.detectFormat()), QStringLiteral("noData"));
        QVERIFY(fetchEntries(late).empty());
        // A new object sees it.
        VantrelDataSource fresh = sourceFor(fx);
        QCOMPARE(fetchEntries(fresh).size(), std::size_t(1));

        // The layout changes: the detected one is still read.
        fx.sql(QStringLiteral("vantrel.db"), FixtureHome::sessionTable());
        // A new object would report SQLite here, since a database outranks logs. The answer Logs
        // can only come from the earlier detection.
        QCOMPARE(describe(fresh.detectFormat()), QStringLiteral("connected(Logs)"));
        QCOMPARE(fetchEntries(fresh).size(), std::size_t(1));
    }

    void databaseRemovedAfterDetection()
    {
        FixtureHome fx;
        fx.sql(QStringLiteral("vantrel.db"), FixtureHome::sessionTable());
        VantrelDataSource source = sourceFor(fx);
        QCOMPARE(describe(source.detectFormat()), QStringLiteral("connected(SQLite)"));
        // The removal is checked because the test would prove nothing if the file were still
        // there.
        QVERIFY(QFile::remove(fx.path(QStringLiteral("vantrel.db"))));

        QVERIFY(fetchEntries(source).empty());
        QCOMPARE(describe(source.status()), QStringLiteral("connected(SQLite)"));
        // Reading never leaves an empty database behind in the agent's folder.
        QVERIFY(!QFileInfo::exists(fx.path(QStringLiteral("vantrel.db"))));
    }

    void dispatchReadsOnlyTheDetectedLayout()
    {
        FixtureHome fx;
        fx.write(QStringLiteral("storage/message/s1/m.json"), R"({"model":"from-messages"})");
        fx.write(QStringLiteral("log/a.jsonl"), R"({"model":"from-logs"})" "\n");
        VantrelDataSource source = sourceFor(fx);
        const auto entries = fetchEntries(source);
        // Both layouts hold one record, so reading both would give two. A mismatch leaves the test
        // here, before entries[0] is touched.
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(entries[0].model, QStringLiteral("from-messages"));
        // The record carries no time, so it must be dated by the configured clock.
        QCOMPARE(entries[0].timestamp, kNow);
    }

    void dataDirectoryFollowsTheHome()
    {
        QCOMPARE(VantrelDataSource(QStringLiteral("/home/someone")).vantrelDir(), QStringLiteral("/home/someone/.local/share/vantrel"));
        QCOMPARE(VantrelDataSource(QStringLiteral("/home/someone/")).vantrelDir(), QStringLiteral("/home/someone/.local/share/vantrel"));
        QCOMPARE(VantrelDataSource().vantrelDir(), QDir::homePath() + QStringLiteral("/.local/share/vantrel"));
    }

    // Overlapping first calls detect once and all see the same layout;
    // overlapping database reads run their own tool processes.
    void concurrentFirstCalls_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("logs") << "Logs";
        QTest::newRow("database") << "SQLite";
    }

    void concurrentFirstCalls()
    {
        QFETCH(QString, layout);
        FixtureHome fx;
        if (layout == u"Logs") {
            fx.write(QStringLiteral("log/a.jsonl"), R"({"model":"m"})" "\n" R"({"model":"n"})" "\n");
        } else {
            // Creation times are in milliseconds: 1765700000 s becomes 1765700000000, less 1000
            // gives 1765699999000. Both sessions are thus one second old by the source's clock,
            // recent enough for the entries query.
            const QByteArray t = QByteArray::number(qint64(kNow * 1000) - 1000);
            fx.sql(QStringLiteral("vantrel.db"),
                   FixtureHome::sessionTable() + "INSERT INTO session(id, time_created) VALUES('a', " + t + "), ('b', " + t + ");\n");
        }
        VantrelDataSource source = sourceFor(fx);
        // Sized before any thread starts, so the vector never reallocates and each thread writes
        // its own element without a lock.
        std::vector<std::size_t> counts(6);
        std::vector<std::thread> threads;
        // The index is captured by value because the loop goes on changing it while the threads
        // run. Nothing has called the source yet, so all six may meet in the first detection.
        for (std::size_t i = 0; i < counts.size(); ++i)
            threads.emplace_back([&, i] { counts[i] = fetchEntries(source).size(); });
        // Every thread is joined before the first check: a failing QCOMPARE returns at once, and
        // destroying a joinable std::thread ends the program.
        for (auto &t : threads)
            t.join();
        for (std::size_t n : counts)
            QCOMPARE(n, std::size_t(2));
        QCOMPARE(describe(source.status()), QStringLiteral("connected(%1)").arg(layout));
    }

    // Several logs read side by side while a writer appends to all of them
    // and now and then starts one anew (a rotation): every read sees only
    // whole records the writer wrote, and once the writer stops, a read
    // returns exactly what a full read of the logs returns, in its order.
    // With small pieces, each log read whole is also cut into stretches
    // read side by side.
    void logsChangingWhileRead_data()
    {
        QTest::addColumn<std::size_t>("piece");
        QTest::newRow("logs side by side") << VantrelDataSource::Config{}.logPieceBytes;
        // Sixteen bytes is less than any record line in this test, so cuts fall inside lines and
        // the reader has to put them together again.
        QTest::newRow("stretches of each log side by side") << std::size_t(16);
    }
    void logsChangingWhileRead()
    {
        QFETCH(std::size_t, piece);
        FixtureHome fx;
        constexpr int kLogs = 4;
        const auto logPath = [&](int i) { return fx.nativePath(QStringLiteral("log/%1.jsonl").arg(i)); };
        // The files must exist before the writer starts, as it opens them without O_CREAT. They
        // also make the source detect the log layout.
        for (int i = 0; i < kLogs; ++i)
            fx.write(QStringLiteral("log/%1.jsonl").arg(i), R"({"model":"first","input_tokens":1})" "\n");
        std::atomic<bool> writing{true};
        std::atomic<int> reads{0};
        std::thread writer([&] {
            // Round 50, for example, spins until five reads have begun, and round 290 until 29
            // have. The reading loop runs as long as writing is true, so the wait comes to an end.
            for (int round = 0; round < 300; ++round) {
                // Every tenth round waits for a read to have begun since, so
                // that reads and writes overlap however slow a read is.
                while (round % 10 == 0 && reads.load() < round / 10)
                    std::this_thread::yield();
                for (int i = 0; i < kLogs; ++i) {
                    // Log 0 is truncated in rounds 49, 99 and so on up to 299, the last one, so it
                    // finally holds a single record.
                    const bool rotate = i == 0 && round % 50 == 49;
                    const int fd = ::open(logPath(i).c_str(), O_WRONLY | O_CLOEXEC | (rotate ? O_TRUNC : O_APPEND));
                    if (fd < 0)
                        continue;
                    const std::string line = "{\"model\":\"m" + std::to_string(i) + "\",\"input_tokens\":"
                        + std::to_string(round) + ",\"session_id\":\"s" + std::to_string(round % 7) + "\"}\n";
                    [[maybe_unused]] const auto written = ::write(fd, line.data(), line.size());
                    ::close(fd);
                }
            }
            // Cleared after the last write, so the reading loop cannot end while lines are still
            // being added.
            writing = false;
        });
        VantrelDataSource source = sourceFor(fx, piece);
        while (writing || reads == 0) {
            // Counted before the fetch, not after, so a waiting writer is released while this read
            // is under way.
            ++reads;
            const auto entries = fetchEntries(source);
            for (const VantrelEntry &e : entries) {
                if (e.model != u"first" && !(e.model.size() == 2 && e.model.startsWith(u'm')))
                    QFAIL(qPrintable(QStringLiteral("a record the writer never wrote: model '%1'").arg(e.model)));
            }
        }
        writer.join();
        // These records carry no time either, so this direct read must be given the same kNow, or
        // the timestamps would differ from the source's.
        const auto expected = LogReader::read(fx.nativePath(QStringLiteral("log")), kNow);
        // Three logs with their first line and 300 appended ones make 903 records, and the rotated
        // log adds one: 904, above the bound of 900.
        QVERIFY(expected.size() > std::size_t((kLogs - 1) * 300));  // all but the rotated log grew whole
        QVERIFY(fetchEntries(source) == expected);
        qInfo("%d reads while the logs changed", reads.load());
    }
};

QTEST_GUILESS_MAIN(TestVantrelDataSource)
#include "tst_vantreldatasource.moc"
