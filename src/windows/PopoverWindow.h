#pragma once

#include <QQuickView>
#include <QVariantMap>

class OutsideClicks;
class WaylandLayerSurface;

// The frameless panel that opens from the tray icon, hosting the popover view.
// Its content is built once, when the window is made, and reused for every
// showing. How it is shown is decided once, at run time, by what the display
// offers (never by the desktop's name):
// - X11: a frameless tool window placed at the icon. It shows without taking
//   the keyboard focus from the window the user works in, and asks for the
//   focus only when the user clicks into it. Presses of other programs are
//   watched while it is open.
// - X11 inside a Wayland session (Xwayland on GNOME): the same window, with
//   the keyboard while open (Escape), and a transparent window over every
//   screen that takes a press anywhere else and closes it: an X11 client
//   sees neither the pointer nor the presses over Wayland surfaces.
// - Wayland with zwlr_layer_shell_v1 (wlroots compositors, KDE Plasma): a
//   layer-shell surface at the icon, or at the top-right corner where the
//   host did not say where the icon is, with the keyboard while open; a
//   transparent surface behind it on every output takes a press anywhere
//   else and closes it.
// - Other Wayland compositors (GNOME): an undecorated window that the
//   compositor places, activated with the token the tray host handed over,
//   closed when it loses the focus.
// How a press elsewhere is seen is OutsideClicks' (src/platform/linux); each
// asks for closeRequested. In every case Escape closes it; Ctrl+Q and Ctrl+,
// are the view's own keys.
class PopoverWindow : public QQuickView {
    Q_OBJECT
public:
    enum class Mode { x11, layerShell, waylandWindow };

    // source: the view's QML; properties: its initial properties.
    PopoverWindow(QQmlEngine *engine, const QUrl &source, const QVariantMap &properties);
    ~PopoverWindow() override;

    // The way this process shows popovers (asked of the display once).
    static Mode detectMode();
    Mode mode() const { return m_mode; }
    // An X11 client of a Wayland session's Xwayland: the pointer's position
    // and presses outside our own windows are unknown to it.
    bool insideWayland() const { return m_insideWayland; }

    // Places the window at the tray icon's rectangle (global coordinates;
    // empty when unknown) and shows it. composited: whether a compositor
    // draws translucent corners; without one the view paints an opaque panel.
    // iconArea: the icon's own rectangle, where a press is no outside press;
    // empty when the tray does not say.
    void showAt(const QRect &anchor, bool composited, const QRect &iconArea = QRect());
    // Whether the click under way is the one whose press outside closed the
    // popover a moment ago (see OutsideClicks::closedByThisClick).
    bool closedByThisClick() const;
    // Closes it, whichever way it was shown.
    void dismiss();
    // The XDG activation token for the next showing (Wayland without layer
    // shell); used once.
    void setActivationToken(const QString &token);

Q_SIGNALS:
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void place();

    Mode m_mode;
    bool m_insideWayland = false;
    QRect m_anchor;
    QString m_activationToken;
    WaylandLayerSurface *m_layer = nullptr;
    OutsideClicks *m_outside = nullptr;  // a child
};
