/*
 * Compares each usage with the last one rendered and redraws the ring only when its state or whole
 * percent changed.
 */
#include "StatusRendering.h"

#include "MenuBarIcon.h"

std::optional<StatusRendering> StatusRenderMemory::next(const AppUsage &usage)
{
    const UsageState state = usageState(usage);
    const qint64 percent = wholePercent(usage.percentUsed);
    QString detail = paceText(usage);
    const bool sameRing = lastRenderedState == state && lastRenderedPercent == percent;
    if (sameRing && detail == lastDetail)
        return std::nullopt;
    // A new pace alone reuses lastImage; the first call draws, since lastRenderedState is still
    // empty then.
    if (!sameRing)
        lastImage = MenuBarIcon::makeImage(state, usage.percentUsed, 16.0);
    lastRenderedState = state;
    lastRenderedPercent = percent;
    lastDetail = detail;
    return StatusRendering{state, percent, lastImage, statusTitle(state, percent), std::move(detail)};
}
