#pragma once

#include <UsageState.h>

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The neutral colours the ring is drawn in. The tray is drawn by another
// program on a panel whose colour no host tells us (black on GNOME, dark or
// light on Plasma and XFCE), so these hold on any panel: each stands out with
// a contrast of at least 3:1 against black and against white, either alone or
// with the rim drawRing gives it.
struct RingColors {
    QColor tertiaryLabel;   // the track
    QColor secondaryLabel;  // the arc of an idle usage
    QColor systemBlue;      // the arc of a resetting usage

    static RingColors neutral();
};

// The tray ring: a track circle with an arc from twelve o'clock clockwise that
// grows with the share of the budget used. Main thread only.
namespace MenuBarIcon {

// The pixel sizes rendered into every icon, so that each tray gets a sharp
// pixmap at its own size and device pixel ratio.
inline constexpr int kPixelSizes[] = {16, 22, 24, 32, 48, 64};

// percent rounded to three decimals, halves away from zero (0.0105 -> 0.011).
double roundedPercent(double percent);

// The arc colour of a state.
QColor arcColor(UsageState state, const RingColors &colors);

// Draws the track and, when r > 0.01, the arc into rect. The geometry scales
// with the rect: at 16 px the radius is 6.5 and the line width 2. A stroke
// whose colour alone would fade into a white (or black) panel (the healthy
// green, the warning orange, the light idle arc) lies on a dark (or light)
// rim a little wider than itself, so that the ring stands out on any panel.
void drawRing(QPainter &painter, const QRectF &rect, UsageState state, double r, const RingColors &colors);

// The ring for a usage in the neutral colours, drawn afresh at every size of
// kPixelSizes (size, in logical pixels, is the size the tray asks for most).
// StatusRenderMemory keeps the last one.
QIcon makeImage(UsageState state, double percent, double size);

} // namespace MenuBarIcon
