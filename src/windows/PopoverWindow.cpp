#include "PopoverWindow.h"

#include "OutsideClickCatcher.h"
#include "PopoverPlacement.h"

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
        m_insideWayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_SOCKET");
        // However it went (Alt+F4 included), the catchers go with it: left
        // behind they would take every click on the screen.
        connect(this, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                closeCatchers();
        });
        break;
    case Mode::layerShell:
        // No shell role from Qt: WaylandLayerSurface gives it one.
        setFlags(Qt::BypassWindowManagerHint | Qt::FramelessWindowHint);
        m_layer = new WaylandLayerSurface(this);
        connect(m_layer, &WaylandLayerSurface::closed, this, &PopoverWindow::closeRequested);
        break;
    case Mode::waylandWindow:
        setFlags(Qt::Window | Qt::FramelessWindowHint);
        // Closed when the focus goes elsewhere, once it had it.
        connect(this, &QWindow::activeChanged, this, [this] {
            if (isActive())
                m_wasActive = true;
            else if (m_wasActive && isVisible())
                Q_EMIT closeRequested();
        });
        break;
    }
    setTitle(QStringLiteral("Meterlark"));
    // An alpha channel always: with a compositor the rounded corners are
    // see-through; without one the view is told to paint them opaque.
    QSurfaceFormat format = this->format();
    format.setAlphaBufferSize(8);
    setFormat(format);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeViewToRootObject);
    setInitialProperties(properties);
    setSource(source);
    if (status() != QQuickView::Ready)
        qCInfo(lcPopover) << "popover view failed to load:" << errors();
    // The height follows the content; keep the panel attached to the icon
    // (above it on a bottom panel) when it grows or shrinks while shown.
    connect(this, &QWindow::heightChanged, this, [this] {
        if (isVisible() && (m_mode != Mode::layerShell || m_layer->isShown()))
            place();
    });
}

PopoverWindow::~PopoverWindow() = default;

PopoverWindow::Mode PopoverWindow::detectMode()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return Mode::x11;
    return WaylandLayerSurface::available() ? Mode::layerShell : Mode::waylandWindow;
}

void PopoverWindow::showAt(const QRect &anchor, bool composited)
{
    if (QQuickItem *root = rootObject())
        root->setProperty("opaqueBackground", !composited);
    m_anchor = anchor;
    switch (m_mode) {
    case Mode::x11:
        place();
        show();
        raise();
        // The keyboard goes to the popover: Tab reaches its rows, Escape closes.
        requestActivate();
        if (m_insideWayland)
            openCatchers();
        break;
    case Mode::layerShell:
        // The catchers first: the popover then lies above them.
        openCatchers();
        place();
        break;
    case Mode::waylandWindow:
        if (!m_activationToken.isEmpty())
            qputenv("XDG_ACTIVATION_TOKEN", m_activationToken.toUtf8());
        m_activationToken.clear();
        m_wasActive = false;
        show();
        requestActivate();
        break;
    }
}

void PopoverWindow::dismiss()
{
    if (m_mode == Mode::layerShell) {
        m_layer->hide();
        closeCatchers();
        return;
    }
    hide();
    closeCatchers();
}

void PopoverWindow::openCatchers()
{
    closeCatchers();
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        auto catcher = std::make_unique<OutsideClickCatcher>(screen);
        connect(catcher.get(), &OutsideClickCatcher::pressed, this, &PopoverWindow::closeRequested);
        catcher->open(geometry());
        m_catchers.push_back(std::move(catcher));
    }
}

void PopoverWindow::closeCatchers()
{
    // A catcher may be closing the popover from its own press handler: it
    // goes once that returns.
    for (auto &catcher : m_catchers) {
        catcher->close();
        catcher.release()->deleteLater();
    }
    m_catchers.clear();
}

void PopoverWindow::setActivationToken(const QString &token)
{
    m_activationToken = token;
}

void PopoverWindow::place()
{
    if (m_mode == Mode::layerShell) {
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
        if (m_layer->isShown()) {
            m_layer->update(placement);
        } else {
            placement.screen = screen;
            if (!m_layer->show(placement))
                closeCatchers();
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
    for (auto &catcher : m_catchers)
        catcher->setHole(geometry());
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT closeRequested();
        return;
    }
    QQuickView::keyPressEvent(event);
}

void PopoverWindow::mousePressEvent(QMouseEvent *event)
{
    requestActivate();
    QQuickView::mousePressEvent(event);
}
