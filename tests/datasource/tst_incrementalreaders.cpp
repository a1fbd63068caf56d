// The incremental reads of fetchEntries against full reads of the same files:
// randomised histories of real files and a real database, changed between
// refreshes in every way the agent, a log rotator or a user might, and after
// every refresh the two lists must agree entry for entry.

#include "FixtureHome.h"
#include "WithoutFileAccessOverride.h"

#include <EntryCopies.h>
#include <InotifyFileWatcher.h>
#include <JsonMessageReader.h>
#include <LogReader.h>
#include <SQLiteSessionReader.h>
#include <VantrelDataSource.h>

#include <QScopeGuard>
#include <QTest>
#include <QThreadPool>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr Instant kStart = 1765700000.0;

// A source whose clock the test moves, and which trusts any stamp older than
// the current clock tick (the tightest margin that is still sound), so that
// both its fresh-read and its reuse paths are taken. Its data directory is
// watched as the engine watches it, and fetch hands the watcher's report to
// the source as a refresh does.
struct Source {
    Instant now = kStart;
    std::vector<std::string> diagnostics;
    InotifyFileWatcher watcher;
    VantrelDataSource source;

    explicit Source(const FixtureHome &fx, std::int64_t marginNs = 0, std::string sqlite = "/usr/bin/sqlite3",
                    std::size_t logPiece = std::size_t(8) << 20)
        : source(VantrelDataSource::Config{.home = fx.home(),
                                           .clock = [this] { return now; },
                                           .sqliteProgram = std::move(sqlite),
                                           .diagnostic = [this](std::string_view l) { diagnostics.emplace_back(l); },
                                           .settleMarginNs = marginNs,
                                           .logPieceBytes = logPiece})
    {
        watcher.start(VantrelDataSource::dataDirectory(fx.home()));
    }

    std::vector<VantrelEntry> fetch() { return entriesOf(source.fetchEntryList(watcher.takeChanges())); }
};

// The real sqlite3 behind a script that counts its starts: how often a
// source asked the database, seen from outside as the agent would see it.
class CountedSqlite {
public:
    explicit CountedSqlite(const QString &folder)
        : m_program(folder + QStringLiteral("/counted-sqlite3"))
        , m_starts(folder + QStringLiteral("/sqlite3-starts"))
    {
        QFile script(m_program);
        if (!script.open(QIODevice::WriteOnly))
            return;
        // Counts next to itself, then runs the tool with the arguments as given.
        script.write("#!/bin/sh\necho >>\"$(dirname \"$0\")/sqlite3-starts\"\nexec /usr/bin/sqlite3 \"$@\"\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    std::string program() const { return QFile::encodeName(m_program).toStdString(); }
    int starts() const
    {
        QFile f(m_starts);
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }

private:
    QString m_program;
    QString m_starts;
};

// The incremental read equals a full read at the same time of reading.
void compareWithFullRead(Source &s, const std::vector<VantrelEntry> &full, int step)
{
    const std::vector<VantrelEntry> incremental = s.fetch();
    QVERIFY2(incremental.size() == full.size(),
             qPrintable(QStringLiteral("step %1: %2 entries, a full read has %3").arg(step).arg(incremental.size()).arg(full.size())));
    for (std::size_t i = 0; i < full.size(); ++i) {
        if (!(incremental[i] == full[i]))
            QFAIL(qPrintable(QStringLiteral("step %1, entry %2: %3 but a full read has %4")
                                 .arg(step)
                                 .arg(i)
                                 .arg(QString::fromUtf8(QScopedArrayPointer<char>(toString(incremental[i])).data()),
                                      QString::fromUtf8(QScopedArrayPointer<char>(toString(full[i])).data()))));
    }
}

class Random {
public:
    explicit Random(unsigned seed) : m_rng(seed) {}
    int below(int n) { return int(m_rng() % unsigned(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T> const T &pick(const std::vector<T> &v) { return v[std::size_t(below(int(v.size())))]; }

    // One record: mostly well-formed, sometimes without a usable time, and
    // now and then damaged (not JSON, not an object, not UTF-8).
    std::string record(const char *timeKey)
    {
        static const char *const models[][2] = {{"anthropic", "claude-opus-4-6"}, {"openai", "gpt-4o"}, {"local", "qwen"}};
        switch (below(20)) {
        case 0: return "not json at all";
        case 1: return "[1,2,3]";
        case 2: return "{\"model\":\"bad \xC3\x28 utf8\"}";
        case 3: return "{\"input_tokens\":" + std::to_string(below(1000));  // cut short
        default: break;
        }
        const auto &m = models[below(3)];
        std::string r = std::string("{\"provider\":\"") + m[0] + "\",\"model\":\"" + m[1] + "\",\"input_tokens\":"
            + std::to_string(below(100000)) + ",\"output_tokens\":" + std::to_string(below(9000))
            + ",\"session_id\":\"ses_" + std::to_string(below(50)) + "\"";
        switch (below(4)) {
        case 0: break;  // no time: dated at each read
        case 1: r += std::string(",\"") + timeKey + "\":\"2025-03-01T09:15:00.250Z\""; break;
        default:
            r += std::string(",\"") + timeKey + "\":\"2025-0" + std::to_string(1 + below(9)) + "-1" + std::to_string(below(10))
                + "T0" + std::to_string(below(10)) + ":15:00Z\"";
        }
        return r + "}";
    }

private:
    std::mt19937 m_rng;
};

// Writes where the path can take it (a directory in its place, or a folder
// that is missing, leaves it alone).
void writeBytes(const fs::path &p, const std::string &bytes, int flags)
{
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return;
    QCOMPARE(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

// Sets the modification time without touching the content (ctime moves).
void touch(const fs::path &p, std::int64_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

std::vector<fs::path> filesBelow(const fs::path &root)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec))
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Names that sort in interesting places, hidden ones and wrong extensions
// included, and some that share their start or more than ".json" at their
// end, so that what a folder's names have in common grows and shrinks as
// files come and go.
const std::vector<std::string> kMessageNames = {"a.json", "b.json", "m.json", "z.json", ".hidden.json", "c.JSON", "d.txt",
                                                "e.json", "msg_01.json", "msg_0101.json", "msg_0111.json", "s-x1.json"};
const std::vector<std::string> kFolders = {"ses_a", "ses_b", "ses_c", ".ses_hidden"};
const std::vector<std::string> kLogNames = {"a.jsonl", "b.log", "c.jsonl", "c.jsonl.1.log", ".d.jsonl", "e.txt", "f.LOG"};

void addSeeds()
{
    QTest::addColumn<unsigned>("seed");
    for (unsigned seed : {1u, 2u, 3u, 4u})
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

} // namespace

class TestIncrementalReaders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messageFiles_data() { addSeeds(); }
    void messageFiles()
    {
        QFETCH(unsigned, seed);
        FixtureHome fx;
        const fs::path root = fx.nativePath(QStringLiteral("storage/message"));
        fs::create_directories(root);
        Source s(fx);
        Random r(seed);
        // Same-size rewrites need records of one length: pad with blanks.
        const auto padded = [&] {
            std::string text = r.record("timestamp");
            text.resize(200, ' ');
            return text;
        };

        for (int step = 0; step < 300; ++step) {
            for (int change = r.below(4); change >= 0; --change) {
                const fs::path folder = root / r.pick(kFolders);
                const fs::path file = folder / r.pick(kMessageNames);
                const std::vector<fs::path> existing = filesBelow(root);
                const fs::path some = existing.empty() ? file : r.pick(existing);
                std::error_code ec;
                switch (r.below(14)) {
                case 12: fs::create_symlink(some, folder / "link.json", ec); break;  // read through
                case 13:  // changed through either name; the new one in a folder that is read
                    fs::create_hard_link(some, (folder.filename().string()[0] == '.' ? root / "ses_a" : folder) / r.pick(kMessageNames), ec);
                    break;
                case 0: case 1: case 2:
                    fs::create_directories(folder, ec);
                    writeBytes(file, padded(), O_TRUNC);
                    break;
                case 3: writeBytes(some, padded(), O_TRUNC); break;  // same size, in place
                case 4: writeBytes(some, r.record("timestamp") + "\n   ", O_TRUNC); break;
                case 5: fs::remove(some, ec); break;
                case 6: fs::rename(some, folder / r.pick(kMessageNames), ec); break;
                case 7: touch(some, 1700000000 + r.below(1000)); break;
                case 8:  // a file replaced by a directory, and back
                    fs::remove(some, ec);
                    fs::create_directories(some, ec);
                    break;
                case 9: fs::remove_all(folder, ec); break;
                case 10: fs::rename(root / r.pick(kFolders), root / r.pick(kFolders), ec); break;
                case 11:
                    writeBytes(root / "direct.json", padded(), O_TRUNC);  // not inside a folder: not read
                    break;
                }
                if (QTest::currentTestFailed())
                    return;
            }
            s.now += r.below(3) * 0.5;
            const auto full = JsonMessageReader::read(root, s.now);
            compareWithFullRead(s, full, step);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A log read whole is cut into stretches, one per thread of the pool:
    // wherever a border falls (on a line feed, just before or after one,
    // inside a character, a blank or a CRLF line, a line longer than a
    // stretch, an unfinished last line), the entries are those of a full
    // read, in its order.
    void logStretches_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<std::size_t>("piece");
        QTest::newRow("two stretches, 16-byte pieces") << 2 << std::size_t(16);
        QTest::newRow("three stretches, 7-byte pieces") << 3 << std::size_t(7);
        QTest::newRow("two stretches, 1-byte pieces") << 2 << std::size_t(1);
    }
    void logStretches()
    {
        QFETCH(int, threads);
        QFETCH(std::size_t, piece);
        QThreadPool *const pool = QThreadPool::globalInstance();
        const int threadsBefore = pool->maxThreadCount();
        pool->setMaxThreadCount(threads);
        const auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threadsBefore); });

        Random r(11);
        std::string body;
        for (int i = 0; i < 8; ++i)
            body += r.record("time") + (i % 3 == 0 ? "\r\n" : "\n") + (i % 4 == 1 ? "\n" : "");
        body += "{\"model\":\"long\",\"input_tokens\":7,\"note\":\"" + std::string(300, 'x') + "\\u00e9\"}\n";
        body += "{\"model\":\"\xc3\xa9t\xc3\xa9\",\"input_tokens\":3}\n";
        FixtureHome fx;
        const fs::path dir = fx.nativePath(QStringLiteral("log"));
        fs::create_directories(dir);
        // Growing the log at its end moves the borders through its lines.
        for (int step = 0; step < 800; ++step) {
            std::string text = body + std::string(std::size_t(step), '\n');
            if (step % 2 == 1)
                text += "{\"model\":\"unfinished\",\"input_tokens\":1";
            writeBytes(dir / "a.jsonl", text, O_TRUNC);
            Source s(fx, 0, "/usr/bin/sqlite3", piece);
            compareWithFullRead(s, LogReader::read(dir, s.now), step);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void logs_data()
    {
        // Logs are read in pieces; tiny ones cut lines, even characters, at
        // every place.
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<std::size_t>("piece");
        QTest::newRow("seed 1") << 1u << (std::size_t(8) << 20);
        QTest::newRow("seed 2, 64-byte pieces") << 2u << std::size_t(64);
        QTest::newRow("seed 3") << 3u << (std::size_t(8) << 20);
        QTest::newRow("seed 4, 1-byte pieces") << 4u << std::size_t(1);
        QTest::newRow("seed 5, 333-byte pieces") << 5u << std::size_t(333);
    }
    void logs()
    {
        QFETCH(unsigned, seed);
        QFETCH(std::size_t, piece);
        FixtureHome fx;
        const fs::path dir = fx.nativePath(QStringLiteral("log"));
        fs::create_directories(dir);
        Source s(fx, 0, "/usr/bin/sqlite3", piece);
        Random r(seed);
        const auto lines = [&](int n, const char *eol = "\n") {
            std::string text;
            for (int i = 0; i < n; ++i)
                text += r.record(r.chance(50) ? "time" : "timestamp") + (r.chance(90) ? eol : "\n\n");
            return text;
        };

        for (int step = 0; step < 300; ++step) {
            for (int change = r.below(3); change >= 0; --change) {
                const fs::path file = dir / r.pick(kLogNames);
                std::error_code ec;
                const bool exists = fs::is_regular_file(file, ec);
                switch (r.below(14)) {
                case 0: case 1: case 2: case 3: writeBytes(file, lines(1 + r.below(5)), O_APPEND); break;
                case 4: writeBytes(file, lines(1, "\r\n"), O_APPEND); break;
                case 5: {  // a line in two pieces, the first without its line feed
                    const std::string line = lines(1);
                    const std::size_t cut = std::size_t(r.below(int(line.size())));
                    writeBytes(file, line.substr(0, cut), O_APPEND);
                    if (r.chance(50)) {
                        s.now += 1;
                        compareWithFullRead(s, LogReader::read(dir, s.now), step);
                    }
                    writeBytes(file, line.substr(cut), O_APPEND);
                    break;
                }
                case 6: writeBytes(file, lines(1).substr(0, 10), O_APPEND); break;  // left unfinished
                case 7:
                    if (exists) {  // rewritten in place at the same size
                        std::string text = lines(3 + int(fs::file_size(file, ec) / 80));
                        text.resize(fs::file_size(file, ec), '\n');
                        writeBytes(file, text, 0);
                    }
                    break;
                case 8: writeBytes(file, lines(r.below(4)), O_TRUNC); break;  // shrunk or rewritten
                case 9: {  // rotated: renamed away, a new one begun
                    fs::rename(file, dir / r.pick(kLogNames), ec);
                    writeBytes(file, lines(1 + r.below(2)), O_APPEND);
                    break;
                }
                case 10: fs::remove(file, ec); break;
                case 11: if (exists) touch(file, 1700000000 + r.below(1000)); break;
                case 12: if (!exists) fs::create_directories(file, ec); else fs::remove(file, ec); break;
                case 13: if (exists) fs::resize_file(file, fs::file_size(file, ec) / 2, ec); break;
                }
                if (QTest::currentTestFailed())
                    return;
            }
            s.now += r.below(3) * 0.5;
            compareWithFullRead(s, LogReader::read(dir, s.now), step);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // The real sqlite3 changes the database between refreshes while the
    // clock moves on, so that rows leave the 48-hour window.
    void database_data() { addSeeds(); }
    void database()
    {
        QFETCH(unsigned, seed);
        FixtureHome fx;
        fx.sql(QStringLiteral("vantrel.db"), FixtureHome::sessionTable() + (seed % 2 ? "PRAGMA journal_mode=WAL;\n" : ""));
        const std::string db = fx.nativePath(QStringLiteral("vantrel.db"));
        Source s(fx);
        Random r(seed);
        const SQLiteSessionReader::Options options{"/usr/bin/sqlite3", [](std::string_view) {}};
        int id = 0;

        for (int step = 0; step < 60; ++step) {
            const qint64 nowMs = qint64(s.now * 1000);
            QByteArray sql;
            switch (r.below(6)) {
            case 0: case 1: {
                // Many rows at whole minutes, so that times tie and the 500 cap bites.
                sql += "BEGIN;\n";
                for (int n = r.below(r.chance(20) ? 400 : 20); n >= 0; --n) {
                    const qint64 created = nowMs - qint64(r.below(50 * 60)) * 60000;
                    sql += QByteArray("INSERT INTO session VALUES('ses_") + QByteArray::number(++id)
                        + "','{\"providerID\":\"openai\",\"id\":\"gpt-4o\"}'," + QByteArray::number(created) + ","
                        + QByteArray::number(created + 1000) + "," + QByteArray::number(r.below(10000)) + ",10,"
                        + (r.chance(50) ? "NULL" : "0.25") + ",'build','p');\n";
                }
                sql += "COMMIT;\n";
                break;
            }
            case 2: sql = "UPDATE session SET tokens_input = tokens_input + 1 WHERE rowid % 7 = " + QByteArray::number(r.below(7)) + ";\n"; break;
            case 3: sql = "DELETE FROM session WHERE rowid % 11 = " + QByteArray::number(r.below(11)) + ";\n"; break;
            case 4:  // times the window compares by SQLite's type rules, not as integers
                sql = QByteArray("INSERT INTO session(id, time_created) VALUES('odd_") + QByteArray::number(++id) + "', "
                    + (r.chance(50) ? QByteArray::number(double(nowMs - 3600000) + 0.5, 'f', 1) : QByteArray("'text'")) + ");\n";
                if (r.chance(70))
                    sql += "DELETE FROM session WHERE id LIKE 'odd_%';\n";
                break;
            case 5: break;  // nothing changes; only the clock moves
            }
            if (!sql.isEmpty())
                fx.sql(QStringLiteral("vantrel.db"), sql);
            if (QTest::currentTestFailed())
                return;
            s.now += r.below(4) * 3600.0 + r.below(1000) / 1000.0;
            compareWithFullRead(s, SQLiteSessionReader::read(db, s.now, options), step);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // With a database that does not change, sqlite3 runs once; rows still
    // leave the window as the clock moves, exactly at 48 hours.
    void databaseUnchangedIsNotQueriedAgain()
    {
        FixtureHome fx;
        const qint64 nowMs = qint64(kStart * 1000);
        fx.sql(QStringLiteral("vantrel.db"),
               FixtureHome::sessionTable() + "INSERT INTO session(id, time_created) VALUES('old', " + QByteArray::number(nowMs - 3600000)
                   + "), ('new', " + QByteArray::number(nowMs - 60000) + ");\n");
        const CountedSqlite sqlite(fx.home());
        Source s(fx, -(std::int64_t(1) << 60), sqlite.program());  // every stamp counts as settled
        QCOMPARE(fetchEntries(s.source).size(), std::size_t(2));
        s.now = kStart + 172800 - 3600;  // 'old' exactly 48 hours old: out
        const auto later = fetchEntries(s.source);
        QCOMPARE(later.size(), std::size_t(1));
        QCOMPARE(later[0].sessionID, std::optional<QString>(QStringLiteral("new")));
        QCOMPARE(sqlite.starts(), 1);

        fx.sql(QStringLiteral("vantrel.db"), "INSERT INTO session(id, time_created) VALUES('newest', " + QByteArray::number(qint64(s.now * 1000)) + ");\n");
        QCOMPARE(fetchEntries(s.source).size(), std::size_t(2));
        QCOMPARE(sqlite.starts(), 2);
        s.now -= 7200;  // the clock went back: the window grows, ask again
        QCOMPARE(fetchEntries(s.source).size(), std::size_t(3));
        QCOMPARE(sqlite.starts(), 3);
    }

    // A failure to start the tool is not remembered: its line on every refresh.
    void startFailureIsReportedEachTime()
    {
        FixtureHome fx;
        fx.sql(QStringLiteral("vantrel.db"), FixtureHome::sessionTable());
        Source s(fx, -(std::int64_t(1) << 60), "/nonexistent/sqlite3");
        QVERIFY(fetchEntries(s.source).empty());
        QVERIFY(fetchEntries(s.source).empty());
        QCOMPARE(s.diagnostics.size(), std::size_t(2));
        QVERIFY(s.diagnostics[1].starts_with(SQLiteSessionReader::kFailurePrefix));
    }

    // A folder whose files were all stamped, with nothing changed since, is
    // not stamped again. Every way its content can change must still show:
    // through its own names, and through names it does not hold (the target
    // of a symbolic link, another hard link, a folder swapped for another).
    void quietFoldersStillSeeChanges_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("rewritten in place, same size") << 0;
        QTest::newRow("symlink target changed elsewhere") << 1;
        QTest::newRow("hard link changed elsewhere") << 2;
        QTest::newRow("folders swapped") << 3;
        QTest::newRow("folder turned into a link to another") << 4;
        QTest::newRow("file removed") << 5;
        QTest::newRow("second name made in another folder, changed through it") << 6;
        QTest::newRow("second name made outside, changed through it, five minutes on") << 7;
    }
    void quietFoldersStillSeeChanges()
    {
        QFETCH(int, change);
        FixtureHome fx;
        const fs::path root = fx.nativePath(QStringLiteral("storage/message"));
        const fs::path outside = fx.nativePath(QStringLiteral("elsewhere"));
        const auto record = [](int tokens) {
            return "{\"model\":\"gpt-4o\",\"timestamp\":\"2025-03-01T09:15:00Z\",\"input_tokens\":" + std::to_string(tokens) + "}";
        };
        fs::create_directories(root / "ses_a");
        fs::create_directories(root / "ses_b");
        fs::create_directories(outside);
        writeBytes(root / "ses_a" / "a.json", record(1000), O_TRUNC);
        writeBytes(root / "ses_b" / "b.json", record(2000), O_TRUNC);
        writeBytes(outside / "x.json", record(3000), O_TRUNC);
        std::error_code ec;
        if (change == 1)
            fs::create_symlink(outside / "x.json", root / "ses_a" / "link.json", ec);
        if (change == 2)
            fs::create_hard_link(outside / "x.json", root / "ses_a" / "hard.json", ec);
        QVERIFY(!ec);

        Source s(fx, -(std::int64_t(1) << 60));  // every stamp counts as settled: quiet at once
        for (int i = 0; i < 2; ++i) {
            compareWithFullRead(s, JsonMessageReader::read(root, s.now), i);
            if (QTest::currentTestFailed())
                return;
        }

        switch (change) {
        case 0: {
            struct stat before;
            QCOMPARE(::stat((root / "ses_a" / "a.json").c_str(), &before), 0);
            writeBytes(root / "ses_a" / "a.json", record(9999), O_TRUNC);
            touch(root / "ses_a" / "a.json", before.st_mtim.tv_sec);  // even the modification time is back
            break;
        }
        case 1:
        case 2: writeBytes(outside / "x.json", record(7777), O_TRUNC); break;
        case 3:
            fs::rename(root / "ses_a", root / "tmp", ec);
            fs::rename(root / "ses_b", root / "ses_a", ec);
            fs::rename(root / "tmp", root / "ses_b", ec);
            break;
        case 4:
            fs::remove_all(root / "ses_b", ec);
            fs::create_directory_symlink(outside, root / "ses_b", ec);
            break;
        case 5: fs::remove(root / "ses_a" / "a.json", ec); break;
        case 6:
        case 7: {
            const fs::path other = change == 6 ? root / "ses_b" / "other.json" : outside / "other.json";
            fs::create_hard_link(root / "ses_a" / "a.json", other, ec);
            QVERIFY(!ec);
            compareWithFullRead(s, JsonMessageReader::read(root, s.now), 10);
            writeBytes(other, record(5555), O_TRUNC);
            if (change == 7)
                s.now += 300;  // what no watch hears is caught by the next full pass
            break;
        }
        }
        QVERIFY(!ec);
        compareWithFullRead(s, JsonMessageReader::read(root, s.now), 2);
        // And once more after the change was taken in.
        writeBytes(root / "ses_a" / "a.json", record(4242), O_TRUNC);
        compareWithFullRead(s, JsonMessageReader::read(root, s.now), 3);
    }

    // A file the reader may not open costs only itself, and is read as soon
    // as it may be; a file that may no longer be read drops out. Run as a
    // user would see it, also when the test runs as root; the folders are
    // quiet, so only what the watch reports or a stamp shows can tell.
    void permissionChanges_data()
    {
        QTest::addColumn<bool>("logs");
        QTest::addColumn<bool>("readableFirst");
        QTest::newRow("message file: unreadable, then readable") << false << false;
        QTest::newRow("message file: readable, then unreadable") << false << true;
        QTest::newRow("log: unreadable, then readable") << true << false;
        QTest::newRow("log: readable, then unreadable") << true << true;
    }
    void permissionChanges()
    {
        QFETCH(bool, logs);
        QFETCH(bool, readableFirst);
        // Capabilities belong to each thread, and logs are read on the
        // global pool's threads too: those are made again from this thread
        // while it goes without, and again after.
        QThreadPool::globalInstance()->waitForDone();
        const auto renewPool = qScopeGuard([] { QThreadPool::globalInstance()->waitForDone(); });
        const WithoutFileAccessOverride asAUser;
        QVERIFY(asAUser.ok());
        FixtureHome fx;
        const fs::path root = fx.nativePath(logs ? QStringLiteral("log") : QStringLiteral("storage/message"));
        const fs::path locked = logs ? root / "a.jsonl" : root / "ses_a" / "a.json";
        const fs::path open = logs ? root / "b.jsonl" : root / "ses_b" / "b.json";
        fs::create_directories(locked.parent_path());
        fs::create_directories(open.parent_path());
        writeBytes(locked, "{\"model\":\"locked\",\"input_tokens\":1000}\n", O_TRUNC);
        writeBytes(open, "{\"model\":\"open\",\"input_tokens\":2000}\n", O_TRUNC);
        const auto setReadable = [&](bool readable) {
            QCOMPARE(::chmod(locked.c_str(), readable ? 0644 : 0), 0);
        };
        const auto full = [&](Instant now) {
            return logs ? LogReader::read(root, now) : JsonMessageReader::read(root, now);
        };

        Source s(fx, -(std::int64_t(1) << 60));  // every stamp counts as settled: quiet at once
        setReadable(readableFirst);
        for (int i = 0; i < 2; ++i) {
            const auto expected = full(s.now);
            QCOMPARE(expected.size(), std::size_t(readableFirst ? 2 : 1));
            compareWithFullRead(s, expected, i);
            if (QTest::currentTestFailed())
                return;
        }
        setReadable(!readableFirst);
        const auto expected = full(s.now);
        QCOMPARE(expected.size(), std::size_t(readableFirst ? 1 : 2));
        compareWithFullRead(s, expected, 2);
    }

    // Overlapping refreshes take turns and each returns the whole list.
    void overlappingRefreshes()
    {
        FixtureHome fx;
        std::string text;
        for (int i = 0; i < 2000; ++i)
            text += "{\"model\":\"m" + std::to_string(i) + "\"}\n";
        fx.write(QStringLiteral("log/a.jsonl"), QByteArray::fromStdString(text));
        Source s(fx);
        std::vector<std::size_t> sizes(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < sizes.size(); ++t)
            threads.emplace_back([&, t] { sizes[t] = fetchEntries(s.source).size(); });
        for (std::thread &t : threads)
            t.join();
        for (std::size_t n : sizes)
            QCOMPARE(n, std::size_t(2000));
    }
};

QTEST_GUILESS_MAIN(TestIncrementalReaders)
#include "tst_incrementalreaders.moc"
