/*
 * Hosts the popover view and hides the differences between three ways of showing it, chosen once
 * in the constructor. showAt() stores the anchor, place() turns it into a position or a layer
 * placement, and later height changes run place() again with the same anchor. Escape, an outside
 * press and a surface closed by the compositor all end in closeRequested(); the window does not
 * hide itself on it, so the owner has to answer with dismiss(), which also ends the watch for
 * outside presses.
 */
#include "PopoverWindow.h"

#include "PopoverPlacement.h"

#include <OutsideClicks.h>
#include <WaylandLayerSurface.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QScreen>

Q_LOGGING_CATEGORY(lcPopover, "meterlark.popover", QtWarningMsg)

PopoverWindow::PopoverWindow(QQmlEngine *engine, const QUrl &source, const QVariantMap &properties)
    : QQuickView(engine, nullptr)
    , m_mode(detectMode())
{
    switch (m_mode) {
    case Mode::x11:
        setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // A Wayland client finds its compositor through one of these variables, so either of them
        // set while Qt runs on X11 means an Xwayland client.
        m_insideWayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_SOCKET");
        m_outside = new OutsideClicks(this, m_insideWayland ? OutsideClicks::Way::catchers
                                                            : OutsideClicks::Way::pressMonitor);
        break;
    case Mode::layerShell:
        // No shell role from Qt: WaylandLayerSurface gives it one.
        setFlags(Qt::BypassWindowManagerHint | Qt::FramelessWindowHint);
        m_layer = new WaylandLayerSurface(this);
        connect(m_layer, &WaylandLayerSurface::closed, this, &PopoverWindow::closeRequested);
        m_outside = new OutsideClicks(this, OutsideClicks::Way::catchers);
        break;
    case Mode::waylandWindow:
        setFlags(Qt::Window | Qt::FramelessWindowHint);
        m_outside = new OutsideClicks(this, OutsideClicks::Way::focusLoss);
        break;
    }
    // Connected after the switch because each case makes its own m_outside.
    connect(m_outside, &OutsideClicks::outside, this, &PopoverWindow::closeRequested);
    setTitle(QStringLiteral("Meterlark"));
    // An alpha channel always: with a compositor the rounded corners are
    // see-through; without one the view is told to paint them opaque.
    QSurfaceFormat format = this->format();
    // The surface format counts only until the native window is created, so it is settled here,
    // before any showing.
    format.setAlphaBufferSize(8);
    setFormat(format);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeViewToRootObject);
    // The root object takes these values while setSource() creates it; set afterwards they would
    // come too late.
    setInitialProperties(properties);
    setSource(source);
    if (status() != QQuickView::Ready)
        qCInfo(lcPopover) << "popover view failed to load:" << errors();
    // The height follows the content; keep the panel attached to the icon
    // (above it on a bottom panel) when it grows or shrinks while shown.
    connect(this, &QWindow::heightChanged, this, [this] {
        // place() shows a layer surface that is not up yet, so a height change must not reach it
        // before showAt() has, or after dismiss().
        if (isVisible() && (m_mode != Mode::layerShell || m_layer->isShown()))
            place();
    });
}

PopoverWindow::~PopoverWindow() = default;

PopoverWindow::Mode PopoverWindow::detectMode()
{
    // The prefix also matches variants such as "wayland-egl". Any other platform, an offscreen one
    // included, is handled as X11.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return Mode::x11;
    return WaylandLayerSurface::available() ? Mode::layerShell : Mode::waylandWindow;
}

void PopoverWindow::showAt(const QRect &anchor, bool composited, const QRect &iconArea)
{
    // There is no root object when the view failed to load. The property is set before showing, so
    // the first frame already has the right background.
    if (QQuickItem *root = rootObject())
        root->setProperty("opaqueBackground", !composited);
    m_anchor = anchor;
    switch (m_mode) {
    case Mode::x11:
        // Positioned before show(), so that it does not appear elsewhere first and then jump.
        place();
        show();
        raise();
        // The keyboard goes to the popover: Tab reaches its rows, Escape closes.
        requestActivate();
        // Only this mode passes the icon's area on; the other two start the watch without it.
        m_outside->start(iconArea);
        break;
    case Mode::layerShell:
        // The catchers first: the popover then lies above them.
        m_outside->start();
        place();
        break;
    case Mode::waylandWindow:
        // Qt's Wayland plugin takes the token from the environment, so it must be there before the
        // window is shown and activated. Clearing the member afterwards keeps a used token from
        // serving a second showing.
        if (!m_activationToken.isEmpty())
            qputenv("XDG_ACTIVATION_TOKEN", m_activationToken.toUtf8());
        m_activationToken.clear();
        m_outside->start();
        show();
        requestActivate();
        break;
    }
}

void PopoverWindow::dismiss()
{
    // m_layer exists in this mode alone and is null in the others.
    if (m_mode == Mode::layerShell)
        m_layer->hide();
    else
        hide();
    m_outside->stop();
}

bool PopoverWindow::closedByThisClick() const
{
    return m_outside->closedByThisClick();
}

void PopoverWindow::setActivationToken(const QString &token)
{
    m_activationToken = token;
}

void PopoverWindow::place()
{
    if (m_mode == Mode::layerShell) {
        // An unknown anchor goes to the primary screen, and so does one whose centre lies on no
        // screen, such as a monitor just unplugged.
        QScreen *screen = m_anchor.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(m_anchor.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        const QRect output = screen ? screen->geometry() : QRect();
        const LayerPlacement where = layerPopoverPlacement(m_anchor, size(), output);
        WaylandLayerSurface::Placement placement;
        placement.layer = WaylandLayerSurface::Overlay;
        placement.anchors = (where.bottom ? WaylandLayerSurface::AnchorBottom : WaylandLayerSurface::AnchorTop)
                          | (where.right ? WaylandLayerSurface::AnchorRight : WaylandLayerSurface::AnchorLeft);
        placement.margins = where.margins;
        placement.keyboard = true;  // sway 1.7 knows no on-demand focus: exclusive while open
        // A layer surface is tied to its output when it is created, so the screen is passed only
        // for a new showing; while it is up, only the edges and margins change.
        if (m_layer->isShown()) {
            m_layer->update(placement);
        } else {
            placement.screen = screen;
            // showAt() has already put up the catchers. If the popover cannot be shown they must
            // go again, or they would go on taking presses with nothing to close.
            if (!m_layer->show(placement))
                m_outside->stop();
        }
        return;
    }
    if (m_mode == Mode::waylandWindow)
        return;  // the compositor places it

    QScreen *screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        setPosition(popoverPosition(m_anchor, size(), screen->availableGeometry()));
    // The watch is told of each new position, also when a height change moved the window.
    m_outside->follow();
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    // Taken before the view sees it, unlike in the history and settings windows: no item inside
    // can keep Escape for itself.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT closeRequested();
        return;
    }
    QQuickView::keyPressEvent(event);
}

void PopoverWindow::mousePressEvent(QMouseEvent *event)
{
    // Asked for before the view handles the press, so a click brings the keyboard back when the
    // focus had gone elsewhere.
    requestActivate();
    QQuickView::mousePressEvent(event);
}
