#include "UsageCalculator.h"

#include "LocalCalendar.h"
#include "Saturating.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr double kActivityWindow = 300.0;
constexpr double kWindowLength = 86400.0;  // elapsed seconds, not a calendar day
// The pace is measured over the last hour, or over the day so far while it
// is shorter; below the shortest span a few records would read as a wild rate.
constexpr double kPaceSpan = 3600.0;
constexpr double kShortestPaceSpan = 300.0;

} // namespace

namespace {

// The sums over the records of the current day, fed in list order.
class DayTotals {
public:
    // Records last active at or after paceFrom count toward the pace.
    explicit DayTotals(Instant paceFrom) : paceFrom(paceFrom) {}

    void add(const VantrelEntry &e)
    {
        if (e.lastActivity >= paceFrom)
            paceCost += e.cost;
        inputSum = Saturating::add(inputSum, e.inputTokens);
        outputSum = Saturating::add(outputSum, e.outputTokens);
        costSum += e.cost;
        if (e.priceSource == PriceSource::defaultPrice) {
            // A day names a handful of models: a list beats a set here.
            const QString key = e.priceKey();
            if (!defaultPriced.contains(key))
                defaultPriced.append(key);
        }
        if (e.lastActivity > latestActivity) {
            // The first of equally recent records names the provider and model.
            latestActivity = e.lastActivity;
            provider = e.provider;
            model = e.model;
            hasLatest = true;
        }
        if (!earliestStart || e.timestamp < *earliestStart)
            earliestStart = e.timestamp;
    }

    AppUsage finish(Instant now, Instant dayStart, double dailyBudgetUSD) const
    {
        // A record whose start is not a finite instant has no day; it then
        // counts like a record that began today.
        const Instant windowDay = earliestStart && std::isfinite(*earliestStart)
            ? LocalCalendar::startOfDay(*earliestStart)
            : dayStart;
        const double countdown = windowDay + kWindowLength - now;

        AppUsage usage;
        usage.costUSD = costSum;
        if (hasLatest) {
            usage.provider = provider;
            usage.model = model;
        }
        usage.isActive = hasLatest && latestActivity >= now - kActivityWindow;
        usage.hasLimit = dailyBudgetUSD > 0;
        usage.percentUsed = usage.hasLimit ? std::min(costSum / dailyBudgetUSD, 1.0) : 0.0;
        usage.resetCountdown = countdown > 0 ? countdown : 0.0;
        usage.totalTokens = Saturating::add(inputSum, outputSum);
        usage.defaultPricedModels = defaultPriced;
        usage.defaultPricedModels.sort();

        const double paceSpan = std::min(kPaceSpan, now - dayStart);
        if (paceSpan >= kShortestPaceSpan && paceCost > 0 && std::isfinite(paceCost))
            usage.burnRateUSDPerHour = paceCost * 3600.0 / paceSpan;
        const double rate = usage.burnRateUSDPerHour;
        if (usage.hasLimit && rate > 0 && costSum < dailyBudgetUSD && usage.isActive) {
            const Instant reached = now + (dailyBudgetUSD - costSum) * 3600.0 / rate;
            if (reached < now + usage.resetCountdown)
                usage.budgetReachedAt = reached;
        }
        return usage;
    }

private:
    Instant paceFrom;
    double paceCost = 0;
    double costSum = 0;
    qint64 inputSum = 0;
    qint64 outputSum = 0;
    Instant latestActivity = -std::numeric_limits<double>::infinity();
    bool hasLatest = false;
    QString provider, model;
    QStringList defaultPriced;
    std::optional<Instant> earliestStart;
};

// The first moment of the span the pace is measured over.
Instant paceStart(Instant now, Instant dayStart)
{
    return std::max(now - kPaceSpan, dayStart);
}

} // namespace

AppUsage UsageCalculator::calculate(std::span<const VantrelEntry> entries, Instant now, double dailyBudgetUSD) const
{
    const Instant dayStart = LocalCalendar::startOfDay(now);
    DayTotals totals(paceStart(now, dayStart));
    for (const VantrelEntry &e : entries) {
        if (e.lastActivity >= dayStart && e.lastActivity <= now)
            totals.add(e);
    }
    return totals.finish(now, dayStart, dailyBudgetUSD);
}

AppUsage UsageCalculator::calculate(const EntryList &entries, Instant now, double dailyBudgetUSD) const
{
    const Instant dayStart = LocalCalendar::startOfDay(now);
    DayTotals totals(paceStart(now, dayStart));
    entries.forEachActiveBetween(dayStart, now, [&](const VantrelEntry &e) { totals.add(e); });
    return totals.finish(now, dayStart, dailyBudgetUSD);
}
