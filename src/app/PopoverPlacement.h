#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the popover's top-left corner goes: centred under the tray icon
// (anchor) with a small gap, or above it when the icon sits in the lower half
// of the screen (a panel at the bottom), and always inside the screen's
// available area.
QPoint popoverPosition(const QRect &anchor, const QSize &size, const QRect &available);

// Whether a point a StatusNotifierItem host sent with Activate is a global
// one. Some hosts send global coordinates, others the click's position inside
// the icon (waybar before 0.10: 1..21) with no output: small values on both
// axes count as unknown.
bool isGlobalActivationPoint(const QPoint &point);
