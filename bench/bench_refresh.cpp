// What a refresh costs when little or nothing changed, next to a floor
// measured on the same files in the same run:
//   nothing changed   vs. a full read of the same data (target <= 5 %, and
//                     under 50 ms)
//   one file changed  vs. reading and parsing that file alone (and, for
//                     context, vs. a stat of every message file)
//   1 MB appended     vs. parsing just those bytes
//   cold full read    vs. reading the same bytes without parsing (a fresh
//                     data source; the page cache is warm, or with --cold
//                     emptied before every run); at full size the 1 GB of
//                     logs also against 2 s, its target on the 2-core
//                     build machine
//
//   bench_refresh [--quick] [--cold] [--dir DIR] [--only json|logs]
// --quick uses a tenth of the sizes. DIR (default: a temporary directory)
// needs about 1.5 GB free for the full run.

#include "BenchTiming.h"
#include "HistoryGenerator.h"

#include <EntryCopies.h>
#include <FreedMemory.h>
#include <InotifyFileWatcher.h>
#include <JsonMessageReader.h>
#include <LocalFiles.h>
#include <LogReader.h>
#include <UsageCalculator.h>
#include <VantrelDataSource.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {


// Best of `runs`, each run preceded by `prepare` (not timed), floor and
// subject alternating so that caches and frequency scaling treat both alike.
std::pair<double, double> bestOf(int runs, const std::function<void()> &prepare, const std::function<void()> &floor,
                                 const std::function<void()> &subject)
{
    double f = 1e300, s = 1e300;
    for (int i = 0; i < runs; ++i) {
        prepare();
        f = std::min(f, millis(floor));
        prepare();
        s = std::min(s, millis(subject));
    }
    return {f, s};
}

std::size_t g_sink = 0;

// A row with a target says whether it was met; a row without one (nullopt)
// is context and prints no verdict.
void report(const std::string &what, const char *floorName, std::pair<double, double> t, const char *target,
            std::optional<bool> met)
{
    std::printf("| %-34s | %9.2f | %-40s | %9.2f | %8.3fx | %-22s | %s |\n", what.c_str(), t.second, floorName, t.first,
                t.second / t.first, target, !met ? "" : *met ? "met" : "MISSED");
    std::fflush(stdout);
}

void reportNoChange(const std::string &what, std::pair<double, double> t)
{
    const double ratio = t.second / t.first;
    report(what, "a full read", t, "<= 0.05x and < 50 ms", ratio <= 0.05 && t.second < 50);
}

// For the unchanged refresh: all floor runs first, then all refreshes. A full
// read frees millions of small blocks, and the allocator's first call after
// that tidies them up, which would otherwise be billed to the refresh that
// happens to follow.
std::pair<double, double> floorThenSubject(int runs, const std::function<void()> &floor, const std::function<void()> &subject)
{
    double f = 1e300, s = 1e300;
    for (int i = 0; i < runs; ++i)
        f = std::min(f, millis(floor));
    subject();
    for (int i = 0; i < runs; ++i)
        s = std::min(s, millis(subject));
    return {f, s};
}

// Reading the bytes at their cheapest: each file through one reused buffer,
// so that neither allocation nor page faults count.
void readAll(const std::vector<std::string> &paths)
{
    static std::vector<char> buffer(std::size_t(8) << 20);
    for (const std::string &p : paths) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            g_sink += std::size_t(n) + std::size_t(buffer[0]);
        ::close(fd);
    }
}

// With --cold: empties the page cache before each cold run (needs root), so
// that both the floor and the read fetch the bytes from the disk.
bool g_dropCaches = false;
void dropCaches()
{
    if (!g_dropCaches)
        return;
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, "3", 1) != 1)
        std::fprintf(stderr, "bench_refresh: cannot empty the page cache (root only)\n");
    if (fd >= 0)
        ::close(fd);
}

std::vector<std::string> messageFiles(const std::string &root)
{
    std::vector<std::string> paths;
    for (const std::string &d : LocalFiles::listVisible(root).value_or(std::vector<std::string>{})) {
        const std::string dir = LocalFiles::join(root, d);
        for (const std::string &n : LocalFiles::listVisible(dir).value_or(std::vector<std::string>{}))
            paths.push_back(LocalFiles::join(dir, n));
    }
    return paths;
}

// Writes text to an existing file, opened with flags (O_APPEND or O_TRUNC).
void writeTo(const std::string &path, const std::string &text, int flags)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()))
        std::perror(path.c_str());
    if (fd >= 0)
        ::close(fd);
}

} // namespace

int main(int argc, char *argv[])
{
    // As every mode of the program does (main.cpp): the pool's threads
    // allocate from the main heap, not from arenas of their own.
    FreedMemory::shareOneArena();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    g_dropCaches = args.contains(QStringLiteral("--cold"));
    const int onlyIndex = int(args.indexOf(QStringLiteral("--only")));
    const QString only = onlyIndex > 0 && onlyIndex + 1 < args.size() ? args[onlyIndex + 1] : QString();
    const int dirIndex = int(args.indexOf(QStringLiteral("--dir")));
    QTemporaryDir tmp(dirIndex > 0 && dirIndex + 1 < args.size() ? args[dirIndex + 1] + QStringLiteral("/bench-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_refresh: cannot create a working directory\n");
        return 1;
    }
    const int scale = quick ? 10 : 1;
    const int runs = quick ? 5 : 3;
    const Instant now = Instant(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const auto nothing = [] {};
    // The data source's part of a refresh, as the engine makes it: with the
    // watcher's report of what changed (a fresh source without one); working
    // out today's figures from the list is reported on its own.
    InotifyFileWatcher *watcher = nullptr;
    const auto fetch = [&](VantrelDataSource &s) {
        g_sink += s.fetchEntryList(watcher ? watcher->takeChanges() : FileChanges::unknown()).size();
    };
    const UsageCalculator calculator;
    const auto reportCalculation = [&](const std::string &label, VantrelDataSource &s) {
        const EntryList entries = s.fetchEntryList();
        const std::vector<VantrelEntry> copy = entriesOf(entries);
        const auto t = bestOf(runs, nothing, [&] { g_sink += std::size_t(calculator.calculate(copy, now, 20.0).totalTokens); },
                              [&] { g_sink += std::size_t(calculator.calculate(entries, now, 20.0).totalTokens); });
        report(label + ", today's figures", "the same from a plain array", t, "(context)", std::nullopt);
    };

    std::printf("| case | refresh ms | floor | floor ms | ratio | target | |\n|---|---|---|---|---|---|---|\n");

    if (only.isEmpty() || only == QStringLiteral("json")) {
        const int files = 100000 / scale;
        const QString home = tmp.path() + QStringLiteral("/json");
        HistoryGenerator::writeMessageFiles(home, files, now);
        const std::string root = (home + QStringLiteral("/.local/share/vantrel/storage/message")).toStdString();
        const std::vector<std::string> paths = messageFiles(root);
        const std::string label = std::to_string(files) + " message files";

        const auto cold = bestOf(runs, dropCaches, [&] { readAll(messageFiles(root)); }, [&] {
            VantrelDataSource fresh(home);
            fetch(fresh);
        });
        report(label + ", cold full read", "list + read the files, no parsing", cold, "<= 2x", cold.second <= 2 * cold.first);

        InotifyFileWatcher jsonWatcher;
        jsonWatcher.start(VantrelDataSource::dataDirectory(home));
        watcher = &jsonWatcher;
        VantrelDataSource source(home);
        fetch(source);
        fetch(source);  // the files written last settle after the first read
        const auto noChange = floorThenSubject(runs, [&] { g_sink += JsonMessageReader::read(root, now).size(); },
                                               [&] { fetch(source); });
        reportNoChange(label + ", nothing changed", noChange);
        reportCalculation(label, source);

        // Two texts of different sizes, so that every rewrite shows.
        const std::string changed = paths[paths.size() / 2];
        const std::string original = LocalFiles::readRegularFile(changed).value_or(std::string());
        int flip = 0;
        const auto change = [&] { writeTo(changed, (++flip % 2) ? original + " " : original, O_TRUNC); };
        const auto oneChanged = bestOf(runs, change, [&] {
            if (const auto text = LocalFiles::readRegularFile(changed))
                g_sink += JsonMessageReader::entryFromText(*text, now).has_value();
        }, [&] { fetch(source); });
        report(label + ", one file changed", "read and parse that file alone", oneChanged, "<= 2x",
               oneChanged.second <= 2 * oneChanged.first);
        // For context: what a refresh would cost if it had to stamp every file.
        const auto statAll = bestOf(runs, change, [&] {
            struct stat st;
            for (const std::string &p : paths)
                g_sink += ::stat(p.c_str(), &st) == 0 ? 1 : 0;
        }, [&] { fetch(source); });
        report(label + ", one file changed", "stat every message file", statAll, "(context)", std::nullopt);
        watcher = nullptr;
        QDir(home).removeRecursively();
    }

    if (only.isEmpty() || only == QStringLiteral("logs")) {
        const std::int64_t mb = 1000 / scale;
        const QString home = tmp.path() + QStringLiteral("/logs");
        HistoryGenerator::writeLogs(home, mb << 20, now);
        const std::string dir = (home + QStringLiteral("/.local/share/vantrel/log")).toStdString();
        std::vector<std::string> paths;
        for (const std::string &n : LocalFiles::listVisible(dir).value_or(std::vector<std::string>{}))
            paths.push_back(LocalFiles::join(dir, n));
        const std::string label = std::to_string(mb) + " MB of logs";

        const auto cold = bestOf(runs, dropCaches, [&] { readAll(paths); }, [&] {
            VantrelDataSource fresh(home);
            fetch(fresh);
        });
        report(label + ", cold full read", "read the same bytes, no parsing", cold, "<= 2x", cold.second <= 2 * cold.first);
        if (!quick) {
            // The full size's own target, on the 2-core build machine: the
            // whole first read of 1 GB of logs within 2 s.
            std::printf("| %-34s | %9.2f | %-40s | %9s | %9s | %-22s | %s |\n", (label + ", cold full read").c_str(),
                        cold.second, "(a time of its own)", "", "", "<= 2000 ms here", cold.second <= 2000 ? "met" : "MISSED");
            std::fflush(stdout);
        }

        VantrelDataSource source(home);
        fetch(source);
        fetch(source);
        reportNoChange(label + ", nothing changed",
                       floorThenSubject(runs, [&] { g_sink += LogReader::read(dir, now).size(); }, [&] { fetch(source); }));
        reportCalculation(label, source);

        // 1 MB of new lines, appended to the newest log before each refresh
        // only: the floor parses a copy in memory.
        std::string appended;
        {
            const std::string sample = LocalFiles::readRegularFile(paths.front()).value_or(std::string()).substr(0, 1 << 20);
            appended = sample.substr(0, sample.rfind('\n') + 1);
        }
        const auto oneMB = bestOf(runs, nothing, [&] {
            std::vector<VantrelEntry> entries;
            LogReader::appendEntries(appended, now, entries);
            g_sink += entries.size();
        }, [&] {
            writeTo(paths.back(), appended, O_APPEND);  // timed too: it can only count against the refresh
            fetch(source);
        });
        report(label + ", 1 MB appended", "parse those bytes alone", oneMB, "<= 2x", oneMB.second <= 2 * oneMB.first);
    }
    std::fprintf(stderr, "(checksum %zu)\n", g_sink);
    return 0;
}
