/*
 * Shows a Qt window as a layer-shell surface. show() creates the window's wl_surface, gives it a
 * Role, commits it without a buffer and waits for the first configure before Qt may draw; update()
 * sends a changed placement, and hide() removes the role and then the window's surface. All of it
 * shares one connection, set up on first use, with its own event queue. Role's events are
 * therefore handled only during the round trips made here, not by Qt's event loop.
 */
#include "WaylandLayerSurface.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <qwayland-wlr-layer-shell-unstable-v1.h>
#include <wayland-client.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcLayer, "meterlark.layershell", QtWarningMsg)

// The class's own names for the protocol's values, checked against the
// generated ones.
using GeneratedShell = QtWayland::zwlr_layer_shell_v1;
using GeneratedSurface = QtWayland::zwlr_layer_surface_v1;
// show() and apply() cast these values straight to the protocol's integers, so a mismatch has to
// stop the build.
static_assert(int(WaylandLayerSurface::Background) == GeneratedShell::layer_background
              && int(WaylandLayerSurface::Bottom) == GeneratedShell::layer_bottom
              && int(WaylandLayerSurface::Top) == GeneratedShell::layer_top
              && int(WaylandLayerSurface::Overlay) == GeneratedShell::layer_overlay);
static_assert(int(WaylandLayerSurface::AnchorTop) == GeneratedSurface::anchor_top
              && int(WaylandLayerSurface::AnchorBottom) == GeneratedSurface::anchor_bottom
              && int(WaylandLayerSurface::AnchorLeft) == GeneratedSurface::anchor_left
              && int(WaylandLayerSurface::AnchorRight) == GeneratedSurface::anchor_right);

namespace {

// The process's connection to the layer shell: Qt's wl_display, a private
// event queue (Qt dispatches its own; ours is dispatched by round trips made
// here) and the bound global, or nothing.
struct Shell {
    // Borrowed from Qt and not closed here. It stays null when the platform is not Wayland.
    wl_display *display = nullptr;
    wl_event_queue *queue = nullptr;
    GeneratedShell layerShell;
};

// Binds version 1, so only requests of that version may be used. A second announcement of the same
// interface is ignored.
void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *shell = static_cast<Shell *>(data);
    if (qstrcmp(interface, GeneratedShell::interface()->name) == 0 && !shell->layerShell.isInitialized())
        shell->layerShell.init(registry, name, 1);
}

// Empty but needed: libwayland aborts when an event arrives for a null listener entry.
void onGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

// The outcome of the first call is kept for the life of the process, failure included. A call made
// before the application object exists would thus leave the layer shell unavailable for good.
Shell &shell()
{
    static Shell s;
    static const bool connected = [] {
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            return false;
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        s.display = native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
        if (!s.display)
            return false;
        s.queue = wl_display_create_queue(s.display);
        // The registry must be on the private queue from the moment it is created, or its events
        // could land in Qt's queue. Setting the queue on a wrapper achieves that without moving
        // the display itself; objects made from the registry inherit the queue.
        auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(s.display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), s.queue);
        wl_registry *registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        wl_registry_add_listener(registry, &registryListener, &s);
        // onGlobal runs inside this call. The bound shell outlives the registry, which can go
        // right after; a layer shell announced later is not noticed.
        wl_display_roundtrip_queue(s.display, s.queue);
        wl_registry_destroy(registry);
        return true;
    }();
    Q_UNUSED(connected);
    return s;
}

wl_surface *surfaceOf(QWindow *window)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window)) : nullptr;
}

// A plain cast would turn -5 into 4294967291; here it becomes 0.
uint32_t nonNegative(int v)
{
    return uint32_t(std::max(v, 0));  // a negative size aborts sway 1.7
}

} // namespace

// The layer-surface role of one showing: its events go to the owner.
class WaylandLayerSurface::Role : public GeneratedSurface {
public:
    Role(::zwlr_layer_surface_v1 *object, WaylandLayerSurface *owner)
        : GeneratedSurface(object)
        , m_owner(owner)
    {
    }
    // The generated base class does not send the destroy request by itself, so deleting the Role
    // is what ends the role in the compositor.
    ~Role() override { destroy(); }

protected:
    void zwlr_layer_surface_v1_configure(uint32_t serial, uint32_t width, uint32_t height) override
    {
        ack_configure(serial);
        // The cap of 32768 keeps the values positive as int: 4294967295 would otherwise become -1.
        // A zero passes through and means that the compositor leaves that dimension to us.
        m_owner->m_configured = QSize(int(std::min<uint32_t>(width, 1u << 15)), int(std::min<uint32_t>(height, 1u << 15)));
        m_owner->m_gotConfigure = true;
    }
    void zwlr_layer_surface_v1_closed() override
    {
        // Queued because a receiver may well call hide(), which would delete this Role inside its
        // own event handler. With the owner as context, the call is dropped if the owner is gone
        // by then.
        QMetaObject::invokeMethod(m_owner, [owner = m_owner] { Q_EMIT owner->closed(); }, Qt::QueuedConnection);
    }

private:
    WaylandLayerSurface *m_owner;
};

WaylandLayerSurface::WaylandLayerSurface(QWindow *window)
    : QObject(window)
    , m_window(window)
{
}

WaylandLayerSurface::~WaylandLayerSurface()
{
    destroySurface();
}

bool WaylandLayerSurface::available()
{
    return shell().layerShell.isInitialized();
}

bool WaylandLayerSurface::show(const Placement &placement)
{
    Shell &s = shell();
    if (!s.layerShell.isInitialized())
        return false;
    // A surface shown before gives up its role first, so show() can be called again with another
    // placement.
    destroySurface();
    if (placement.screen)
        m_window->setScreen(placement.screen);  // before the surface exists: its scale
    // Creates the native surface without showing the window, as the role must be in place before
    // Qt attaches a buffer.
    m_window->create();
    wl_surface *surface = surfaceOf(m_window);
    if (!surface) {
        qCWarning(lcLayer) << "the window has no wl_surface";
        return false;
    }
    // Left null when no screen is given, which lets the compositor pick the output.
    wl_output *output = nullptr;
    if (placement.screen) {
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        output = static_cast<wl_output *>(native->nativeResourceForScreen("output", placement.screen));
    }
    m_surface = std::make_unique<Role>(
        s.layerShell.get_layer_surface(surface, output, uint32_t(placement.layer), QStringLiteral("meterlark")), this);
    apply(placement);
    // Cleared so that a configure from an earlier showing cannot pass for the answer to this
    // commit.
    m_gotConfigure = false;
    // The initial commit carries no buffer; the compositor answers with the
    // first configure, after which Qt may draw.
    wl_surface_commit(surface);
    if (wl_display_roundtrip_queue(s.display, s.queue) < 0 || !m_gotConfigure) {
        qCWarning(lcLayer) << "no configure for the layer surface";
        destroySurface();
        return false;
    }
    // The window's own size is kept where it has one, and an empty dimension takes the configured
    // value. A dimension anchored at both edges follows the compositor: a 400x30 window anchored
    // left and right and configured as 1920x30 becomes 1920x30. A configured 0 changes nothing
    // there.
    QSize size = m_window->size();
    if (size.width() <= 0)
        size.setWidth(m_configured.width());
    if (size.height() <= 0)
        size.setHeight(m_configured.height());
    if ((placement.anchors & (AnchorLeft | AnchorRight)) == (AnchorLeft | AnchorRight) && m_configured.width() > 0)
        size.setWidth(m_configured.width());
    if ((placement.anchors & (AnchorTop | AnchorBottom)) == (AnchorTop | AnchorBottom) && m_configured.height() > 0)
        size.setHeight(m_configured.height());
    m_window->resize(size);
    m_window->show();
    qCDebug(lcLayer) << "layer surface shown" << size << "configured" << m_configured;
    return true;
}

void WaylandLayerSurface::update(const Placement &placement)
{
    if (!m_surface)
        return;
    // The new state is only pending until the commit below applies it.
    apply(placement);
    if (wl_surface *surface = surfaceOf(m_window))
        wl_surface_commit(surface);
    wl_display_roundtrip_queue(shell().display, shell().queue);
}

void WaylandLayerSurface::apply(const Placement &placement)
{
    const bool fillsWidth = (placement.anchors & (AnchorLeft | AnchorRight)) == (AnchorLeft | AnchorRight);
    const bool fillsHeight = (placement.anchors & (AnchorTop | AnchorBottom)) == (AnchorTop | AnchorBottom);
    // The protocol accepts 0 only in a dimension anchored at both edges, where it means "stretch".
    // An 800x32 window anchored left, right and top sends 0 and 32.
    m_surface->set_size(fillsWidth ? 0u : nonNegative(m_window->width()), fillsHeight ? 0u : nonNegative(m_window->height()));
    m_surface->set_anchor(uint32_t(placement.anchors));
    // The protocol's order is top, right, bottom, left, unlike that of the QMargins constructor.
    m_surface->set_margin(placement.margins.top(), placement.margins.right(), placement.margins.bottom(),
                          placement.margins.left());
    m_surface->set_exclusive_zone(placement.exclusiveZone);
    m_surface->set_keyboard_interactivity(placement.keyboard ? GeneratedSurface::keyboard_interactivity_exclusive
                                                             : GeneratedSurface::keyboard_interactivity_none);
}

void WaylandLayerSurface::hide()
{
    qCDebug(lcLayer) << "hide" << m_window->size() << bool(m_surface);
    // The role goes before the wl_surface it belongs to. Destroying the window as well makes the
    // next show() start from a new surface without a buffer, which the initial commit depends on.
    destroySurface();
    m_window->hide();
    m_window->destroy();
}

void WaylandLayerSurface::destroySurface()
{
    if (!m_surface)
        return;
    m_surface.reset();
    // Without the flush the destroy request could wait in the client's buffer, and the surface
    // would stay on screen until something else was sent.
    if (shell().display)
        wl_display_flush(shell().display);
}
