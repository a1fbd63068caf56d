/*
 * Writes synthetic agent data under a given home directory: JSON message files, JSON-lines logs
 * and a SQLite database. The three writers are independent of each other and create the
 * directories they need. Each seeds its own random generator with a constant, so one build given
 * the same arguments, including now, produces the same records again. Failure to write a file or
 * build the database is thrown as std::runtime_error.
 */
#include "HistoryGenerator.h"

#include <AgentSessionTable.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimeZone>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

namespace HistoryGenerator {
namespace {

// Provider, then model. The writers draw a row with rng() % 5, so that 5 must change with the
// number of rows: a larger divisor reads past the end, a smaller one leaves rows unused.
const char *const kModels[][2] = {
    {"anthropic", "claude-sonnet-4-6"}, {"anthropic", "claude-opus-4-6"}, {"openai", "gpt-4o"},
    {"google", "gemini-2.5-pro"},       {"local", "qwen2.5-coder"},
};

QString dataDir(const QString &home) { return home + QStringLiteral("/.local/share/vantrel"); }

// UTC with the fraction of a second cut off, such as 2025-03-01T12:00:00Z. writeLogs keeps the
// first 19 characters, dropping the Z, to put milliseconds before its own.
std::string iso(Instant t)
{
    return QDateTime::fromSecsSinceEpoch(qint64(t), QTimeZone::utc())
        .toString(Qt::ISODate)
        .toStdString();
}

// Replaces an existing file; a short write throws just as a failed open does.
void writeFile(const QString &path, const std::string &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), qint64(text.size())) != qint64(text.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

// days must be positive, since it forms the divisor for the random age. Times are drawn
// independently of i, so file numbers say nothing about age.
void writeMessageFiles(const QString &home, int count, Instant now, int days)
{
    const QString root = dataDir(home) + QStringLiteral("/storage/message");
    std::mt19937_64 rng(42);
    const std::string filler(640, 'x');
    for (int i = 0; i < count; ++i) {
        const QString dir = root + QStringLiteral("/ses_%1").arg(i / 100, 6, 10, QLatin1Char('0'));
        // i rises by one, so the first file of each hundred creates the directory for the rest:
        // message 250 goes into ses_000002, made at i = 200.
        if (i % 100 == 0)
            QDir().mkpath(dir);
        const auto &m = kModels[rng() % 5];
        const Instant t = now - double(rng() % (std::uint64_t(days) * 86400));
        char head[512];
        std::snprintf(head, sizeof head,
                      "{\"id\":\"msg_%08d\",\"session_id\":\"ses_%06d\",\"role\":\"assistant\","
                      "\"provider\":\"%s\",\"model\":\"%s\",\"timestamp\":\"%s\","
                      "\"input_tokens\":%d,\"output_tokens\":%d,\"finish\":\"stop\",",
                      i, i / 100, m[0], m[1], iso(t).c_str(), int(rng() % 50000), int(rng() % 8000));
        writeFile(dir + QStringLiteral("/msg_%1.json").arg(i, 8, 10, QLatin1Char('0')),
                  std::string(head) + "\"text\":\"" + filler + "\",\"tools\":[{\"name\":\"edit\",\"ok\":true},"
                      "{\"name\":\"bash\",\"ok\":false,\"exit\":1}],\"cache\":{\"read\":0,\"write\":12}}\n");
    }
}

void writeLogs(const QString &home, std::int64_t totalBytes, Instant now, int days)
{
    const QString root = dataDir(home) + QStringLiteral("/log");
    QDir().mkpath(root);
    std::mt19937_64 rng(7);
    std::int64_t written = 0;
    for (int file = 0; written < totalBytes; ++file) {
        std::string text;
        text.reserve(64 << 20);
        // written counts finished files and text.size() the current one. A total of 100 MiB gives
        // one file of about 64 MiB and one of about 36.
        while (text.size() < (64u << 20) && written + std::int64_t(text.size()) < totalBytes) {
            const auto &m = kModels[rng() % 5];
            // In time order across the logs, as an agent appends them: the
            // first log holds the oldest records, the last the newest.
            const double done = double(written + std::int64_t(text.size())) / double(totalBytes);
            // With days = 365, a line a quarter of the way through is dated 273.75 days before
            // now.
            const Instant t = now - double(days) * 86400 * (1 - done);
            char line[1024];
            std::snprintf(line, sizeof line,
                          "{\"level\":\"info\",\"time\":\"%s.%03dZ\",\"source\":\"%s\",\"model\":\"%s\","
                          "\"session_id\":\"ses_%06d\",\"event\":\"completion\",\"input\":%d,\"output\":%d,"
                          "\"latency_ms\":%d,\"cache\":{\"read\":%d,\"write\":%d},\"tool_calls\":[\"edit\",\"bash\"],"
                          "\"message\":\"assistant turn finished normally after streaming\"}\n",
                          iso(t).substr(0, 19).c_str(), int(rng() % 1000), m[0], m[1], int(rng() % 100000),
                          int(rng() % 50000), int(rng() % 8000), int(rng() % 20000), int(rng() % 1000),
                          int(rng() % 1000));
            // Lines are added whole, so a file can pass its limit by part of a line but never ends
            // inside a record.
            text += line;
        }
        written += std::int64_t(text.size());
        writeFile(root + QStringLiteral("/vantrel-%1.jsonl").arg(file, 4, 10, QLatin1Char('0')), text);
    }
}

void writeDatabase(const QString &home, int rows, Instant now)
{
    QDir().mkpath(dataDir(home));
    std::string sql = std::string(kAgentSessionTable) + "BEGIN;\n";
    std::mt19937_64 rng(3);
    const qint64 nowMs = qint64(now * 1000);
    for (int i = 0; i < rows; ++i) {
        const auto &m = kModels[rng() % 5];
        // Less than 47 hours back, leaving an hour before the oldest row falls outside a 48-hour
        // window.
        const qint64 created = nowMs - qint64(rng() % (47ull * 3600 * 1000));
        char row[512];
        // Rows 0, 3, 6 and so on get a NULL in place of 0.42, so both forms occur.
        std::snprintf(row, sizeof row,
                      "INSERT INTO session VALUES('ses_%06d','{\"providerID\":\"%s\",\"id\":\"%s\"}',%lld,%lld,%d,%d,%s,"
                      "'build','prj_1');\n",
                      i, m[0], m[1], (long long)created, (long long)(created + 60000), int(rng() % 50000),
                      int(rng() % 8000), (i % 3) ? "0.42" : "NULL");
        sql += row;
    }
    // One transaction around the inserts spares SQLite a commit to disk for each row.
    sql += "COMMIT;\n";
    QProcess p;
    // The empty init file keeps a user's own sqlite3 start-up settings out of the run.
    p.start(QStringLiteral("/usr/bin/sqlite3"), {QStringLiteral("-init"), QStringLiteral("/dev/null"),
                                                   dataDir(home) + QStringLiteral("/vantrel.db")});
    p.waitForStarted();
    p.write(sql.data(), qint64(sql.size()));
    // sqlite3 reads statements until end of input; with the channel left open it would wait until
    // the timeout below.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error("sqlite3 failed to create the database");
}

} // namespace HistoryGenerator
