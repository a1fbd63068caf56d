#include "StatusRendering.h"

#include "MenuBarIcon.h"

#include <cmath>

qint64 wholePercent(double percentUsed)
{
    if (!std::isfinite(percentUsed))
        return 0;
    // Beyond +-9e16 a double has no fraction left to truncate and the cast
    // would overflow; no budget share comes near it.
    const double scaled = std::trunc(percentUsed * 100.0);
    if (scaled >= 9.0e18 || scaled <= -9.0e18)
        return 0;
    return qint64(scaled);
}

QString statusTitle(UsageState state, qint64 percent)
{
    switch (state) {
    case UsageState::healthy:
    case UsageState::warning:
        return QStringLiteral(" Vantrel %1%").arg(percent);
    case UsageState::idle:
        return QStringLiteral(" Vantrel \u2014");
    case UsageState::critical:
    case UsageState::resetting:
        return QStringLiteral(" Vantrel !");
    }
    return QStringLiteral(" Vantrel \u2014");
}

std::optional<StatusRendering> StatusRenderMemory::next(const AppUsage &usage)
{
    const UsageState state = usageState(usage);
    const qint64 percent = wholePercent(usage.percentUsed);
    if (lastRenderedState == state && lastRenderedPercent == percent)
        return std::nullopt;
    lastRenderedState = state;
    lastRenderedPercent = percent;
    return StatusRendering{state, percent, MenuBarIcon::makeImage(state, usage.percentUsed, 16.0),
                           statusTitle(state, percent)};
}

void StatusRenderMemory::forget()
{
    lastRenderedState.reset();
    lastRenderedPercent = -1;
}
