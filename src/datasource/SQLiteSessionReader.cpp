#include "SQLiteSessionReader.h"

#include "FieldRules.h"
#include "LineSplitter.h"
#include "ModelPricing.h"
#include "ReaderSupport.h"
#include "StrictJson.h"

#include <QLoggingCategory>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

Q_LOGGING_CATEGORY(lcSqlite, "meterlark.datasource.sqlite", QtWarningMsg)

namespace SQLiteSessionReader {
namespace {

constexpr std::string_view kSelect =
    "SELECT json_object(\n"
    "    'id', COALESCE(id, ''),\n"
    "    'model_json', COALESCE(model, '{}'),\n"
    "    'time_ms', COALESCE(time_created, 0),\n"
    "    'time_updated_ms', COALESCE(time_updated, 0),\n"
    "    'tokens_input', COALESCE(tokens_input, 0),\n"
    "    'tokens_output', COALESCE(tokens_output, 0),\n"
    "    'cost', COALESCE(cost, 0.0),\n"
    "    'agent', COALESCE(agent, ''),\n"
    "    'project_id', COALESCE(project_id, '')\n"
    ") FROM session WHERE ";
constexpr std::string_view kQueryWindow = "time_created > (";
constexpr std::string_view kQueryTail = " - 172800000)\nORDER BY time_created DESC LIMIT 500";
// The history's condition: a session whose time_updated (as the row's last
// activity reads it: NULL as 0) is not below the period's start. A value that
// is no number compares above every number in SQLite and is kept, so that the
// entry's own rule decides its day.
constexpr std::string_view kHistoryCondition = "NOT (COALESCE(time_updated, 0) < ";

std::string errorText(int error)
{
    char buffer[256];
    // GNU strerror_r: returns the message, which may or may not be in buffer.
    return std::string(::strerror_r(error, buffer, sizeof buffer));
}

struct ChildOutput {
    int startError = 0;  // errno of a failed start, else 0
    int status = -1;     // the wait status
};

// Runs program with args, its standard output into a pipe that is read while
// the child runs and handed to onOutput as it arrives, standard input from
// /dev/null (a child must not wait on or eat our terminal), standard error
// left as ours. When onOutput returns false the pipe is closed unread (the
// child then ends on its next write). Always reaps the child.
template <typename OnOutput>
ChildOutput runStreamingOutput(const std::string &program, const std::vector<std::string> &args, OnOutput &&onOutput)
{
    ChildOutput result;
    int fds[2];
    // Close-on-exec, so that a child started by an overlapping call does not
    // hold our write end open and delay our end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.startError = errno;
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipeOnly);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char *> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (spawnError != 0) {
        ::close(fds[0]);
        result.startError = spawnError;
        return result;
    }

    char chunk[65536];
    std::size_t bytes = 0;
    for (;;) {
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n > 0) {
            bytes += std::size_t(n);
            if (onOutput(std::string_view(chunk, std::size_t(n))))
                continue;
            break;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;  // end of file, or a read error: keep what arrived
    }
    ::close(fds[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = status;
    qCDebug(lcSqlite) << "sqlite3 ended with status" << status << "after" << bytes << "bytes";
    return result;
}

// time_ms as written by the query for an INTEGER column: digits with an
// optional minus, nothing else.
std::optional<qint64> integerCreated(const StrictJson::Object &row)
{
    const StrictJson::Value *v = row.find("time_ms");
    if (!v || v->type != StrictJson::Value::Type::number)
        return std::nullopt;
    const std::string &t = v->text;
    if (t.empty() || t.find_first_not_of("-0123456789") != std::string::npos)
        return std::nullopt;
    qint64 n = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size())
        return std::nullopt;
    return n;
}

std::optional<VantrelEntry> entryFromRow(std::string_view line, const ModelPricing::PriceTable &prices,
                                         std::optional<qint64> *created = nullptr)
{
    if (!ReaderSupport::isValidUtf8(line))
        return std::nullopt;
    const std::optional<StrictJson::Object> row = StrictJson::parseObject(line);
    if (!row)
        return std::nullopt;

    VantrelEntry e;
    e.sessionID = FieldRules::textField(*row, {"id"});
    e.projectID = FieldRules::textField(*row, {"project_id"});
    if (created)
        *created = integerCreated(*row);

    const std::string *modelJson = ReaderSupport::firstString(*row, {"model_json"});
    if (const auto model = StrictJson::parseObject(modelJson ? std::string_view(*modelJson) : std::string_view("{}"))) {
        e.provider = FieldRules::textField(*model, {"providerID"});
        e.model = FieldRules::textField(*model, {"id"});
    }

    const qint64 createdMs = FieldRules::truncatedInteger(*row, "time_ms").value_or(0);
    const qint64 updatedMs = FieldRules::truncatedInteger(*row, "time_updated_ms").value_or(createdMs);
    e.timestamp = double(createdMs) / 1000.0;
    e.lastActivity = double(updatedMs) / 1000.0;

    e.inputTokens = FieldRules::integerField(*row, {"tokens_input"});
    e.outputTokens = FieldRules::integerField(*row, {"tokens_output"});
    const double stored = FieldRules::decimalField(*row, {"cost"});
    if (stored > 0) {
        e.cost = stored;
        e.priceSource = PriceSource::stored;
    } else {
        ModelPricing::price(e, prices);
    }
    return e;
}

} // namespace

qint64 nowMillis(Instant now)
{
    const double ms = std::trunc(now * 1000.0);
    if (!(ms > -9.2e18))  // also NaN
        return 0;
    if (ms >= 9.2e18)
        return qint64(9.2e18);
    return qint64(ms);
}

namespace {

void appendDigits(std::string &out, qint64 n)
{
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    out.append(digits, end);
}

} // namespace

std::string queryText(qint64 nowMs)
{
    std::string q;
    q.reserve(kSelect.size() + kQueryWindow.size() + 24 + kQueryTail.size());
    q += kSelect;
    q += kQueryWindow;
    appendDigits(q, nowMs);
    q += kQueryTail;
    return q;
}

std::string historyQueryText(qint64 fromMs)
{
    std::string q;
    q.reserve(kSelect.size() + kHistoryCondition.size() + 24 + 1);
    q += kSelect;
    q += kHistoryCondition;
    appendDigits(q, fromMs);
    q += ')';
    return q;
}

std::vector<VantrelEntry> entriesFromOutput(std::string_view output, const ModelPricing::PriceTable &prices)
{
    std::vector<VantrelEntry> entries;
    LineSplitter::forEachLine(output, [&](std::string_view line) {
        if (auto e = entryFromRow(line, prices))
            entries.push_back(std::move(*e));
        else
            qCDebug(lcSqlite) << "skipped a row that is not a valid JSON object";
    });
    return entries;
}

std::vector<VantrelEntry> read(const std::string &databasePath, Instant now, const Options &options)
{
    return query(databasePath, nowMillis(now), options).entries;
}

// sqlite3 opens the database and its companions with plain blocking opens:
// a FIFO or a device there would stall the tool, and with it every refresh,
// for good. Such a file is no database, so the query is not run at all,
// which gives what a failed query gives: nothing.
bool opensWithoutBlocking(const std::string &databasePath)
{
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        struct stat st;
        if (::stat((databasePath + suffix).c_str(), &st) != 0)
            continue;  // absent (or unreachable): sqlite3 fails on its own
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))
            return false;
    }
    return true;
}

namespace {

// What runRows reports besides the rows.
struct RunState {
    bool started = false;
    bool exitedCleanly = false;
    bool stopped = false;  // onRow ended the run
};

// Runs queryText against databasePath and hands each row's entry (with its
// integer time_created, see QueryResult) to onRow as the tool prints it, in
// row order; the output is cut into lines as it arrives, so only the line
// being received is held. onRow returns false to end the run.
template <typename OnRow>
RunState runRows(const std::string &databasePath, const std::string &queryText, const Options &options, OnRow &&onRow)
{
    RunState state;
    if (!opensWithoutBlocking(databasePath)) {
        qCDebug(lcSqlite) << "not a database file, query skipped:" << databasePath.c_str();
        return state;
    }
    const ModelPricing::PriceTable &prices = options.prices ? *options.prices : *ModelPricing::PriceTable::builtin();
    const auto onLine = [&](std::string_view line) {
        if (state.stopped)
            return;
        std::optional<qint64> created;
        if (auto e = entryFromRow(line, prices, &created))
            state.stopped = !onRow(std::move(*e), created);
        else
            qCDebug(lcSqlite) << "skipped a row that is not a valid JSON object";
    };
    std::string carried;  // the row not yet ended by its line feed
    // -init /dev/null: a user's ~/.sqliterc (".mode box", ".headers on")
    // must not change what the tool prints. -readonly: the reader never
    // creates or changes the agent's database (without it the tool would
    // leave an empty file behind where the database has gone).
    const std::vector<std::string> args{"-init", "/dev/null", "-readonly", databasePath, queryText};
    const ChildOutput child = runStreamingOutput(options.program, args, [&](std::string_view bytes) {
        const std::size_t lf = bytes.rfind('\n');
        if (lf == std::string_view::npos) {
            carried.append(bytes);
            return true;
        }
        // The lines a whole read cuts: what was carried has no line feed.
        carried.append(bytes.substr(0, lf + 1));
        LineSplitter::forEachLine(carried, onLine);
        carried.assign(bytes.substr(lf + 1));
        return !state.stopped;
    });
    if (child.startError != 0) {
        if (options.diagnostic)
            options.diagnostic(std::string(kFailurePrefix) + errorText(child.startError));
        return state;
    }
    LineSplitter::forEachLine(carried, onLine);
    state.started = true;
    state.exitedCleanly = WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0;
    return state;
}

QueryResult runQuery(const std::string &databasePath, const std::string &queryText, const Options &options)
{
    QueryResult result;
    const RunState state = runRows(databasePath, queryText, options, [&](VantrelEntry &&e, std::optional<qint64> created) {
        result.entries.push_back(std::move(e));
        result.createdMs.push_back(created);
        return true;
    });
    result.started = state.started;
    result.exitedCleanly = state.exitedCleanly;
    return result;
}

// runRows handing the entries alone to onEntry; false when it stopped.
bool visitRows(const std::string &databasePath, const std::string &queryText, const Options &options,
               const EntryVisitor &onEntry)
{
    return !runRows(databasePath, queryText, options, [&](VantrelEntry &&e, std::optional<qint64>) {
                return onEntry(e);
            }).stopped;
}

} // namespace

QueryResult query(const std::string &databasePath, qint64 nowMs, const Options &options)
{
    return runQuery(databasePath, queryText(nowMs), options);
}

std::vector<VantrelEntry> readHistory(const std::string &databasePath, Instant from, const Options &options)
{
    return runQuery(databasePath, historyQueryText(nowMillis(std::floor(from))), options).entries;
}

bool visit(const std::string &databasePath, Instant now, const Options &options, const EntryVisitor &onEntry)
{
    return visitRows(databasePath, queryText(nowMillis(now)), options, onEntry);
}

bool visitHistory(const std::string &databasePath, Instant from, const Options &options, const EntryVisitor &onEntry)
{
    return visitRows(databasePath, historyQueryText(nowMillis(std::floor(from))), options, onEntry);
}

} // namespace SQLiteSessionReader
