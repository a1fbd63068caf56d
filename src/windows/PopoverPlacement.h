#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where the popover's top-left corner goes: centred under the tray icon
// (anchor) with a small gap, or above it when the icon sits in the lower half
// of the screen (a panel at the bottom), and always inside the screen's
// available area. Without an anchor, in the available area's top-right
// corner, where trays sit.
QPoint popoverPosition(const QRect &anchor, const QSize &size, const QRect &available);

// Where a layer-shell popover goes on its output: the corner it is anchored
// to and the margins from the anchored edges, in the output's coordinates.
// With an anchor it hangs centred under it (above it in the lower half: a
// bottom panel; beside it when the anchor is a cross-section of a panel at
// the left or right edge), kept on the output. An anchor rectangle (the icon's
// cross-section of a panel the compositor does not keep layer surfaces off,
// as KWin does not with Plasma's) is cleared with a gap; a point (1 x 1) is
// only where, and the compositor keeps the popover off the panels' exclusive
// zones (sway with waybar). Without an anchor, the top-right corner, where
// trays sit.
struct LayerPlacement {
    bool bottom = false;  // anchored to the bottom edge, else the top
    bool right = false;   // anchored to the right edge, else the left
    QMargins margins;
};
LayerPlacement layerPopoverPlacement(const QRect &anchor, const QSize &size, const QRect &output);
