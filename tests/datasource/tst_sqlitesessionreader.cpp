// The database reader against real databases and the real sqlite3 tool.

#include "FixtureHome.h"

#include <EntryCopies.h>
#include <SQLiteSessionReader.h>
#include <VantrelDataSource.h>

#include <QTest>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// A fixed "now" with an exact binary fraction, so nowMs is known exactly.
constexpr Instant kNow = 1765700000.5;
constexpr qint64 kNowMs = 1765700000500;
constexpr qint64 kHourMs = 3600 * 1000;

QByteArray ms(qint64 v) { return QByteArray::number(v); }

QByteArray insert(const QByteArray &values)
{
    return "INSERT INTO session(id, model, time_created, time_updated, tokens_input, tokens_output, cost, agent, project_id) VALUES("
        + values + ", 'build', 'p1');\n";
}

QByteArray sonnet() { return R"('{"providerID":"anthropic","id":"claude-sonnet-4-6"}')"; }

struct Capture {
    QStringList lines;
    SQLiteSessionReader::Options options(const std::string &program = "/usr/bin/sqlite3")
    {
        return {program, [this](std::string_view l) { lines.append(QString::fromUtf8(l.data(), qsizetype(l.size()))); }};
    }
};

QStringList sessionIds(const std::vector<VantrelEntry> &entries)
{
    QStringList ids;
    for (const VantrelEntry &e : entries)
        ids.append(e.sessionID.value_or(QStringLiteral("<none>")));
    return ids;
}

} // namespace

class TestSQLiteSessionReader : public QObject {
    Q_OBJECT

    FixtureHome fx;
    std::string db() const { return fx.nativePath(QStringLiteral("vantrel.db")); }

private Q_SLOTS:
    void init()
    {
        QFile::remove(fx.path(QStringLiteral("vantrel.db")));
        fx.sql(QStringLiteral("vantrel.db"), FixtureHome::sessionTable());
    }

    // The 48-hour window is strict and is about creation, not last update.
    void windowAndOrder()
    {
        QByteArray rows;
        const auto row = [&](const char *id, qint64 createdMs) {
            rows += insert("'" + QByteArray(id) + "', " + sonnet() + ", " + ms(createdMs) + ", " + ms(kNowMs - 60000) + ", 1, 1, 0.5");
        };
        row("47h", kNowMs - 47 * kHourMs);
        row("49h updated a minute ago", kNowMs - 49 * kHourMs);
        row("exactly 48h", kNowMs - 48 * kHourMs);
        row("48h less 1ms", kNowMs - 48 * kHourMs + 1);
        row("now", kNowMs);
        row("1h", kNowMs - kHourMs);
        row("ahead of our clock", kNowMs + kHourMs);
        fx.sql(QStringLiteral("vantrel.db"), rows);

        Capture c;
        const auto entries = SQLiteSessionReader::read(db(), kNow, c.options());
        QCOMPARE(sessionIds(entries), (QStringList{"ahead of our clock", "now", "1h", "47h", "48h less 1ms"}));
        QVERIFY(c.lines.isEmpty());
    }

    void atMost500NewestFirst()
    {
        fx.sql(QStringLiteral("vantrel.db"),
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)\n"
               "INSERT INTO session SELECT 's' || i, NULL, " + ms(kNowMs) + " - i * 1000, NULL, i, 0, 0.01, '', '' FROM n;\n");
        Capture c;
        const auto entries = SQLiteSessionReader::read(db(), kNow, c.options());
        QCOMPARE(entries.size(), std::size_t(500));
        QCOMPARE(*entries.front().sessionID, QStringLiteral("s1"));
        QCOMPARE(*entries.back().sessionID, QStringLiteral("s500"));
        for (std::size_t i = 1; i < entries.size(); ++i)
            QVERIFY(entries[i - 1].timestamp > entries[i].timestamp);
    }

    void rowMapping_data()
    {
        QTest::addColumn<QByteArray>("values");  // id, model, created, updated, in, out, cost
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("model");
        QTest::addColumn<qint64>("createdMs");
        QTest::addColumn<qint64>("updatedMs");
        QTest::addColumn<qint64>("in");
        QTest::addColumn<qint64>("out");
        QTest::addColumn<double>("cost");
        QTest::addColumn<QString>("session");

        const qint64 c = kNowMs - 5000, u = kNowMs - 1000;
        const QByteArray times = ", " + ms(c) + ", " + ms(u);
        QTest::newRow("stored cost stands") << "'s', " + sonnet() + times + ", 1000000, 0, 0.42"
                                            << "anthropic" << "claude-sonnet-4-6" << c << u << qint64(1000000) << qint64(0) << 0.42 << "s";
        QTest::newRow("zero cost is estimated") << "'s', " + sonnet() + times + ", 1000000, 0, 0"
                                                << "anthropic" << "claude-sonnet-4-6" << c << u << qint64(1000000) << qint64(0) << 3.0 << "s";
        QTest::newRow("NULL cost is estimated") << "'s', " + sonnet() + times + ", 1000000, 0, NULL"
                                                << "anthropic" << "claude-sonnet-4-6" << c << u << qint64(1000000) << qint64(0) << 3.0 << "s";
        QTest::newRow("negative cost is estimated") << "'s', " + sonnet() + times + ", 1000000, 0, -2.5"
                                                    << "anthropic" << "claude-sonnet-4-6" << c << u << qint64(1000000) << qint64(0) << 3.0 << "s";
        QTest::newRow("model naming only its id") << QByteArray("'s', '{\"id\":\"claude-haiku-4-5\"}'") + times + ", 1000000, 1000000, NULL"
                                                  << "" << "claude-haiku-4-5" << c << u << qint64(1000000) << qint64(1000000) << 4.8 << "s";
        QTest::newRow("NULL model") << "'s', NULL" + times + ", 0, 0, NULL"
                                    << "" << "" << c << u << qint64(0) << qint64(0) << 0.0 << "s";
        QTest::newRow("model text not JSON") << "'s', 'anthropic/claude'" + times + ", 0, 0, 0.1"
                                             << "" << "" << c << u << qint64(0) << qint64(0) << 0.1 << "s";
        QTest::newRow("model text a JSON array") << "'s', '[\"anthropic\"]'" + times + ", 0, 0, 0.1"
                                                 << "" << "" << c << u << qint64(0) << qint64(0) << 0.1 << "s";
        QTest::newRow("model keys of the wrong type") << "'s', '{\"providerID\":7,\"id\":null}'" + times + ", 0, 0, 0.1"
                                                      << "" << "" << c << u << qint64(0) << qint64(0) << 0.1 << "s";
        QTest::newRow("NULL update time is the epoch") << "'s', " + sonnet() + ", " + ms(c) + ", NULL, 1, 2, 0.1"
                                                       << "anthropic" << "claude-sonnet-4-6" << c << qint64(0) << qint64(1) << qint64(2) << 0.1 << "s";
        QTest::newRow("fractional milliseconds truncated") << "'s', " + sonnet() + ", " + ms(c) + ".9, " + ms(u) + ".9, 1, 2, 0.1"
                                                           << "anthropic" << "claude-sonnet-4-6" << c << u << qint64(1) << qint64(2) << 0.1 << "s";
        QTest::newRow("update time as text falls back to creation") << "'s', " + sonnet() + ", " + ms(c) + ", 'soon', 1, 2, 0.1"
                                                                    << "anthropic" << "claude-sonnet-4-6" << c << c << qint64(1) << qint64(2) << 0.1 << "s";
        QTest::newRow("tokens stored as whole reals") << "'s', " + sonnet() + times + ", 12.0, 3e3, 0.1"
                                                      << "anthropic" << "claude-sonnet-4-6" << c << u << qint64(12) << qint64(3000) << 0.1 << "s";
        QTest::newRow("tokens with a fraction or as text") << "'s', " + sonnet() + times + ", 12.5, 'forty', 0.1"
                                                           << "anthropic" << "claude-sonnet-4-6" << c << u << qint64(0) << qint64(0) << 0.1 << "s";
        QTest::newRow("NULL id is the empty text") << "NULL, " + sonnet() + times + ", 1, 2, 0.1"
                                                   << "anthropic" << "claude-sonnet-4-6" << c << u << qint64(1) << qint64(2) << 0.1 << "";
        QTest::newRow("id with quotes, newline and non-ASCII") << "'a\"b' || char(10) || 'ç€😀', " + sonnet() + times + ", 1, 2, 0.1"
                                                               << "anthropic" << "claude-sonnet-4-6" << c << u << qint64(1) << qint64(2) << 0.1
                                                               << QStringLiteral("a\"b\nç€😀");
    }

    void rowMapping()
    {
        QFETCH(QByteArray, values);
        fx.sql(QStringLiteral("vantrel.db"), insert(values));
        Capture cap;
        const auto entries = SQLiteSessionReader::read(db(), kNow, cap.options());
        QCOMPARE(entries.size(), std::size_t(1));
        const VantrelEntry &e = entries[0];
        QTEST(e.provider, "provider");
        QTEST(e.model, "model");
        QFETCH(qint64, createdMs);
        QFETCH(qint64, updatedMs);
        QCOMPARE(e.timestamp, double(createdMs) / 1000.0);
        QCOMPARE(e.lastActivity, double(updatedMs) / 1000.0);
        QTEST(e.inputTokens, "in");
        QTEST(e.outputTokens, "out");
        QTEST(e.cost, "cost");
        QVERIFY(e.sessionID.has_value());
        QTEST(*e.sessionID, "session");
    }

    // A damaged row costs only itself.
    void damagedRowsAreSkipped()
    {
        const QByteArray t = ", " + ms(kNowMs - 1000) + ", " + ms(kNowMs - 1000);
        fx.sql(QStringLiteral("vantrel.db"),
               insert("'first', " + sonnet() + ", " + ms(kNowMs - 10) + ", " + ms(kNowMs) + ", 1, 1, 0.1")
                   // sqlite3 prints an infinite cost as Inf, which is not JSON.
                   + insert("'infinite cost', " + sonnet() + t + ", 1, 1, 1e999")
                   // Text cells with bytes that are not UTF-8 pass through raw.
                   + insert("CAST(X'66FF6F' AS TEXT), " + sonnet() + t + ", 1, 1, 0.1")
                   + insert("'bad model bytes', CAST(X'7B226964223A22FE227D' AS TEXT)" + t + ", 1, 1, 0.1")
                   + insert("'last', " + sonnet() + ", " + ms(kNowMs - 2000) + ", " + ms(kNowMs) + ", 1, 1, 0.1"));
        Capture c;
        QCOMPARE(sessionIds(SQLiteSessionReader::read(db(), kNow, c.options())), (QStringList{"first", "last"}));
    }

    // A user's ~/.sqliterc must not change what the tool prints.
    void userSqlitercIsIgnored()
    {
        const QString rc = QDir::homePath() + QStringLiteral("/.sqliterc");
        QVERIFY(QDir::homePath() != QStringLiteral("/root"));  // the test's own private home
        {
            QFile f(rc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(".mode box\n.headers on\n.nullvalue NULL\n");
        }
        fx.sql(QStringLiteral("vantrel.db"), insert("'s', " + sonnet() + ", " + ms(kNowMs) + ", " + ms(kNowMs) + ", 1, 1, 0.1"));
        Capture c;
        const auto entries = SQLiteSessionReader::read(db(), kNow, c.options());
        QFile::remove(rc);
        QCOMPARE(sessionIds(entries), QStringList{"s"});
    }

    void unusableDatabase_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("no session table") << "other table";
        QTest::newRow("a directory") << "directory";
        QTest::newRow("missing") << "missing";
        QTest::newRow("empty file") << "empty";
        // sqlite3 would block forever opening these; the reader must not.
        QTest::newRow("a FIFO") << "fifo";
        QTest::newRow("a FIFO as write-ahead log") << "fifo wal";
        QTest::newRow("a link to a device") << "device";
    }

    void unusableDatabase()
    {
        QFETCH(QString, kind);
        const QString path = fx.path(QStringLiteral("vantrel.db"));
        QVERIFY(QFile::remove(path));
        if (kind == u"garbage")
            fx.write(QStringLiteral("vantrel.db"), QByteArray(8192, 'x'));
        else if (kind == u"other table")
            fx.sql(QStringLiteral("vantrel.db"), "CREATE TABLE sessions(id TEXT);\n");
        else if (kind == u"directory")
            fx.mkdir(QStringLiteral("vantrel.db"));
        else if (kind == u"empty")
            fx.write(QStringLiteral("vantrel.db"), {});
        else if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == u"fifo wal") {
            fx.sql(QStringLiteral("vantrel.db"), "CREATE TABLE session(id TEXT);\n");
            QCOMPARE(::mkfifo(QFile::encodeName(path + QStringLiteral("-wal")).constData(), 0600), 0);
        } else if (kind == u"device")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));

        Capture c;
        QVERIFY(SQLiteSessionReader::read(db(), kNow, c.options()).empty());
        QVERIFY(c.lines.isEmpty());  // the tool's own complaint goes to standard error
        QCOMPARE(QFileInfo::exists(path), kind != u"missing");
        if (kind == u"directory")
            QDir(path).removeRecursively();
        if (kind == u"fifo wal")
            QFile::remove(path + QStringLiteral("-wal"));
    }

    void toolCannotStart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "/nonexistent/sqlite3" << "No such file or directory";
        QTest::newRow("not executable") << "not-executable" << "Permission denied";
    }

    void toolCannotStart()
    {
        QFETCH(QString, program);
        QFETCH(QString, reason);
        if (program == u"not-executable") {
            fx.write(QStringLiteral("../fake-sqlite3"), "#!/bin/sh\necho '{}'\n");
            program = fx.path(QStringLiteral("../fake-sqlite3"));
        }
        Capture c;
        const auto options = c.options(QFile::encodeName(program).toStdString());
        QVERIFY(SQLiteSessionReader::read(db(), kNow, options).empty());
        QVERIFY(SQLiteSessionReader::read(db(), kNow, options).empty());
        const QString line = QStringLiteral("VantrelDataSource: SQLite query failed: ") + reason;
        QCOMPARE(c.lines, (QStringList{line, line}));
    }

    // Outside the one-shot command line the failure line goes to the
    // program's standard output.
    void failureLineOnStandardOutputByDefault()
    {
        VantrelDataSource source(VantrelDataSource::Config{.home = fx.home(), .sqliteProgram = "/nonexistent/sqlite3"});
        QTemporaryFile capture;
        QVERIFY(capture.open());
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        QVERIFY(saved >= 0);
        ::dup2(capture.handle(), STDOUT_FILENO);
        const auto entries = fetchEntries(source);
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        QVERIFY(entries.empty());
        capture.seek(0);
        QCOMPARE(capture.readAll(), QByteArray("VantrelDataSource: SQLite query failed: No such file or directory\n"));
    }

    // Megabytes of output are read while the tool runs, and the tool is
    // always reaped.
    void largeOutputAndNoLeftoverChild()
    {
        fx.sql(QStringLiteral("vantrel.db"),
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)\n"
               "INSERT INTO session SELECT 's' || i, '{\"providerID\":\"p\",\"id\":\"' || hex(randomblob(10000)) || '\"}', "
                   + ms(kNowMs) + " - i, NULL, 1, 1, 0.1, '', '' FROM n;\n");
        Capture c;
        const auto entries = SQLiteSessionReader::read(db(), kNow, c.options());
        QCOMPARE(entries.size(), std::size_t(500));
        QCOMPARE(entries.back().model.size(), 20000);
        QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
    }
};

QTEST_GUILESS_MAIN(TestSQLiteSessionReader)
#include "tst_sqlitesessionreader.moc"
