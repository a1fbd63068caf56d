#pragma once

#include <UsageBreakdown.h>

#include <string>
#include <vector>

// `meterlark --breakdown [--by model|session|project] [--days N]
// [--format text|json|csv] [--budget USD]`: where the cost of the last N
// local days (1..366, default 1: today) went, one row per model, session or
// project, costliest first. Reads the records one at a time, as --history
// does, so its memory grows with the number of keys, not with the period.
// Standard output carries only the table, JSON Lines or CSV; diagnostics go
// to standard error.
namespace BreakdownCommand {

enum class Format { text, json, csv };

// True when the arguments ask for the breakdown (--breakdown, or --by, which
// only the breakdown takes); the command line then hands all of them here.
bool isRequested(int argc, char *argv[]);

// Parses and runs; returns the exit status (0 done, 1 the output could not be
// written, 2 bad arguments, with one line on standard error).
int run(int argc, char *argv[]);

// The rows as the format writes them. Text: an aligned table with a total
// line (and, with a limit, the period's budget and the share of it used).
// JSON: one object per row (JSON Lines) with the keys key, costUSD,
// inputTokens, outputTokens, records and share. CSV: a header and one row per
// key, by --history's CSV rules. The keys are the agent's text, shown as plain
// text in every format.
std::string render(const std::vector<UsageBreakdown::Row> &rows, UsageBreakdown::By by, Format format, double budgetUSD,
                   int days);

} // namespace BreakdownCommand
