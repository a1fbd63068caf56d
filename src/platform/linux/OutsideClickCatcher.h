#pragma once

#include <QRasterWindow>

class WaylandLayerSurface;

// The outside of an open popover on one output: a fully transparent surface
// over the whole output that takes a press anywhere but on the popover, as a
// menu's grab does, and reports it.
// - Wayland (layer shell): a layer surface below the popover and below the
//   panels that were there first (so a click on the tray icon still reaches
//   the panel). Wayland gives no client the presses of others and sway 1.7
//   sends a layer surface no focus loss.
// - X11 inside a Wayland session (Xwayland on GNOME): an override-redirect
//   window, which lies above every managed window, the popover included; a
//   hole in its input shape lets presses through to the popover. Presses on
//   Wayland surfaces never reach an X11 client, so no other way sees them.
//   On GNOME 43 it lies above the top bar too: a click there closes the
//   popover and is used up.
class OutsideClickCatcher : public QRasterWindow {
    Q_OBJECT
public:
    explicit OutsideClickCatcher(QScreen *screen);

    // hole: the popover's frame (global coordinates), left to the popover
    // where the catcher lies above it (X11).
    void open(const QRect &hole = QRect());
    void setHole(const QRect &hole);
    void close();

Q_SIGNALS:
    void pressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QScreen *m_screen;
    WaylandLayerSurface *m_layer = nullptr;  // Wayland only
};
