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

// Whether a point a StatusNotifierItem host sent with Activate is a global
// one. Some hosts send global coordinates, others the click's position inside
// the icon (waybar before 0.10: 1..21) with no output: small values on both
// axes count as unknown.
bool isGlobalActivationPoint(const QPoint &point);

// Where a layer-shell popover goes on its output: the corner it is anchored
// to and the margins from the anchored edges, in the output's coordinates.
// With an anchor (a global point of a click on the icon) it hangs centred
// under the point (above it in the lower half: a bottom panel), kept on the
// output; without one, in the top-right corner, where trays sit. The
// compositor keeps it clear of the panels' exclusive zones.
struct LayerPlacement {
    bool bottom = false;  // anchored to the bottom edge, else the top
    bool right = false;   // anchored to the right edge, else the left
    QMargins margins;
};
LayerPlacement layerPopoverPlacement(const QRect &anchor, const QSize &size, const QRect &output);
