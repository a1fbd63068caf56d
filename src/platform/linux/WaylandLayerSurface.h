#pragma once

#include <QMargins>
#include <QObject>
#include <QSize>

#include <memory>

class QScreen;
class QWindow;

// Shows a Qt window as a wlr-layer-shell surface (zwlr_layer_shell_v1: sway
// and the other wlroots compositors, KDE Plasma) from Qt 6.4, which has no
// per-window shell of its own. The window must carry
// Qt::BypassWindowManagerHint and QT_WAYLAND_USE_BYPASSWINDOWMANAGERHINT=1
// must have been set before the application object was made: Qt then gives
// it a wl_surface without a shell role, and this class gives it the
// layer-surface role. Each show() makes the surface afresh and waits for the
// compositor's first configure before Qt draws into it; each hide() destroys
// it (Qt 6.4 drops the wl_surface on hide). Main thread only.
class WaylandLayerSurface : public QObject {
    Q_OBJECT
public:
    enum Layer { Background = 0, Bottom = 1, Top = 2, Overlay = 3 };
    enum Anchor { AnchorTop = 1, AnchorBottom = 2, AnchorLeft = 4, AnchorRight = 8 };

    struct Placement {
        Layer layer = Top;
        int anchors = 0;         // Anchor bits
        QMargins margins;        // from the anchored edges
        int exclusiveZone = 0;   // -1: cover other layers' exclusive zones
        bool keyboard = false;   // exclusive keyboard while shown
        QScreen *screen = nullptr;  // its output; none: the compositor chooses
    };

    explicit WaylandLayerSurface(QWindow *window);
    ~WaylandLayerSurface() override;

    // Whether the application runs on Wayland and the compositor offers
    // zwlr_layer_shell_v1 (asked once).
    static bool available();

    // Shows the window at its current size (a dimension of 0, with both of
    // its edges anchored, takes the size the compositor gives). False when
    // the compositor gave the surface no configure.
    bool show(const Placement &placement);
    void hide();
    // New size and margins for a shown surface (the content's height changed).
    void update(const Placement &placement);
    bool isShown() const { return m_surface != nullptr; }

Q_SIGNALS:
    // The compositor closed the surface (its output went away).
    void closed();

private:
    class Role;  // the zwlr_layer_surface_v1 of one showing
    friend class Role;
    void apply(const Placement &placement);
    void destroySurface();

    QWindow *m_window;
    std::unique_ptr<Role> m_surface;
    QSize m_configured;
    bool m_gotConfigure = false;
};
