#pragma once

#include "CommandLine.h"

#include <UsageBreakdown.h>
#include <VantrelEntry.h>

#include <string>
#include <vector>

class VantrelDataSource;

// `meterlark --breakdown [--by model|session|project] [--days N]
// [--format text|json|csv] [--budget USD]`: where the cost of the last N
// local days (1..366, default 1: today) went, one row per model, session or
// project, costliest first. Reads the records one at a time, as --history
// does, so its memory grows with the number of keys, not with the period.
// Standard output carries only the table, JSON Lines or CSV; diagnostics go
// to standard error.
namespace BreakdownCommand {

using Format = CommandLine::TableFormat;

// Reads the records of the days that end on now's day from source, one at a
// time, and writes their split; returns the exit status (0 done, 1 the output
// could not be written). budgetUSD: the budget for this run.
int run(VantrelDataSource &source, Instant now, UsageBreakdown::By by, int days, Format format, double budgetUSD);

// The rows as the format writes them. Text: an aligned table with a total
// line (and, with a limit, the period's budget and the share of it used).
// JSON: one object per row (JSON Lines) with the keys key, costUSD,
// inputTokens, outputTokens, records and share. CSV: a header and one row per
// key, by --history's CSV rules. The keys are the agent's text, shown as plain
// text in every format.
std::string render(const std::vector<UsageBreakdown::Row> &rows, UsageBreakdown::By by, Format format, double budgetUSD,
                   int days);

} // namespace BreakdownCommand
