#pragma once

#include <QList>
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

// The icon's rectangle as far as the desktop tells, from the global point of
// a click on it and the panels' rectangles: in a panel, the icon takes the
// panel's whole thickness (a tray's cell does), so the rectangle is the
// panel's cross-section at the point; outside every panel, the point alone.
QRect iconRectInPanels(const QPoint &point, const QList<QRect> &panels);

// Where the icon usually is when no click told: the tray at the far end of
// the first panel (the right end of a horizontal one, the bottom of a
// vertical one), as the panel's cross-section there; empty without panels.
QRect trayEndOfPanels(const QList<QRect> &panels);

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
