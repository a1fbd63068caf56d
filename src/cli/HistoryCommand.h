#pragma once

#include "CommandLine.h"

#include <UsageHistory.h>
#include <VantrelEntry.h>

#include <string>

class VantrelDataSource;

// `meterlark --history [--days N] [--format text|json|csv] [--budget USD]`:
// the usage of the last N local days (1..366, default 30), one row per day,
// newest first, days without records as zeros. Needs no display; standard
// output carries only the table, JSON Lines or CSV, diagnostics go to
// standard error.
namespace HistoryCommand {

using Format = CommandLine::TableFormat;

// Reads the days that end on now's day from source, one record at a time,
// and writes them; returns the exit status (0 done, 1 the output could not
// be written). budgetUSD: the budget for this run.
int run(VantrelDataSource &source, Instant now, int days, Format format, double budgetUSD);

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
