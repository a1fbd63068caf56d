#pragma once

#include <AppUsage.h>
#include <EntryList.h>
#include <VantrelEntry.h>

#include <span>

// Turns the data source's entries into the figures of the current local day.
// A pure function: no state, no clock of its own, no files; safe on any thread.
class UsageCalculator {
public:
    // entries in any order (the first of equally recent records names the
    // provider and model); now is the moment of the calculation; a budget at or
    // below 0 means no limit.
    AppUsage calculate(std::span<const VantrelEntry> entries, Instant now, double dailyBudgetUSD) const;
    // The same figures from a shared list; it reads only today's entries in
    // full.
    AppUsage calculate(const EntryList &entries, Instant now, double dailyBudgetUSD) const;
};
