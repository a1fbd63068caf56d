#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

// Where the tray icon is, as far as a StatusNotifierItem host and the
// desktop's panels tell: the anchor the popover opens at.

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
