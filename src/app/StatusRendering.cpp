/*
 * Produces a new status rendering when the state or the whole percent has changed since the last
 * one, and nothing otherwise, which spares redundant icon and label updates.
 */
#include "StatusRendering.h"

#include "MenuBarIcon.h"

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
