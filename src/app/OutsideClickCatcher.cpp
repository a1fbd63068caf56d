/*
 * Covers one output with a transparent layer surface and turns every mouse press on it into the
 * pressed() signal. The surface is configured afresh at each opening.
 */
#include "OutsideClickCatcher.h"

#include <WaylandLayerSurface.h>

#include <QMouseEvent>
#include <QPainter>

OutsideClickCatcher::OutsideClickCatcher(QScreen *screen)
    : m_screen(screen)
    , m_layer(new WaylandLayerSurface(this))
{
    setFlags(Qt::BypassWindowManagerHint | Qt::FramelessWindowHint);
    QSurfaceFormat format = this->format();
    // Requests an alpha channel, without which the transparent fill could not let the desktop show
    // through.
    format.setAlphaBufferSize(8);
    setFormat(format);
}

void OutsideClickCatcher::open()
{
    WaylandLayerSurface::Placement placement;
    placement.layer = WaylandLayerSurface::Top;
    placement.anchors = WaylandLayerSurface::AnchorTop | WaylandLayerSurface::AnchorBottom
                      | WaylandLayerSurface::AnchorLeft | WaylandLayerSurface::AnchorRight;
    placement.exclusiveZone = -1;  // the whole output, panels' zones included
    placement.screen = m_screen;
    m_layer->show(placement);
}

void OutsideClickCatcher::close()
{
    m_layer->hide();
}

void OutsideClickCatcher::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Source mode overwrites the pixels; under the default SourceOver, painting with a transparent
    // colour would leave the old contents unchanged.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
}

void OutsideClickCatcher::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    Q_EMIT pressed();
}
