// `meterlark --history --days 366` next to `meterlark --print` on the same
// generated home, both as the built program run by a user: the history adds
// one pass of grouping to the same read, so the ratio shows what that pass
// costs beside reading the records.
//
//   bench_history [--quick] [--dir DIR]
// Full run: 100,000 message files and 1 GB of logs (about 1.5 GB free in
// DIR); --quick uses a tenth of both. Then, in one process, the grouping
// alone next to the read it follows, which the machine's noise between
// program runs cannot hide.

#include "BenchTiming.h"
#include "HistoryGenerator.h"

#include <UsageCalculator.h>
#include <UsageHistory.h>
#include <VantrelDataSource.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

void runProgram(const QString &home, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral(METERLARK_BINARY), args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        std::fprintf(stderr, "bench_history: meterlark %s failed\n", qPrintable(args.join(u' ')));
}

// Best of `runs` after one warm-up, alternating the two.
void compare(const char *what, const QString &home, int runs)
{
    const QStringList print{QStringLiteral("--print")};
    const QStringList history{QStringLiteral("--history"), QStringLiteral("--days"), QStringLiteral("366"),
                              QStringLiteral("--format"), QStringLiteral("json")};
    runProgram(home, print);
    runProgram(home, history);
    double p = 1e300, h = 1e300;
    for (int i = 0; i < runs; ++i) {
        p = std::min(p, millis([&] { runProgram(home, print); }));
        h = std::min(h, millis([&] { runProgram(home, history); }));
    }
    std::printf("| %-24s | %9.1f | %9.1f | %5.2fx | <= 1.2x %s |\n", what, h, p, h / p, h / p <= 1.2 ? "met" : "MISSED");
    std::fflush(stdout);
}

// In one process, without start-up and output: one full read of the home,
// then the grouping of its records into 366 days next to today's figures
// from the same list (what --print adds to the read).
void groupingAlone(const char *what, const QString &home, Instant now)
{
    VantrelDataSource source(VantrelDataSource::Config{.home = home, .clock = [now] { return now; }});
    EntryList list;
    const double read = millis([&] { list = source.fetchEntryList(); });
    double group = 1e300, today = 1e300;
    std::size_t sink = 0;
    for (int i = 0; i < 5; ++i) {
        group = std::min(group, millis([&] { sink += UsageHistory::group(list, now, 366, 20.0).size(); }));
        today = std::min(today, millis([&] { sink += std::size_t(UsageCalculator().calculate(list, now, 20.0).totalTokens); }));
    }
    std::printf("| %-24s | %zu | %9.1f | %7.1f (%.1f %% of the read) | %7.2f |\n", what, list.size(), read, group,
                100.0 * group / read, today);
    std::fflush(stdout);
    if (sink == 42)
        std::printf(" ");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool quick = args.contains(QStringLiteral("--quick"));
    const qsizetype dirAt = args.indexOf(QStringLiteral("--dir"));
    QTemporaryDir tmp(dirAt > 0 && dirAt + 1 < args.size() ? args[dirAt + 1] + QStringLiteral("/bench-history-XXXXXX")
                                                            : QDir::tempPath() + QStringLiteral("/bench-history-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_history: cannot create a working directory\n");
        return 1;
    }
    const int scale = quick ? 10 : 1;
    const Instant now = QDateTime::currentSecsSinceEpoch();
    std::printf("| case | --history --days 366 ms | --print ms | ratio | target |\n|---|---|---|---|---|\n");

    const int files = 100000 / scale;
    const QString messages = tmp.path() + QStringLiteral("/messages");
    HistoryGenerator::writeMessageFiles(messages, files, now, 366);
    compare(qPrintable(QStringLiteral("%1 message files").arg(files)), messages, 5);

    const qint64 mb = 1000 / scale;
    const QString logs = tmp.path() + QStringLiteral("/logs");
    HistoryGenerator::writeLogs(logs, mb * 1000 * 1000, now, 366);
    compare(qPrintable(QStringLiteral("%1 MB of logs").arg(mb)), logs, 5);

    std::printf("\n| in one process | records | read ms | grouping 366 days ms | today's figures ms |\n|---|---|---|---|---|\n");
    groupingAlone(qPrintable(QStringLiteral("%1 message files").arg(files)), messages, now);
    groupingAlone(qPrintable(QStringLiteral("%1 MB of logs").arg(mb)), logs, now);
    return 0;
}
