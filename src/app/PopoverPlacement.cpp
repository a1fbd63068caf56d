/*
 * Computes popover positions from plain rectangles, as global coordinates for ordinary windows and
 * as edge margins for layer surfaces. An empty anchor means an unknown icon position and selects
 * the top-right corner.
 */
#include "PopoverPlacement.h"

#include <algorithm>

namespace {
constexpr int kGap = 4;
// Larger than any tray icon in logical pixels.
constexpr int kIconLocalLimit = 64;

// lo when the span does not fit at all: the top-left edge stays visible.
int clampInto(int value, int lo, int hi)
{
    return hi < lo ? lo : std::clamp(value, lo, hi);
}
} // namespace

QPoint popoverPosition(const QRect &anchor, const QSize &size, const QRect &available)
{
    if (anchor.isEmpty())
        return {clampInto(available.right() + 1 - kGap - size.width(), available.left(), available.right()),
                available.top() + kGap};
    const bool below = anchor.center().y() < available.center().y();
    const int x = anchor.center().x() - size.width() / 2;
    // QRect::bottom() is the last row inside, hence the + 1: an icon at top 0 with height 24 has
    // bottom 23, so the popover starts at 28.
    const int y = below ? anchor.bottom() + 1 + kGap : anchor.top() - kGap - size.height();
    return {clampInto(x, available.left(), available.right() + 1 - size.width()),
            clampInto(y, available.top(), available.bottom() + 1 - size.height())};
}

bool isGlobalActivationPoint(const QPoint &point)
{
    const auto iconLocal = [](int v) { return v >= 0 && v < kIconLocalLimit; };
    // One large axis is enough to count as global: (1900, 10) passes, (21, 10) does not.
    return !(iconLocal(point.x()) && iconLocal(point.y()));
}

LayerPlacement layerPopoverPlacement(const QRect &anchor, const QSize &size, const QRect &output)
{
    LayerPlacement p;
    if (anchor.isEmpty()) {
        p.right = true;
        p.margins = QMargins(0, kGap, kGap, 0);
        return p;
    }
    p.bottom = anchor.center().y() >= output.center().y();
    const int x = clampInto(anchor.center().x() - size.width() / 2, output.left(), output.right() + 1 - size.width());
    // Margins count from the output's own edge: with the output at x 1920 and the popover at 2820,
    // the left margin is 900.
    p.margins = QMargins(x - output.left(), p.bottom ? 0 : kGap, 0, p.bottom ? kGap : 0);
    return p;
}
