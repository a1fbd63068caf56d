#pragma once

// The values a user who never opened Settings gets, for every consumer alike:
// the stored settings, the engine without settings, the notifications before
// their settings arrive, and the command line without --budget.
namespace UsageDefaults {

inline constexpr double dailyBudgetUSD = 20.0;
// Shares of the daily budget at which the near- and over-the-limit
// notifications fire.
inline constexpr double warningThreshold = 0.8;
inline constexpr double criticalThreshold = 0.95;

} // namespace UsageDefaults
