/*
 * Tells global click points from icon-local ones, and turns a point or the panel list into a thin
 * anchor rectangle.
 */
#include "IconLocation.h"

namespace {
// Larger than any tray icon in logical pixels.
constexpr int kIconLocalLimit = 64;
} // namespace

bool isGlobalActivationPoint(const QPoint &point)
{
    const auto iconLocal = [](int v) { return v >= 0 && v < kIconLocalLimit; };
    // One large axis is enough: (10, 500) is global, while (10, 10) counts as icon-local.
    return !(iconLocal(point.x()) && iconLocal(point.y()));
}

QRect iconRectInPanels(const QPoint &point, const QList<QRect> &panels)
{
    for (const QRect &panel : panels) {
        if (!panel.contains(point))
            continue;
        if (panel.width() >= panel.height())
            return QRect(point.x(), panel.top(), 1, panel.height());
        return QRect(panel.left(), point.y(), panel.width(), 1);
    }
    return QRect(point, QSize(1, 1));
}

QRect trayEndOfPanels(const QList<QRect> &panels)
{
    if (panels.isEmpty())
        return {};
    const QRect &panel = panels.first();
    // QRect::right() is left + width - 1: a panel 1920 wide from x 0 gives 1919, still inside it.
    if (panel.width() >= panel.height())
        return QRect(panel.right(), panel.top(), 1, panel.height());
    return QRect(panel.left(), panel.bottom(), panel.width(), 1);
}
