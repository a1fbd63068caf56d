// Writes a generated agent history into a home directory, for the shell
// benchmarks (bench/idle_homes.sh): records spread over the last year, as
// HistoryGenerator shapes them.
//
//   bench_write_home <home> messages <count>
//   bench_write_home <home> logs <megabytes>

#include "HistoryGenerator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = args.size() == 4;
    const qint64 amount = ok ? args[3].toLongLong(&ok) : 0;
    if (!ok || amount <= 0 || (args[2] != QLatin1String("messages") && args[2] != QLatin1String("logs"))) {
        std::fprintf(stderr, "usage: bench_write_home <home> messages <count> | logs <megabytes>\n");
        return 2;
    }
    const Instant now = Instant(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (args[2] == QLatin1String("messages"))
        HistoryGenerator::writeMessageFiles(args[1], int(amount), now);
    else
        HistoryGenerator::writeLogs(args[1], amount << 20, now);
    return 0;
}
