#include "MenuBarIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <optional>

RingColors RingColors::neutral()
{
    // A mid grey for the track (4.7:1 on black, 4.4:1 on white); a light grey
    // for the idle arc, which the rim keeps visible on white.
    return {QColor(118, 118, 118), QColor(200, 200, 200), QColor::fromRgbF(0.0f, 0.48f, 1.0f)};
}

namespace MenuBarIcon {

namespace {
// The rim's width on each side of a stroke, in sixteenths of the ring's box.
constexpr double kRim = 0.75;

// WCAG's relative luminance and contrast ratio of two opaque colours.
double luminance(const QColor &c)
{
    const auto linear = [](float v) { return v <= 0.04045f ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The rim under a stroke of this colour: dark where the colour would fade
// into a white panel, light where it would fade into a black one, none where
// it stands out on both.
std::optional<QColor> rimFor(const QColor &stroke)
{
    constexpr double kEnough = 3.0;
    const double l = luminance(stroke);
    if (contrast(l, 1.0) < kEnough)
        return QColor(40, 40, 40);
    if (contrast(l, 0.0) < kEnough)
        return QColor(215, 215, 215);
    return std::nullopt;
}

StateColor toStateColor(const QColor &c)
{
    return {StateColor::Role::fixed, c.redF(), c.greenF(), c.blueF(), c.alphaF()};
}
} // namespace

double roundedPercent(double percent)
{
    return std::round(percent * 1000.0) / 1000.0;  // std::round: halves away from zero
}

QColor arcColor(UsageState state, const RingColors &colors)
{
    const StateColor c = resolvedColor(state, {toStateColor(colors.secondaryLabel), toStateColor(colors.systemBlue)});
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

void drawRing(QPainter &painter, const QRectF &rect, UsageState state, double r, const RingColors &colors)
{
    const double unit = rect.width() / 16.0;
    const double radius = rect.width() * 0.5 - 1.5 * unit;
    const QPointF centre = rect.center();
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);

    const double width = 2 * unit;
    const double rimWidth = width + 2 * kRim * unit;
    // The calculator caps the share at 1.0; a hand-made value outside 0..1
    // (or not a number) must still give a drawable sweep.
    const double sweep = std::isfinite(r) ? std::clamp(r, 0.0, 1.0) : 0.0;
    // Qt's angles run counter-clockwise from three o'clock like the ring's; a
    // negative sweep runs clockwise on screen.
    QPainterPath arc;
    arc.arcMoveTo(circle, 90.0);
    arc.arcTo(circle, 90.0, -360.0 * sweep);
    const QColor arcPen = arcColor(state, colors);
    const bool hasArc = sweep > 0.01;

    // Rims first, then the track over them (so that an arc's rim does not
    // darken the track past the arc's ends), then the arc.
    if (const auto rim = rimFor(colors.tertiaryLabel)) {
        painter.setPen(QPen(*rim, rimWidth, Qt::SolidLine, Qt::FlatCap));
        painter.drawEllipse(circle);
    }
    if (const auto rim = rimFor(arcPen); rim && hasArc) {
        painter.setPen(QPen(*rim, rimWidth, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(arc);
    }
    painter.setPen(QPen(colors.tertiaryLabel, width, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(circle);
    if (hasArc) {
        painter.setPen(QPen(arcPen, width, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(arc);
    }
    painter.restore();
}

QIcon makeImage(UsageState state, double percent, double size)
{
    Q_UNUSED(size);
    const double r = roundedPercent(percent);
    const RingColors colors = RingColors::neutral();
    QIcon icon;
    for (int px : kPixelSizes) {
        QPixmap pixmap(px, px);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawRing(painter, QRectF(0, 0, px, px), state, r, colors);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace MenuBarIcon
