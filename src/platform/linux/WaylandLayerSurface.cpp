#include "WaylandLayerSurface.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcLayer, "meterlark.layershell", QtWarningMsg)

// The two interfaces of wlr-layer-shell-unstable-v1 this client uses, as
// libwayland's tables: names, versions and the message signatures in the
// protocol's order (an opcode is a message's index).
namespace {

extern const wl_interface layerSurfaceInterface;

const wl_interface *getLayerSurfaceTypes[] = {&layerSurfaceInterface, &wl_surface_interface, &wl_output_interface,
                                              nullptr, nullptr};
const wl_interface *noTypes[] = {nullptr, nullptr, nullptr, nullptr};

const wl_message layerShellRequests[] = {
    {"get_layer_surface", "no?ous", getLayerSurfaceTypes},
};
const wl_interface layerShellInterface = {"zwlr_layer_shell_v1", 1, 1, layerShellRequests, 0, nullptr};

const wl_message layerSurfaceRequests[] = {
    {"set_size", "uu", noTypes},
    {"set_anchor", "u", noTypes},
    {"set_exclusive_zone", "i", noTypes},
    {"set_margin", "iiii", noTypes},
    {"set_keyboard_interactivity", "u", noTypes},
    {"get_popup", "o", noTypes},
    {"ack_configure", "u", noTypes},
    {"destroy", "", noTypes},
};
const wl_message layerSurfaceEvents[] = {
    {"configure", "uuu", noTypes},
    {"closed", "", noTypes},
};
const wl_interface layerSurfaceInterface = {"zwlr_layer_surface_v1", 1, 8, layerSurfaceRequests, 2,
                                            layerSurfaceEvents};

enum LayerShellRequest : uint32_t { getLayerSurface = 0 };
enum LayerSurfaceRequest : uint32_t {
    setSize = 0,
    setAnchor = 1,
    setExclusiveZone = 2,
    setMargin = 3,
    setKeyboardInteractivity = 4,
    ackConfigure = 6,
    destroyRequest = 7,
};

struct LayerSurfaceListener {
    void (*configure)(void *, wl_proxy *, uint32_t, uint32_t, uint32_t);
    void (*closed)(void *, wl_proxy *);
};

// The process's connection to the layer shell: Qt's wl_display, a private
// event queue (Qt dispatches its own; ours is dispatched by round trips made
// here) and the bound global, or nothing.
struct Shell {
    wl_display *display = nullptr;
    wl_event_queue *queue = nullptr;
    wl_proxy *layerShell = nullptr;
};

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *shell = static_cast<Shell *>(data);
    if (qstrcmp(interface, layerShellInterface.name) == 0 && !shell->layerShell)
        shell->layerShell = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &layerShellInterface, 1));
}

void onGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

Shell &shell()
{
    static Shell s = [] {
        Shell made;
        if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            return made;
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        made.display = native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
        if (!made.display)
            return made;
        made.queue = wl_display_create_queue(made.display);
        auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(made.display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), made.queue);
        wl_registry *registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        wl_registry_add_listener(registry, &registryListener, &made);
        wl_display_roundtrip_queue(made.display, made.queue);
        wl_registry_destroy(registry);
        return made;
    }();
    return s;
}

wl_surface *surfaceOf(QWindow *window)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window)) : nullptr;
}

uint32_t nonNegative(int v)
{
    return uint32_t(std::max(v, 0));  // a negative size aborts sway 1.7
}

} // namespace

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
    return shell().layerShell != nullptr;
}

void WaylandLayerSurface::onConfigure(void *data, wl_proxy *surface, uint32_t serial, uint32_t width, uint32_t height)
{
    auto *self = static_cast<WaylandLayerSurface *>(data);
    wl_proxy_marshal_flags(surface, ackConfigure, nullptr, wl_proxy_get_version(surface), 0, serial);
    self->m_configured = QSize(int(std::min<uint32_t>(width, 1u << 15)), int(std::min<uint32_t>(height, 1u << 15)));
    self->m_gotConfigure = true;
}

void WaylandLayerSurface::onClosed(void *data, wl_proxy *)
{
    auto *self = static_cast<WaylandLayerSurface *>(data);
    QMetaObject::invokeMethod(self, [self] { Q_EMIT self->closed(); }, Qt::QueuedConnection);
}

bool WaylandLayerSurface::show(const Placement &placement)
{
    Shell &s = shell();
    if (!s.layerShell)
        return false;
    destroySurface();
    if (placement.screen)
        m_window->setScreen(placement.screen);  // before the surface exists: its scale
    m_window->create();
    wl_surface *surface = surfaceOf(m_window);
    if (!surface) {
        qCWarning(lcLayer) << "the window has no wl_surface";
        return false;
    }
    wl_output *output = nullptr;
    if (placement.screen) {
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        output = static_cast<wl_output *>(native->nativeResourceForScreen("output", placement.screen));
    }
    m_surface = static_cast<wl_proxy *>(wl_proxy_marshal_flags(
        s.layerShell, getLayerSurface, &layerSurfaceInterface, wl_proxy_get_version(s.layerShell), 0, nullptr,
        surface, output, uint32_t(placement.layer), "meterlark"));
    static const LayerSurfaceListener listener = {onConfigure, onClosed};
    wl_proxy_add_listener(m_surface, reinterpret_cast<void (**)(void)>(const_cast<LayerSurfaceListener *>(&listener)),
                          this);
    apply(placement);
    m_gotConfigure = false;
    // The initial commit carries no buffer; the compositor answers with the
    // first configure, after which Qt may draw.
    wl_surface_commit(surface);
    if (wl_display_roundtrip_queue(s.display, s.queue) < 0 || !m_gotConfigure) {
        qCWarning(lcLayer) << "no configure for the layer surface";
        destroySurface();
        return false;
    }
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
    apply(placement);
    if (wl_surface *surface = surfaceOf(m_window))
        wl_surface_commit(surface);
    wl_display_roundtrip_queue(shell().display, shell().queue);
}

void WaylandLayerSurface::apply(const Placement &placement)
{
    const uint32_t version = wl_proxy_get_version(m_surface);
    const bool fillsWidth = (placement.anchors & (AnchorLeft | AnchorRight)) == (AnchorLeft | AnchorRight);
    const bool fillsHeight = (placement.anchors & (AnchorTop | AnchorBottom)) == (AnchorTop | AnchorBottom);
    wl_proxy_marshal_flags(m_surface, setSize, nullptr, version, 0, fillsWidth ? 0u : nonNegative(m_window->width()),
                           fillsHeight ? 0u : nonNegative(m_window->height()));
    wl_proxy_marshal_flags(m_surface, setAnchor, nullptr, version, 0, uint32_t(placement.anchors));
    wl_proxy_marshal_flags(m_surface, setMargin, nullptr, version, 0, placement.margins.top(),
                           placement.margins.right(), placement.margins.bottom(), placement.margins.left());
    wl_proxy_marshal_flags(m_surface, setExclusiveZone, nullptr, version, 0, placement.exclusiveZone);
    wl_proxy_marshal_flags(m_surface, setKeyboardInteractivity, nullptr, version, 0, placement.keyboard ? 1u : 0u);
}

void WaylandLayerSurface::hide()
{
    qCDebug(lcLayer) << "hide" << m_window->size() << bool(m_surface);
    destroySurface();
    m_window->hide();
    m_window->destroy();
}

void WaylandLayerSurface::destroySurface()
{
    if (!m_surface)
        return;
    wl_proxy_marshal_flags(m_surface, destroyRequest, nullptr, wl_proxy_get_version(m_surface),
                           WL_MARSHAL_FLAG_DESTROY);
    m_surface = nullptr;
    if (shell().display)
        wl_display_flush(shell().display);
}
