#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the popover's top-left corner goes: centred under the tray icon
// (anchor) with a small gap, or above it when the icon sits in the lower half
// of the screen (a panel at the bottom), and always inside the screen's
// available area.
QPoint popoverPosition(const QRect &anchor, const QSize &size, const QRect &available);
