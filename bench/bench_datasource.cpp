// Measures a refresh's data path (fetchEntryList + calculate) on generated
// histories, next to a floor measured on the same files in the same run:
//   message files  vs. listing and reading the same files without parsing
//   logs           vs. a bare strict validation of the same lines (simdjson
//                  walking every value, extracting nothing)
//   database       vs. running the same sqlite3 command alone
//
//   bench_datasource [--quick] [--dir DIR] [--only json|logs|sqlite]
// --quick uses a tenth of the sizes; --only runs one kind of case.
// Beside each row: the least processor time of a run, every thread of this
// process (not sqlite3's), subject / floor, and the page faults per run. The
// log reader reads on every thread of the pool and the floor on one, so the
// wall-time ratio and the processor-time ratio say different things: the
// first what a user waits, the second what the reading costs. DIR (default: a temporary directory)
// needs about 1.2 GB free for the full run.

#include "BenchTiming.h"
#include "HistoryGenerator.h"

#include <FreedMemory.h>
#include <LocalFiles.h>
#include <SQLiteSessionReader.h>
#include <UsageCalculator.h>
#include <VantrelDataSource.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {


long minorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The process's processor time in milliseconds, every thread's.
double processorMillis()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Of the last bestOf: the least processor time of a run and the page faults
// per run, floor then subject.
std::pair<double, double> g_processor;
std::pair<long, long> g_faults;

// Best of `runs` after one warm-up, alternating the two so that the page
// cache and frequency scaling treat both alike.
std::pair<double, double> bestOf(int runs, const std::function<void()> &floor, const std::function<void()> &subject)
{
    floor();
    subject();
    double f = 1e300, s = 1e300;
    g_processor = {1e300, 1e300};
    g_faults = {0, 0};
    const auto timed = [](const std::function<void()> &work, double &wall, double &processor, long &faults) {
        const long faultsBefore = minorFaults();
        const double processorBefore = processorMillis();
        wall = std::min(wall, millis(work));
        processor = std::min(processor, processorMillis() - processorBefore);
        faults += minorFaults() - faultsBefore;
    };
    for (int i = 0; i < runs; ++i) {
        timed(floor, f, g_processor.first, g_faults.first);
        timed(subject, s, g_processor.second, g_faults.second);
    }
    g_faults = {g_faults.first / runs, g_faults.second / runs};
    return {f, s};
}

std::size_t g_sink = 0;  // keeps the floors' work observable

void readAllMessageFiles(const std::string &root)
{
    const auto dirs = LocalFiles::listVisible(root);
    if (!dirs)
        return;
    for (const std::string &d : *dirs) {
        const std::string dir = LocalFiles::join(root, d);
        const auto names = LocalFiles::listVisible(dir);
        if (!names)
            continue;
        for (const std::string &n : *names) {
            if (!LocalFiles::hasExtension(n, "json"))
                continue;
            if (const auto text = LocalFiles::readRegularFile(LocalFiles::join(dir, n)))
                g_sink += text->size();
        }
    }
}

bool walk(simdjson::ondemand::value value, int depth)
{
    using namespace simdjson;
    if (depth > 512)
        return false;
    ondemand::json_type type;
    if (value.type().get(type))
        return false;
    switch (type) {
    case ondemand::json_type::object: {
        ondemand::object object;
        if (value.get_object().get(object))
            return false;
        for (auto field : object) {
            std::string_view key;
            if (field.unescaped_key().get(key))
                return false;
            ondemand::value child;
            if (field.value().get(child) || !walk(child, depth + 1))
                return false;
        }
        return true;
    }
    case ondemand::json_type::array: {
        ondemand::array array;
        if (value.get_array().get(array))
            return false;
        for (auto element : array) {
            ondemand::value child;
            if (element.get(child) || !walk(child, depth + 1))
                return false;
        }
        return true;
    }
    case ondemand::json_type::string: {
        std::string_view s;
        return !value.get_string().get(s);
    }
    case ondemand::json_type::number: {
        ondemand::number n;
        return !value.get_number().get(n);
    }
    case ondemand::json_type::boolean: {
        bool b;
        return !value.get_bool().get(b);
    }
    case ondemand::json_type::null: {
        bool isNull = false;
        return !value.is_null().get(isNull) && isNull;
    }
    }
    return false;
}

// Reads each log the way the reader does -- pieces of the reader's size
// through one reused buffer with the parser's padding behind it, an
// unfinished line carried to the next piece -- and walks every complete line
// strictly. Only the parse differs from the reader's work, so the ratio shows
// what building entries costs beside it.
void validateAllLogLines(const std::string &root)
{
    static simdjson::ondemand::parser parser;
    static std::vector<char> buffer;
    const std::size_t piece = VantrelDataSource::Config{}.logPieceBytes;
    const auto names = LocalFiles::listVisible(root);
    if (!names)
        return;
    const auto walkLines = [](const char *data, std::size_t size, std::size_t capacity) {
        std::size_t pos = 0;
        while (true) {
            const char *nl = static_cast<const char *>(std::memchr(data + pos, '\n', size - pos));
            if (!nl)
                return pos;  // the unfinished rest
            const std::size_t end = std::size_t(nl - data);
            if (end > pos) {
                simdjson::padded_string_view line(data + pos, end - pos, capacity - pos);
                simdjson::ondemand::document doc;
                simdjson::ondemand::value value;
                if (!parser.iterate(line).get(doc) && !doc.get_value().get(value) && walk(value, 1))
                    ++g_sink;
            }
            pos = end + 1;
        }
    };
    for (const std::string &n : *names) {
        if (!LocalFiles::hasExtension(n, "jsonl") && !LocalFiles::hasExtension(n, "log"))
            continue;
        const int fd = ::open(LocalFiles::join(root, n).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::size_t carried = 0;
        while (true) {
            if (buffer.size() < carried + piece + simdjson::SIMDJSON_PADDING)
                buffer.resize(carried + piece + simdjson::SIMDJSON_PADDING);
            const ssize_t got = ::read(fd, buffer.data() + carried, piece);
            if (got <= 0) {
                if (carried > 0) {  // a last line without a line feed
                    buffer[carried] = '\n';
                    walkLines(buffer.data(), carried + 1, buffer.size());
                }
                break;
            }
            const std::size_t size = carried + std::size_t(got);
            const std::size_t rest = walkLines(buffer.data(), size, buffer.size());
            carried = size - rest;
            std::memmove(buffer.data(), buffer.data() + rest, carried);
        }
        ::close(fd);
    }
}

void runSqliteAlone(const QString &db, Instant now)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/sqlite3"),
            {QStringLiteral("-init"), QStringLiteral("/dev/null"), db,
             QString::fromStdString(SQLiteSessionReader::queryText(SQLiteSessionReader::nowMillis(now)))});
    p.waitForFinished(-1);
    g_sink += std::size_t(p.readAllStandardOutput().size());
}

void report(const char *what, const char *floorName, std::pair<double, double> t, double target, std::size_t entries)
{
    std::printf("| %-28s | %9.1f | %-38s | %9.1f | %5.2fx | <= %.1fx %s | %zu entries; processor %.1f / %.1f ms "
                "(%.2fx); page faults %ld / %ld\n",
                what, t.second, floorName, t.first, t.second / t.first, target,
                t.second / t.first <= target ? "met" : "MISSED", entries, g_processor.second, g_processor.first,
                g_processor.second / g_processor.first, g_faults.second, g_faults.first);
    std::fflush(stdout);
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
    const int dirIndex = int(args.indexOf(QStringLiteral("--dir")));
    QTemporaryDir tmp(dirIndex > 0 && dirIndex + 1 < args.size() ? args[dirIndex + 1] + QStringLiteral("/bench-XXXXXX")
                                                                 : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_datasource: cannot create a working directory\n");
        return 1;
    }
    const int scale = quick ? 10 : 1;
    const int onlyIndex = int(args.indexOf(QStringLiteral("--only")));
    const QString only = onlyIndex > 0 && onlyIndex + 1 < args.size() ? args[onlyIndex + 1] : QString();
    const auto wanted = [&only](const char *kind) { return only.isEmpty() || only == QLatin1String(kind); };
    const Instant now = Instant(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    UsageCalculator calculator;

    std::printf("| case | meterlark ms | floor | floor ms | ratio | target | \n|---|---|---|---|---|---|\n");

    auto measure = [&](const QString &home, const char *what, const char *floorName, double target, int runs,
                       const std::function<void()> &floor) {
        std::size_t count = 0;
        const auto t = bestOf(runs, floor, [&] {
            VantrelDataSource source(home);  // a fresh object: detection is part of the first refresh
            const EntryList entries = source.fetchEntryList();
            count = entries.size();
            const AppUsage usage = calculator.calculate(entries, now, 20.0);
            g_sink += std::size_t(usage.totalTokens);
        });
        report(what, floorName, t, target, count);
    };

    for (const int files : {20000 / scale, 100000 / scale}) {
        if (!wanted("json"))
            break;
        const QString home = tmp.path() + QStringLiteral("/json-%1").arg(files);
        HistoryGenerator::writeMessageFiles(home, files, now);
        const std::string root = (home + QStringLiteral("/.local/share/vantrel/storage/message")).toStdString();
        const std::string label = std::to_string(files) + " message files";
        measure(home, label.c_str(), "list + read the files", 2.0, 3, [&] { readAllMessageFiles(root); });
    }
    for (const std::int64_t mb : {std::int64_t(100) / scale, std::int64_t(1000) / scale}) {
        if (!wanted("logs"))
            break;
        const QString home = tmp.path() + QStringLiteral("/logs-%1").arg(mb);
        HistoryGenerator::writeLogs(home, mb << 20, now);
        const std::string root = (home + QStringLiteral("/.local/share/vantrel/log")).toStdString();
        const std::string label = std::to_string(mb) + " MB of logs";
        measure(home, label.c_str(), "read + strict simdjson walk", 1.5, 5, [&] { validateAllLogLines(root); });
        QDir(home).removeRecursively();
    }
    if (wanted("sqlite")) {
        const QString home = tmp.path() + QStringLiteral("/sqlite");
        HistoryGenerator::writeDatabase(home, 500, now);
        const QString db = home + QStringLiteral("/.local/share/vantrel/vantrel.db");
        measure(home, "500-row database", "the same sqlite3 command alone", 1.2, 20, [&] { runSqliteAlone(db, now); });
    }
    std::fprintf(stderr, "(checksum %zu)\n", g_sink);
    return 0;
}
