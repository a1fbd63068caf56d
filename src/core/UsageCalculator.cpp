#include "UsageCalculator.h"

#include "LocalCalendar.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr double kActivityWindow = 300.0;
constexpr double kWindowLength = 86400.0;  // elapsed seconds, not a calendar day

// Token counts near the 64-bit limit lie outside the data model; the sums stop
// at the limit instead of wrapping.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 r;
    if (!__builtin_add_overflow(a, b, &r))
        return r;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace

AppUsage UsageCalculator::calculate(std::span<const VantrelEntry> entries, Instant now, double dailyBudgetUSD) const
{
    const Instant dayStart = LocalCalendar::startOfDay(now);
    const Instant activityCutoff = now - kActivityWindow;

    double costSum = 0;
    qint64 inputSum = 0;
    qint64 outputSum = 0;
    bool active = false;
    Instant latestActivity = -std::numeric_limits<double>::infinity();
    const VantrelEntry *latest = nullptr;
    std::optional<Instant> earliestStart;

    for (const VantrelEntry &e : entries) {
        if (!(e.lastActivity >= dayStart && e.lastActivity <= now))
            continue;
        inputSum = saturatingAdd(inputSum, e.inputTokens);
        outputSum = saturatingAdd(outputSum, e.outputTokens);
        costSum += e.cost;
        if (!active && e.lastActivity >= activityCutoff)
            active = true;
        if (e.lastActivity > latestActivity) {
            latestActivity = e.lastActivity;
            latest = &e;
        }
        if (!earliestStart || e.timestamp < *earliestStart)
            earliestStart = e.timestamp;
    }

    // A record whose start is not a finite instant has no day; it then counts
    // like a record that began today.
    const Instant windowDay = earliestStart && std::isfinite(*earliestStart)
        ? LocalCalendar::startOfDay(*earliestStart)
        : dayStart;
    const double countdown = windowDay + kWindowLength - now;

    AppUsage usage;
    usage.costUSD = costSum;
    if (latest) {
        usage.provider = latest->provider;
        usage.model = latest->model;
    }
    usage.isActive = active;
    usage.hasLimit = dailyBudgetUSD > 0;
    usage.percentUsed = usage.hasLimit ? std::min(costSum / dailyBudgetUSD, 1.0) : 0.0;
    usage.resetCountdown = countdown > 0 ? countdown : 0.0;
    usage.totalTokens = saturatingAdd(inputSum, outputSum);
    return usage;
}
