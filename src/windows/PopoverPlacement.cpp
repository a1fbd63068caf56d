/*
 * Computes where the popover goes, from rectangles alone and without touching a window: as a
 * global top-left corner for a window that positions itself, or as edges and margins for a layer
 * surface. Both centre it on the anchor, choose the side by comparing the anchor's centre with the
 * screen's, and clamp the result. QRect's right() and bottom() lie one pixel inside the true edge,
 * hence the many + 1.
 */
#include "PopoverPlacement.h"

#include <algorithm>

namespace {
constexpr int kGap = 4;

// lo when the span does not fit at all: the top-left edge stays visible.
int clampInto(int value, int lo, int hi)
{
    // Also keeps std::clamp defined, which needs lo <= hi: a popover 500 wide on a screen 400 wide
    // gives hi = -100, and the result is lo.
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
    const int y = below ? anchor.bottom() + 1 + kGap : anchor.top() - kGap - size.height();
    // With a 1920 wide area at 0 and a popover 360 wide, an icon centred at 1811 asks for x =
    // 1631; the limit is 1920 - 360 = 1560, so it sits flush with the right edge.
    return {clampInto(x, available.left(), available.right() + 1 - size.width()),
            clampInto(y, available.top(), available.bottom() + 1 - size.height())};
}

LayerPlacement layerPopoverPlacement(const QRect &anchor, const QSize &size, const QRect &output)
{
    LayerPlacement p;
    if (anchor.isEmpty()) {
        p.right = true;
        p.margins = QMargins(0, kGap, kGap, 0);
        return p;
    }
    if (anchor.width() > anchor.height()) {
        // The cross-section of a panel at the left or right edge: beside it.
        p.right = anchor.center().x() >= output.center().x();
        // How far the anchor's inner side lies from the output's edge. A 48 wide panel at the left
        // gives 48, so the left margin becomes 52 with the gap.
        const int beyond = p.right ? output.right() + 1 - anchor.left() : anchor.right() + 1 - output.left();
        const int clearance = kGap + std::clamp(beyond, 0, output.width());
        const int y = clampInto(anchor.center().y() - size.height() / 2, output.top(),
                                output.bottom() + 1 - size.height());
        p.margins = QMargins(p.right ? 0 : clearance, y - output.top(), p.right ? clearance : 0, 0);
        return p;
    }
    p.bottom = anchor.center().y() >= output.center().y();
    const int x = clampInto(anchor.center().x() - size.width() / 2, output.left(), output.right() + 1 - size.width());
    int clearance = kGap;
    // A 1 x 1 point has no panel thickness to clear, so the margin stays at the bare gap.
    if (anchor.size() != QSize(1, 1)) {
        const int beyond = p.bottom ? output.bottom() + 1 - anchor.top() : anchor.bottom() + 1 - output.top();
        clearance += std::clamp(beyond, 0, output.height());
    }
    p.margins = QMargins(x - output.left(), p.bottom ? 0 : clearance, 0, p.bottom ? clearance : 0);
    return p;
}
