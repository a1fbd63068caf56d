/*
 * Covers one screen with a see-through window that takes a mouse press and emits pressed(). The
 * constructor picks the path by platform: with m_layer set, open and close go through the layer
 * surface; otherwise the window itself is masked, shown and hidden.
 */
#include "OutsideClickCatcher.h"

#include <WaylandLayerSurface.h>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

OutsideClickCatcher::OutsideClickCatcher(QScreen *screen)
    : m_screen(screen)
{
    setScreen(screen);
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        m_layer = new WaylandLayerSurface(this);
        setFlags(Qt::BypassWindowManagerHint | Qt::FramelessWindowHint);
    } else {
        // Override-redirect: no frame, no focus, not in any window list.
        setFlags(Qt::BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    }
    // Transparent, yet drawn: a window that was never painted takes no
    // presses on GNOME's Xwayland.
    QSurfaceFormat format = this->format();
    format.setAlphaBufferSize(8);
    setFormat(format);
}

void OutsideClickCatcher::open(const QRect &hole)
{
    if (!m_layer) {
        setGeometry(m_screen->geometry());
        setHole(hole);
        show();
        return;
    }
    WaylandLayerSurface::Placement placement;
    placement.layer = WaylandLayerSurface::Top;
    placement.anchors = WaylandLayerSurface::AnchorTop | WaylandLayerSurface::AnchorBottom
                      | WaylandLayerSurface::AnchorLeft | WaylandLayerSurface::AnchorRight;
    placement.exclusiveZone = -1;  // the whole output, panels' zones included
    placement.screen = m_screen;
    m_layer->show(placement);
}

void OutsideClickCatcher::setHole(const QRect &hole)
{
    if (m_layer)
        return;
    const QRect area = m_screen->geometry();
    // A mask is in window coordinates, so the global hole is shifted by the screen's origin: on a
    // screen at (1920, 0) a hole at (2000, 50) is cut at (80, 50). An empty hole leaves the whole
    // window taking presses.
    setMask(QRegion(QRect(QPoint(0, 0), area.size())) - QRegion(hole.translated(-area.topLeft())));
}

void OutsideClickCatcher::close()
{
    if (m_layer)
        m_layer->hide();
    else
        hide();
}

void OutsideClickCatcher::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Source mode replaces the pixels; with the default SourceOver a transparent fill would change
    // nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
}

void OutsideClickCatcher::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    Q_EMIT pressed();
}
