#pragma once

#include <QRasterWindow>

class WaylandLayerSurface;

// The outside of a layer-shell popover on one output: a fully transparent
// layer surface over the whole output, below the popover and below the panels that were
// there first (so a click on the tray icon still reaches the panel). Wayland
// gives no client the presses of others and sway 1.7 sends a layer surface
// no focus loss; this window takes the press anywhere else instead, as an X11
// popup grab does, and reports it.
class OutsideClickCatcher : public QRasterWindow {
    Q_OBJECT
public:
    explicit OutsideClickCatcher(QScreen *screen);

    void open();
    void close();

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QScreen *m_screen;
    WaylandLayerSurface *m_layer;
};
