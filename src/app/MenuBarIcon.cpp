#include "MenuBarIcon.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <optional>

RingColors RingColors::fromPalette(const QPalette &palette)
{
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    QColor tertiary = text;
    tertiary.setAlphaF(0.4f);
    QColor secondary = text;
    secondary.setAlphaF(0.6f);
    return {tertiary, secondary, QColor::fromRgbF(0.0f, 0.48f, 1.0f)};
}

namespace MenuBarIcon {

namespace {
// The single cache entry: the last icon with the rounded percent and state it
// was drawn for.
struct Cache {
    double percent = -1.0;
    std::optional<UsageState> state;
    std::optional<QIcon> image;
};
Cache &cache()
{
    static Cache c;
    return c;
}

QColor toQColor(const StateColor &c, const RingColors &colors)
{
    switch (c.role) {
    case StateColor::Role::fixed:
        return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
    case StateColor::Role::secondaryLabel:
    case StateColor::Role::standardGray:
        return colors.secondaryLabel;
    case StateColor::Role::systemBlue:
    case StateColor::Role::standardBlue:
        return colors.systemBlue;
    }
    return colors.secondaryLabel;
}
} // namespace

double roundedPercent(double percent)
{
    return std::round(percent * 1000.0) / 1000.0;  // std::round: halves away from zero
}

QColor arcColor(UsageState state, const RingColors &colors)
{
    return toQColor(statusBarColor(state), colors);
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

    painter.setPen(QPen(colors.tertiaryLabel, 2 * unit, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(circle);

    // The calculator caps the share at 1.0; a hand-made value outside 0..1
    // (or not a number) must still give a drawable sweep.
    const double sweep = std::isfinite(r) ? std::clamp(r, 0.0, 1.0) : 0.0;
    if (sweep > 0.01) {
        // Qt's angles run counter-clockwise from three o'clock like the
        // ring's; a negative sweep runs clockwise on screen.
        QPainterPath arc;
        arc.arcMoveTo(circle, 90.0);
        arc.arcTo(circle, 90.0, -360.0 * sweep);
        painter.setPen(QPen(arcColor(state, colors), 2 * unit, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(arc);
    }
    painter.restore();
}

QIcon makeImage(UsageState state, double percent, double size)
{
    Q_UNUSED(size);
    const double r = roundedPercent(percent);
    Cache &c = cache();
    if (r == c.percent && c.state == state && c.image)
        return *c.image;

    const RingColors colors = RingColors::fromPalette(QGuiApplication::palette());
    QIcon icon;
    for (int px : kPixelSizes) {
        QPixmap pixmap(px, px);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawRing(painter, QRectF(0, 0, px, px), state, r, colors);
        painter.end();
        icon.addPixmap(pixmap);
    }
    c = {r, state, icon};
    return icon;
}

void invalidateCache()
{
    cache() = {};
}

} // namespace MenuBarIcon
