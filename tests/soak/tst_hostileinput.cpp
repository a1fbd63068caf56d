// Hostile input at scale, read through the real data source on real files: a
// message folder of 100,000 entries among which FIFOs, a listening socket,
// symlink loops, links to devices and unreadable files hide; logs of 64 MiB
// (2 GiB with METERLARK_HOSTILE_LARGE=1, as bench/soak.sh runs
// them) made of NUL bytes, of one huge record or of good lines; and a file
// swapped with a directory, a FIFO or a link while it is being read. Every
// read must return, keep every good record and crash on nothing; a hang ends
// in the test's time-out. Figures go to "meterlark.soak" at info level.
#include "SoakSupport.h"
#include "WithoutFileAccessOverride.h"

#include <EntryCopies.h>
#include <VantrelDataSource.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

Q_LOGGING_CATEGORY(lcHostile, "meterlark.soak", QtInfoMsg)

namespace {

using SteadyClock = std::chrono::steady_clock;

bool largeRun() { return SoakSupport::envNumber("METERLARK_HOSTILE_LARGE", 0) > 0; }

// A record of one input token and no output: the sum of the input tokens
// counts the records that were read.
const std::string kGoodRecord = R"({"provider":"anthropic","model":"claude-sonnet-4-6","input_tokens":1,)"
                                R"("output_tokens":0,"timestamp":"2026-03-01T09:15:00Z"})";

qint64 inputTokenSum(const std::vector<VantrelEntry> &entries)
{
    return std::accumulate(entries.begin(), entries.end(), qint64(0),
                           [](qint64 sum, const VantrelEntry &e) { return sum + e.inputTokens; });
}

bool writeFile(const std::string &path, const std::string &bytes, mode_t mode = 0644)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return ::close(fd) == 0 && ok;
}

// A bound, listening Unix socket at path; the descriptor is returned (the
// caller closes it), -1 on failure.
int listeningSocket(const std::string &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The next read of /proc/self/status reports the peak resident memory from now.
void resetPeakResidentMemory()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

enum class Replacement { directory, fifo, symlinkLoop, deviceLink };

} // namespace

Q_DECLARE_METATYPE(Replacement)

class TestHostileInput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void hundredThousandEntries();
    void hugeLog_data();
    void hugeLog();
    void entrySwappedWhileReading_data();
    void entrySwappedWhileReading();

private:
    std::string data(const char *relative) const
    {
        return QFile::encodeName(VantrelDataSource::dataDirectory(m_home->path())).toStdString() + "/" + relative;
    }

    std::unique_ptr<QTemporaryDir> m_home;
};

void TestHostileInput::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
}

void TestHostileInput::hundredThousandEntries()
{
    constexpr int kEntries = 100'000;
    QVERIFY(QDir().mkpath(QString::fromStdString(data("storage/message/crowded"))));
    const std::string folder = data("storage/message/crowded") + "/";
    int entries = 0;
    int good = 0;
    const auto add = [&](bool ok, bool counts) {
        QVERIFY(ok);
        ++entries;
        good += counts;
    };

    // Named like message files, none of them one.
    for (int i = 0; i < 20; ++i)
        add(::mkfifo((folder + "fifo" + std::to_string(i) + ".json").c_str(), 0644) == 0, false);
    const int socket = listeningSocket(folder + "sock.json");
    add(socket >= 0, false);
    for (int i = 0; i < 10; ++i) {
        const std::string a = "loop" + std::to_string(i) + "a.json", b = "loop" + std::to_string(i) + "b.json";
        add(::symlink(b.c_str(), (folder + a).c_str()) == 0, false);
        add(::symlink(a.c_str(), (folder + b).c_str()) == 0, false);
        const std::string self = "self" + std::to_string(i) + ".json";
        add(::symlink(self.c_str(), (folder + self).c_str()) == 0, false);
        add(::symlink("gone.json", (folder + "dangling" + std::to_string(i) + ".json").c_str()) == 0, false);
        add(writeFile(folder + "array" + std::to_string(i) + ".json", "[" + kGoodRecord + "]"), false);
        add(writeFile(folder + "cut" + std::to_string(i) + ".json", kGoodRecord.substr(0, 40 + i)), false);
        add(writeFile(folder + "empty" + std::to_string(i) + ".json", ""), false);
        add(writeFile(folder + "latin1-" + std::to_string(i) + ".json", R"({"model":"caf)" "\xe9" R"("})"), false);
        add(::mkdir((folder + "dir" + std::to_string(i) + ".json").c_str(), 0755) == 0, false);
        QVERIFY(writeFile(folder + "dir" + std::to_string(i) + ".json/deeper.json", kGoodRecord));
    }
    for (const char *device : {"/dev/zero", "/dev/urandom", "/dev/null", "/dev/tty"})
        add(::symlink(device, (folder + "device" + std::string(device + 5) + ".json").c_str()) == 0, false);
    // Unreadable files, read as a user would (root's power to read anything
    // is set aside for this test).
    for (int i = 0; i < 10; ++i)
        add(writeFile(folder + "locked" + std::to_string(i) + ".json", kGoodRecord, 0000), false);
    // A link to a good file outside counts like the file.
    QVERIFY(writeFile(data("outside.json"), kGoodRecord));
    add(::symlink("../../../outside.json", (folder + "link.json").c_str()) == 0, true);
    while (entries < kEntries)
        add(writeFile(folder + "m" + std::to_string(entries) + ".json", kGoodRecord), true);

    // Folders beside it that are no folders, or lead nowhere.
    QVERIFY(::mkfifo(data("storage/message/fifo").c_str(), 0644) == 0);
    QVERIFY(::symlink("loop", data("storage/message/loop").c_str()) == 0);
    QVERIFY(::symlink("/dev/zero", data("storage/message/zero").c_str()) == 0);
    QVERIFY(::mkdir(data("storage/message/locked").c_str(), 0000) == 0);

    const WithoutFileAccessOverride asAUser;
    QVERIFY(asAUser.ok());
    VantrelDataSource source(m_home->path());
    const auto started = SteadyClock::now();
    const std::vector<VantrelEntry> read = fetchEntries(source);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    ::close(socket);

    qCInfo(lcHostile, "%d entries in one folder, %d good: %zu read in %.2f s", entries, good, read.size(), seconds);
    QCOMPARE(qsizetype(read.size()), qsizetype(good));
    QCOMPARE(inputTokenSum(read), qint64(good));

    // Read again by the same source, which may remember the first read.
    const std::vector<VantrelEntry> again = fetchEntries(source);
    QCOMPARE(qsizetype(again.size()), qsizetype(good));
    QCOMPARE(inputTokenSum(again), qint64(good));
}

void TestHostileInput::hugeLog_data()
{
    QTest::addColumn<QString>("content");
    QTest::newRow("NUL bytes, no line feed") << QStringLiteral("zeros");
    QTest::newRow("one record with a huge text") << QStringLiteral("huge record");
    QTest::newRow("good lines") << QStringLiteral("lines");
}

// One log of 64 MiB (2 GiB in the large run) beside a small good log: the
// good log's records are always read; the huge one gives what it holds, and
// a record appended to it afterwards is read too.
void TestHostileInput::hugeLog()
{
    QFETCH(QString, content);
    const off_t size = largeRun() ? (off_t(2) << 30) : (off_t(64) << 20);
    QVERIFY(QDir().mkpath(QString::fromStdString(data("log"))));
    QVERIFY(writeFile(data("log/good.jsonl"), kGoodRecord + "\n" + kGoodRecord + "\n" + kGoodRecord + "\n"));

    const std::string hugePath = data("log/huge.log");
    qint64 hugeRecords = 0;
    if (content == "zeros") {
        // Sparse: made at once, read as NUL bytes.
        const int fd = ::open(hugePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::ftruncate(fd, size), 0);
        ::close(fd);
    } else {
        FILE *f = std::fopen(hugePath.c_str(), "we");
        QVERIFY(f);
        std::string chunk;
        if (content == "huge record") {
            std::fputs(R"({"provider":"anthropic","input_tokens":1,"note":")", f);
            chunk.assign(1 << 20, 'x');
            for (off_t written = 0; written < size; written += off_t(chunk.size()))
                QCOMPARE(std::fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
            std::fputs("\"}\n", f);
            hugeRecords = 1;
        } else {
            while (chunk.size() < (1 << 20)) {
                chunk += kGoodRecord + "\n";
                ++hugeRecords;
            }
            const qint64 perChunk = hugeRecords;
            hugeRecords = 0;
            for (off_t written = 0; written < size; written += off_t(chunk.size())) {
                QCOMPARE(std::fwrite(chunk.data(), 1, chunk.size(), f), chunk.size());
                hugeRecords += perChunk;
            }
        }
        QCOMPARE(std::fclose(f), 0);
    }

    struct stat st;
    QCOMPARE(::stat(hugePath.c_str(), &st), 0);
    resetPeakResidentMemory();
    const double before = SoakSupport::residentMegabytes();
    VantrelDataSource source(m_home->path());
    const auto started = SteadyClock::now();
    std::vector<VantrelEntry> read = fetchEntries(source);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    const double peak = SoakSupport::peakResidentMegabytes();
    const qint64 tokens = inputTokenSum(read);
    const std::size_t count = read.size();
    read = {};

    // The agent appends a record; the same source reads again.
    {
        FILE *f = std::fopen(hugePath.c_str(), "ae");
        QVERIFY(f);
        std::fputs(("\n" + kGoodRecord + "\n").c_str(), f);
        QCOMPARE(std::fclose(f), 0);
    }
    read = fetchEntries(source);
    const qint64 tokensAfterAppend = inputTokenSum(read);
    const std::size_t countAfterAppend = read.size();
    read = {};
    ::unlink(hugePath.c_str());

    qCInfo(lcHostile, "log of %.0f MiB (%s): %zu records in %.1f s; resident memory %.0f MB before, %.0f MB at "
                      "the peak (%.2f times the file)",
           double(st.st_size) / (1 << 20), qPrintable(content), count, seconds, before, peak,
           (peak - before) / (double(st.st_size) / (1 << 20)));
    QCOMPARE(qint64(count), 3 + hugeRecords);
    QCOMPARE(tokens, 3 + hugeRecords);
    QCOMPARE(qint64(countAfterAppend), 4 + hugeRecords);
    QCOMPARE(tokensAfterAppend, 4 + hugeRecords);
}

void TestHostileInput::entrySwappedWhileReading_data()
{
    QTest::addColumn<QString>("layoutEntry");
    QTest::addColumn<Replacement>("replacement");
    const QString message = QStringLiteral("storage/message/s1/swap.json");
    const QString log = QStringLiteral("log/swap.jsonl");
    QTest::newRow("message file and directory") << message << Replacement::directory;
    QTest::newRow("message file and FIFO") << message << Replacement::fifo;
    QTest::newRow("message file and symlink loop") << message << Replacement::symlinkLoop;
    QTest::newRow("message file and link to /dev/zero") << message << Replacement::deviceLink;
    QTest::newRow("log and directory") << log << Replacement::directory;
    QTest::newRow("log and FIFO") << log << Replacement::fifo;
    QTest::newRow("log and link to /dev/zero") << log << Replacement::deviceLink;
}

// A thread swaps the entry with something else (atomically, renameat2
// RENAME_EXCHANGE) as fast as it can while the data source reads again and
// again: each read sees the good file or the stand-in, never loses the other
// good records, never blocks and never crashes.
void TestHostileInput::entrySwappedWhileReading()
{
    QFETCH(QString, layoutEntry);
    QFETCH(Replacement, replacement);
    const std::string entry = data(qPrintable(layoutEntry));
    const std::string folder = entry.substr(0, entry.rfind('/'));
    const std::string standIn = folder + "/.stand-in";  // hidden: never listed
    const bool messages = layoutEntry.startsWith("storage");
    constexpr int kOthers = 100;
    constexpr int kReads = 100;

    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    for (int i = 0; i < kOthers; ++i) {
        const std::string name = messages ? "m" + std::to_string(i) + ".json" : "l" + std::to_string(i) + ".jsonl";
        QVERIFY(writeFile(folder + "/" + name, kGoodRecord + "\n"));
    }
    QVERIFY(writeFile(entry, kGoodRecord + "\n"));
    switch (replacement) {
    case Replacement::directory:
        QCOMPARE(::mkdir(standIn.c_str(), 0755), 0);
        QVERIFY(writeFile(standIn + "/inner.json", kGoodRecord));
        break;
    case Replacement::fifo:
        QCOMPARE(::mkfifo(standIn.c_str(), 0644), 0);
        break;
    case Replacement::symlinkLoop:
        QCOMPARE(::symlink(entry.c_str(), standIn.c_str()), 0);  // once swapped, it names itself
        break;
    case Replacement::deviceLink:
        QCOMPARE(::symlink("/dev/zero", standIn.c_str()), 0);
        break;
    }

    std::atomic<long> swaps{0};
    std::atomic<bool> swapFailed{false};
    std::jthread swapper([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            if (::renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, standIn.c_str(), RENAME_EXCHANGE) != 0) {
                swapFailed = true;
                return;
            }
            ++swaps;
        }
    });

    VantrelDataSource source(m_home->path());
    int sawFile = 0, sawStandIn = 0, other = 0;
    for (int round = 0; round < kReads; ++round) {
        const std::vector<VantrelEntry> read = fetchEntries(source);
        const qint64 tokens = inputTokenSum(read);
        if (qint64(read.size()) == kOthers + 1 && tokens == kOthers + 1)
            ++sawFile;
        else if (qint64(read.size()) == kOthers && tokens == kOthers)
            ++sawStandIn;
        else
            ++other;
    }
    swapper.request_stop();
    swapper.join();

    qCInfo(lcHostile, "%s: %ld swaps; %d reads saw the file %d times and the stand-in %d times",
           QTest::currentDataTag(), swaps.load(), kReads, sawFile, sawStandIn);
    QVERIFY(!swapFailed);
    QCOMPARE(other, 0);
}

QTEST_GUILESS_MAIN(TestHostileInput)
#include "tst_hostileinput.moc"
