#pragma once

#include "EntryVisitor.h"
#include "ModelPricing.h"

#include <VantrelEntry.h>

#include <QtGlobal>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads the agent's sessions of the last 48 hours from its database through
// the sqlite3 command-line tool: one child process per call, started without
// a shell, rows printed by the query itself as one JSON object per line,
// newest first, at most 500. A second query, run only for the history, reads
// every session last active in a period.
namespace SQLiteSessionReader {

inline constexpr char kFailurePrefix[] = "VantrelDataSource: SQLite query failed: ";

struct Options {
    std::string program = "/usr/bin/sqlite3";
    // Receives the failure line (without its line feed) when the tool cannot
    // be started. Must be set.
    std::function<void(std::string_view line)> diagnostic;
    // Prices the rows without a stored cost above 0; null: the built-in table.
    std::shared_ptr<const ModelPricing::PriceTable> prices;
};

// The current time in whole milliseconds, truncated toward zero.
qint64 nowMillis(Instant now);

// The query text for the moment nowMs. Only our own clock goes into it.
std::string queryText(qint64 nowMs);

// Runs the query against databasePath and turns its rows into entries, in row
// order. Never fails outward: a tool that cannot be started costs one
// diagnostic line and gives nothing, a failed query gives nothing, a row that
// is not valid UTF-8 or not a JSON object costs that row.
std::vector<VantrelEntry> read(const std::string &databasePath, Instant now, const Options &options);

// The entries of the tool's output (the line-by-line part of read).
std::vector<VantrelEntry> entriesFromOutput(
    std::string_view output, const ModelPricing::PriceTable &prices = *ModelPricing::PriceTable::builtin());

// What read returns, with what a caller needs to reuse it later.
struct QueryResult {
    std::vector<VantrelEntry> entries;
    // Per entry, its time_created when the row held it as an SQL integer;
    // nothing otherwise (such a row cannot be filtered by a later window).
    std::vector<std::optional<qint64>> createdMs;
    bool started = false;        // the tool ran
    bool exitedCleanly = false;  // and ended with status 0
};
QueryResult query(const std::string &databasePath, qint64 nowMs, const Options &options);

// The history's query text: every session whose time_updated is at or after
// fromMs (or is no number), in no particular order and without a cap. Only
// our own clock goes into it.
std::string historyQueryText(qint64 fromMs);

// Runs the history query for the sessions last active at or after `from`,
// with read's handling of the tool, its arguments and its rows.
std::vector<VantrelEntry> readHistory(const std::string &databasePath, Instant from, const Options &options);

// read's and readHistory's entries handed to onEntry one at a time, in row
// order, as the tool prints them: its output is never held whole. The tool
// and its rows are handled as by read. False when onEntry stopped the read
// (the tool is then ended).
bool visit(const std::string &databasePath, Instant now, const Options &options, const EntryVisitor &onEntry);
bool visitHistory(const std::string &databasePath, Instant from, const Options &options, const EntryVisitor &onEntry);

} // namespace SQLiteSessionReader
