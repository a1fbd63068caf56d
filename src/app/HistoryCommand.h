#pragma once

#include <UsageHistory.h>

#include <optional>
#include <string>

// `meterlark --history [--days N] [--format text|json|csv] [--budget USD]`:
// the usage of the last N local days (1..366, default 30), one row per day,
// newest first, days without records as zeros. Needs no display; standard
// output carries only the table, JSON Lines or CSV, diagnostics go to
// standard error.
namespace HistoryCommand {

enum class Format { text, json, csv };

// True when the arguments ask for the history (--history, or --days, which
// only the history takes); the command line then hands all of them here.
bool isRequested(int argc, char *argv[]);

// Parses and runs; returns the exit status (0 done, 1 the output could not be
// written, 2 bad arguments, with one line on standard error).
int run(int argc, char *argv[]);

// The rows as the format writes them. Text: an aligned table with a total
// line. JSON: one object per day (JSON Lines) with the keys date, costUSD,
// inputTokens, outputTokens, records, topModel and budgetShare, numbers as
// --print --json writes them. CSV: a header and one row per day, RFC 4180
// (CRLF line ends, text fields quoted), a text that a spreadsheet would take
// for a formula (=, +, -, @ first) behind a single quote. Every format shows
// the agent's text as plain text: control characters become U+FFFD or, in
// JSON, escapes. hasLimit false shows no budget column figures in the text.
std::string render(const std::vector<UsageHistory::Day> &days, Format format, bool hasLimit);

} // namespace HistoryCommand
