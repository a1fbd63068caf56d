// Writes a generated agent home for the command-line benchmarks (see
// bench/print_memory.sh, bench/idle_homes.sh), with HistoryGenerator's records spread over the
// last year up to now:
//
//   bench_make_home <home> messages <count>   message files, about 1 KB each
//   bench_make_home <home> logs <bytes>       logs of about 64 MB each
//   bench_make_home <home> database <rows>    sessions of the last 48 hours

#include "HistoryGenerator.h"

#include <QDateTime>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_make_home <home> messages|logs|database <count>\n");
        return 2;
    }
    const QString home = QString::fromLocal8Bit(argv[1]);
    const std::string kind = argv[2];
    const long long count = std::atoll(argv[3]);
    const Instant now = double(QDateTime::currentSecsSinceEpoch());
    try {
        if (kind == "messages")
            HistoryGenerator::writeMessageFiles(home, int(count), now);
        else if (kind == "logs")
            HistoryGenerator::writeLogs(home, count, now);
        else if (kind == "database")
            HistoryGenerator::writeDatabase(home, int(count), now);
        else {
            std::fprintf(stderr, "bench_make_home: no such kind of home: %s\n", kind.c_str());
            return 2;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_make_home: %s\n", e.what());
        return 1;
    }
    return 0;
}
