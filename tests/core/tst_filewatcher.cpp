// The inotify watcher on real directories: recursion, coalescing, lifecycle
// and the directory trees it must survive.
#include <InotifyFileWatcher.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts onChange calls as a signal QSignalSpy can wait for, and remembers
// whether every call ran on the test's (main) thread, whose event loop the
// watcher hears the kernel through.
class CallLog : public QObject {
    Q_OBJECT
public:
    std::function<void()> callback()
    {
        return [this] {
            m_allOnMain = m_allOnMain && std::this_thread::get_id() == m_mainThread;
            Q_EMIT called();
        };
    }
    bool allOnMain() const { return m_allOnMain; }

Q_SIGNALS:
    void called();

private:
    const std::thread::id m_mainThread = std::this_thread::get_id();
    bool m_allOnMain = true;
};

void writeFile(const QString &path, const QByteArray &data = "x")
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Append), qPrintable(path));
    f.write(data);
}

// A batch is due one second (the watcher's latency) after its first change.
// Waits for a call that must come return as soon as it does, so they can
// leave ample room for a loaded machine; waits that a call must not end look
// one latency and a margin ahead.
constexpr int kDelivered = 20000;
constexpr int kQuiet = 2000;

} // namespace

class TestFileWatcher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void changeBelowIsReported_data();
    void changeBelowIsReported();
    void burstIsOneCall();
    void changesBeforeStartAreNotReplayed();
    void newDirectoriesAreWatched_data();
    void newDirectoriesAreWatched();
    void lifecycle();
    void emptyOnChangeIsIgnored();
    void stopFromInsideOnChange();
    void overflowRewatchesTheTree();
    void awkwardTrees_data();
    void awkwardTrees();
    void reportsWhatChanged_data();
    void reportsWhatChanged();
    void alsoWatchedPaths_data();
    void alsoWatchedPaths();
};

void TestFileWatcher::changeBelowIsReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("new file three levels down") << "create";
    QTest::newRow("file three levels down written") << "append";
    QTest::newRow("file three levels down removed") << "remove";
    QTest::newRow("file renamed three levels down") << "rename";
    QTest::newRow("mode of a file changed") << "chmod";
    QTest::newRow("directory removed") << "rmdir";
    QTest::newRow("file at the top") << "top";
}

void TestFileWatcher::changeBelowIsReported()
{
    QFETCH(QString, kind);
    QTemporaryDir root;
    const QString deep = root.filePath("a/b/c");
    QVERIFY(QDir().mkpath(deep));
    writeFile(deep + "/old.json");
    QVERIFY(QDir().mkpath(root.filePath("a/empty")));

    CallLog log;
    QSignalSpy spy(&log, &CallLog::called);
    InotifyFileWatcher watcher;
    watcher.setOnChange(log.callback());
    watcher.start(root.path());
    QCOMPARE(watcher.watchedDirectoryCount(), 5);

    if (kind == "create")
        writeFile(deep + "/new.json");
    else if (kind == "append")
        writeFile(deep + "/old.json", "more");
    else if (kind == "remove")
        QVERIFY(QFile::remove(deep + "/old.json"));
    else if (kind == "rename")
        QVERIFY(QFile::rename(deep + "/old.json", deep + "/renamed.json"));
    else if (kind == "chmod")
        QVERIFY(::chmod(QFile::encodeName(deep + "/old.json").constData(), 0600) == 0);
    else if (kind == "rmdir")
        QVERIFY(QDir().rmdir(root.filePath("a/empty")));
    else
        writeFile(root.filePath("top.log"));

    QVERIFY(spy.wait(kDelivered));
    QCOMPARE(spy.count(), 1);
    QVERIFY(log.allOnMain());
}

void TestFileWatcher::burstIsOneCall()
{
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("storage/message")));
    CallLog log;
    QSignalSpy spy(&log, &CallLog::called);
    // A latency long enough that the whole burst falls into the first batch
    // however slowly a loaded machine writes it.
    constexpr std::chrono::seconds kLatency(5);
    InotifyFileWatcher watcher(kLatency);
    watcher.setOnChange(log.callback());
    watcher.start(root.path());

    for (int i = 0; i < 200; ++i)
        writeFile(root.filePath(QStringLiteral("storage/message/msg_%1.json").arg(i)));

    QVERIFY(spy.wait(kDelivered));
    QVERIFY(!spy.wait(int(std::chrono::milliseconds(kLatency).count()) + kQuiet));
    QCOMPARE(spy.count(), 1);
}

void TestFileWatcher::changesBeforeStartAreNotReplayed()
{
    QTemporaryDir root;
    CallLog log;
    QSignalSpy spy(&log, &CallLog::called);
    InotifyFileWatcher watcher;
    watcher.setOnChange(log.callback());
    for (int i = 0; i < 20; ++i)
        writeFile(root.filePath(QStringLiteral("before_%1.jsonl").arg(i)));
    QVERIFY(QDir().mkpath(root.filePath("x/y")));

    watcher.start(root.path());
    QVERIFY(!spy.wait(kQuiet));
}

void TestFileWatcher::newDirectoriesAreWatched_data()
{
    QTest::addColumn<QString>("make");      // what appears after start
    QTest::addColumn<QString>("deepest");   // where a file is written afterwards
    QTest::addColumn<int>("watched");       // directories watched in the end
    QTest::newRow("one new directory") << "mkdir" << "session" << 2;
    QTest::newRow("mkdir -p of a deep tree") << "mkpath" << "s/t/u/v/w/x" << 7;
    QTest::newRow("a tree moved in from outside") << "move" << "moved/inner/most" << 4;
}

void TestFileWatcher::newDirectoriesAreWatched()
{
    QFETCH(QString, make);
    QFETCH(QString, deepest);
    QFETCH(int, watched);
    QTemporaryDir root;
    QTemporaryDir outside;

    CallLog log;
    QSignalSpy spy(&log, &CallLog::called);
    InotifyFileWatcher watcher;
    watcher.setOnChange(log.callback());
    watcher.start(root.path());

    if (make == "mkdir") {
        QVERIFY(QDir(root.path()).mkdir(deepest));
    } else if (make == "mkpath") {
        QVERIFY(QDir(root.path()).mkpath(deepest));
    } else {
        QVERIFY(QDir(outside.path()).mkpath("tree/inner/most"));
        writeFile(outside.filePath("tree/inner/most/early.json"));
        QVERIFY(QDir().rename(outside.filePath("tree"), root.filePath("moved")));
    }
    // The batch is delivered after the new directories have been scanned.
    QVERIFY(spy.wait(kDelivered));
    QCOMPARE(watcher.watchedDirectoryCount(), watched);

    writeFile(root.filePath(deepest + "/late.json"));
    QVERIFY(spy.wait(kDelivered));
    QCOMPARE(spy.count(), 2);
}

void TestFileWatcher::lifecycle()
{
    QTemporaryDir first;
    QTemporaryDir second;
    CallLog log;
    QSignalSpy spy(&log, &CallLog::called);
    InotifyFileWatcher watcher;
    watcher.setOnChange(log.callback());

    watcher.stop();  // never started: nothing happens
    watcher.start(first.path());
    watcher.start(second.path());  // ignored: stays on the first path
    writeFile(second.filePath("ignored.json"));
    QVERIFY(!spy.wait(kQuiet));
    writeFile(first.filePath("seen.json"));
    QVERIFY(spy.wait(kDelivered));
    QCOMPARE(spy.count(), 1);

    // A change whose batch is still pending when stop returns is not reported.
    writeFile(first.filePath("pending.json"));
    watcher.stop();
    watcher.stop();
    QCOMPARE(watcher.watchedDirectoryCount(), 0);
    writeFile(first.filePath("after.json"));
    QVERIFY(!spy.wait(kQuiet));
    QCOMPARE(spy.count(), 1);

    // Once stopped it may watch another path.
    watcher.start(second.path());
    writeFile(second.filePath("again.json"));
    QVERIFY(spy.wait(kDelivered));
    QCOMPARE(spy.count(), 2);
}

void TestFileWatcher::emptyOnChangeIsIgnored()
{
    QTemporaryDir root;
    CallLog log;
    QSignalSpy spy(&log, &CallLog::called);
    InotifyFileWatcher watcher;
    watcher.start(root.path());
    writeFile(root.filePath("unheard.json"));
    QVERIFY(!spy.wait(kQuiet));  // that batch passes with nobody to tell
    watcher.setOnChange(log.callback());
    writeFile(root.filePath("heard.json"));
    QVERIFY(spy.wait(kDelivered));
    QVERIFY(!spy.wait(kQuiet));
    QCOMPARE(spy.count(), 1);
}

void TestFileWatcher::stopFromInsideOnChange()
{
    QTemporaryDir root;
    CallLog log;
    QSignalSpy spy(&log, &CallLog::called);
    InotifyFileWatcher watcher;
    const auto report = log.callback();
    watcher.setOnChange([&watcher, report] {
        watcher.stop();  // must neither deadlock nor let another call through
        report();
    });
    watcher.start(root.path());
    writeFile(root.filePath("one.json"));
    QVERIFY(spy.wait(kDelivered));
    writeFile(root.filePath("two.json"));
    QVERIFY(!spy.wait(kQuiet));
    QCOMPARE(spy.count(), 1);
}

void TestFileWatcher::overflowRewatchesTheTree()
{
    QFile limitFile("/proc/sys/fs/inotify/max_queued_events");
    QVERIFY(limitFile.open(QIODevice::ReadOnly));
    const int queueLimit = limitFile.readAll().trimmed().toInt();
    if (queueLimit <= 0 || queueLimit > 200000)
        QSKIP("event queue limit too large to fill here");

    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.filePath("flood")));
    CallLog log;
    QSignalSpy spy(&log, &CallLog::called);
    InotifyFileWatcher watcher;
    watcher.setOnChange(log.callback());
    watcher.start(root.path());
    writeFile(root.filePath("start.json"));
    QVERIFY(spy.wait(kDelivered));

    // The watcher reads only while the event loop runs, and this loop runs
    // none: two events per file (create, close) fill the queue, and the
    // directory made after that is lost from it and is found only by
    // watching anew.
    for (int i = 0; i < queueLimit / 2 + 50; ++i)
        writeFile(root.filePath(QStringLiteral("flood/%1").arg(i)), {});
    QVERIFY(QDir().mkpath(root.filePath("late/dir")));

    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
    QCOMPARE(watcher.watchedDirectoryCount(), 4);
    QVERIFY(watcher.takeChanges().everything);
    writeFile(root.filePath("late/dir/after.json"));
    QVERIFY(spy.wait(kDelivered));
}

void TestFileWatcher::awkwardTrees_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("watched");
    QTest::addColumn<bool>("heard");  // a file written at the top is reported
    QTest::newRow("missing directory") << "missing" << 0 << false;
    QTest::newRow("path is a regular file") << "file" << 0 << false;
    QTest::newRow("symbolic link loops and links out") << "links" << 2 << true;
    QTest::newRow("watched path is a link to the data") << "rootlink" << 2 << true;
    QTest::newRow("a FIFO in the tree") << "fifo" << 1 << true;
}

void TestFileWatcher::awkwardTrees()
{
    QFETCH(QString, shape);
    QFETCH(int, watched);
    QFETCH(bool, heard);
    QTemporaryDir base;
    QTemporaryDir elsewhere;
    QString path = base.filePath("data");

    if (shape == "file") {
        writeFile(path);
    } else if (shape == "links") {
        QVERIFY(QDir().mkpath(path + "/sub"));
        QVERIFY(QFile::link(path, path + "/sub/loop"));          // back to the top
        QVERIFY(QFile::link("..", path + "/sub/up"));            // relative loop
        QVERIFY(QFile::link(elsewhere.path(), path + "/out"));   // outside the tree
        QVERIFY(QFile::link(path + "/nowhere", path + "/dangling"));
    } else if (shape == "rootlink") {
        QVERIFY(QDir().mkpath(elsewhere.filePath("real/sub")));
        QVERIFY(QFile::link(elsewhere.filePath("real"), path));
    } else if (shape == "fifo") {
        QVERIFY(QDir().mkpath(path));
        QVERIFY(::mkfifo(QFile::encodeName(path + "/pipe").constData(), 0600) == 0);
    }

    CallLog log;
    QSignalSpy spy(&log, &CallLog::called);
    InotifyFileWatcher watcher;
    watcher.setOnChange(log.callback());
    watcher.start(path);
    QCOMPARE(watcher.watchedDirectoryCount(), watched);

    if (shape == "links") {
        // Reachable only through a link: not ours.
        writeFile(elsewhere.filePath("outside.json"));
        QVERIFY(!spy.wait(kQuiet));
    }
    if (QFileInfo(path).isDir())
        writeFile(path + "/top.json");
    else
        QVERIFY(QDir().mkpath(base.filePath("other")));
    QCOMPARE(spy.wait(heard ? kDelivered : kQuiet), heard);
    watcher.stop();
}

void TestFileWatcher::reportsWhatChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("directories");  // reported as changed, relative to the root
    QTest::addColumn<QString>("named");            // "dir:name" reported as an entry that changed
    QTest::newRow("file written in place") << "append" << QStringList{} << "a/b:old.json";
    QTest::newRow("file made") << "create" << QStringList{"a/b"} << "a/b:new.json";
    QTest::newRow("file renamed") << "rename" << QStringList{"a/b"} << "a/b:renamed.json";
    QTest::newRow("directory made, with one inside") << "mkpath" << QStringList{"a", "a/c", "a/c/d"} << "a:c";
    QTest::newRow("directory removed") << "rmdir" << QStringList{"a", "a/empty"} << "a:empty";
}

// takeChanges names what changed since the last report, once; it says
// everything changed before the first report and once stopped, and counts
// as watched only directories it watches.
void TestFileWatcher::reportsWhatChanged()
{
    QFETCH(QString, change);
    QFETCH(QStringList, directories);
    QFETCH(QString, named);
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    QVERIFY(QDir().mkpath(root.filePath("a/b")));
    QVERIFY(QDir().mkpath(root.filePath("a/empty")));
    writeFile(root.filePath("a/b/old.json"));
    QVERIFY(QFile::link(elsewhere.path(), root.filePath("linked")));
    const auto native = [&](const QString &relative) { return QFile::encodeName(root.filePath(relative)).toStdString(); };

    InotifyFileWatcher watcher;
    watcher.start(root.path());
    QVERIFY(watcher.takeChanges().everything);
    const FileChanges quiet = watcher.takeChanges();
    QVERIFY(!quiet.everything);
    QVERIFY(quiet.directories.empty() && quiet.entries.empty());
    QVERIFY(quiet.isWatched(native("a/b")));
    QVERIFY(!quiet.isWatched(native("linked")));  // links are not followed

    if (change == "append")
        writeFile(root.filePath("a/b/old.json"), "more");
    else if (change == "create")
        writeFile(root.filePath("a/b/new.json"));
    else if (change == "rename")
        QVERIFY(QFile::rename(root.filePath("a/b/old.json"), root.filePath("a/b/renamed.json")));
    else if (change == "mkpath")
        QVERIFY(QDir().mkpath(root.filePath("a/c/d")));
    else
        QVERIFY(QDir().rmdir(root.filePath("a/empty")));

    const FileChanges report = watcher.takeChanges();
    QVERIFY(!report.everything);
    std::set<std::string> expected;
    for (const QString &d : std::as_const(directories))
        expected.insert(native(d));
    QCOMPARE(report.directories, expected);
    const QStringList dirAndName = named.split(u':');
    const auto entries = report.entries.find(native(dirAndName[0]));
    QVERIFY(entries != report.entries.end());
    QVERIFY(entries->second.contains(QFile::encodeName(dirAndName[1]).toStdString()));
    if (change == "mkpath")
        QVERIFY(report.isWatched(native("a/c/d")));  // watched as it appeared
    if (change == "rmdir")
        QVERIFY(!report.isWatched(native("a/empty")));
    const FileChanges again = watcher.takeChanges();  // taken once
    QVERIFY(!again.everything && again.directories.empty() && again.entries.empty());

    watcher.stop();
    const FileChanges stopped = watcher.takeChanges();
    QVERIFY(stopped.everything);
    QVERIFY(!stopped.isWatched(native("a/b")));
    QVERIFY(!report.isWatched(native("a/b")));  // an older report's answer follows the watcher
}

void TestFileWatcher::alsoWatchedPaths_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("named");  // the entry of the config folder that the report names
    QTest::newRow("file written in place") << "append" << "settings.json";
    QTest::newRow("file replaced by a rename") << "replace" << "settings.json";
    QTest::newRow("entry made in the folder") << "create" << "other";
    QTest::newRow("file written after being replaced") << "append after replace" << "settings.json";
}

// A settings file and its folder, outside the tree, heard through the tree's
// watcher like the tree: one batch (onChange) and the same report, which
// names the entry under the folder; silence once the set is dropped.
void TestFileWatcher::alsoWatchedPaths()
{
    QFETCH(QString, change);
    QFETCH(QString, named);
    QTemporaryDir root;
    QTemporaryDir config;
    const QString file = config.filePath("settings.json");
    writeFile(file);
    const std::string folder = QFile::encodeName(config.path()).toStdString();
    CallLog log;
    QSignalSpy calls(&log, &CallLog::called);
    InotifyFileWatcher watcher;
    watcher.setOnChange(log.callback());
    // Given before start: kept for it.
    watcher.watchAlso({file, config.path()});
    watcher.start(root.path());
    QVERIFY(watcher.takeChanges().everything);

    const auto replace = [&] {
        writeFile(config.filePath("settings.json.new"), "y");
        // Over the old file in one step, as the settings store saves.
        QCOMPARE(::rename(QFile::encodeName(config.filePath("settings.json.new")).constData(), QFile::encodeName(file).constData()), 0);
    };
    if (change == "append") {
        writeFile(file, "more");
    } else if (change == "replace") {
        replace();
    } else if (change == "create") {
        writeFile(config.filePath("other"));
    } else {
        replace();
        QVERIFY(calls.wait(kDelivered));
        QVERIFY(watcher.takeChanges().touches(folder));
        watcher.watchAlso({file, config.path()});  // as the owner does after each report
        calls.clear();
        writeFile(file, "more");
    }
    QVERIFY(calls.wait(kDelivered));
    QVERIFY(!calls.wait(kQuiet));
    QCOMPARE(calls.count(), 1);
    QVERIFY(log.allOnMain());
    const FileChanges report = watcher.takeChanges();
    QVERIFY(!report.everything);
    const auto entries = report.entries.find(folder);
    QVERIFY(entries != report.entries.end());
    QVERIFY(entries->second.contains(QFile::encodeName(named).toStdString()));
    QVERIFY(!report.touches(QFile::encodeName(root.path()).toStdString()));

    watcher.watchAlso({});
    calls.clear();
    writeFile(file, "again");
    writeFile(config.filePath("another"));
    QVERIFY(!calls.wait(kQuiet));
    const FileChanges after = watcher.takeChanges();
    QVERIFY(!after.everything && after.entries.empty() && after.directories.empty());
}

QTEST_GUILESS_MAIN(TestFileWatcher)
#include "tst_filewatcher.moc"
