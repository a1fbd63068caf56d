#include "DisplayProbe.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

bool canConnectUnix(const std::string &path)
{
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// libwayland's own rule: WAYLAND_SOCKET is an inherited connection;
// WAYLAND_DISPLAY is a socket name in XDG_RUNTIME_DIR, or an absolute path;
// unset means "wayland-0".
bool waylandReachable()
{
    if (isSet("WAYLAND_SOCKET"))
        return true;
    const char *display = std::getenv("WAYLAND_DISPLAY");
    const std::string name = display && *display ? display : "wayland-0";
    if (name.front() == '/')
        return canConnectUnix(name);
    if (!isSet("XDG_RUNTIME_DIR"))
        return false;
    return canConnectUnix(std::string(std::getenv("XDG_RUNTIME_DIR")) + '/' + name);
}

bool x11Reachable()
{
    if (!isSet("DISPLAY"))
        return false;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool ok = connection && xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

void onGlobal(void *data, wl_registry *, uint32_t, const char *interface, uint32_t)
{
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
        *static_cast<bool *>(data) = true;
}

void onGlobalRemove(void *, wl_registry *, uint32_t) {}

// A connection of its own, closed again before Qt makes its own. Not asked
// through an inherited $WAYLAND_SOCKET, which only one connection can use:
// taken as offering it (the program then stays a Wayland client).
bool waylandOffersLayerShell()
{
    if (isSet("WAYLAND_SOCKET"))
        return true;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool found = false;
    static const wl_registry_listener listener{onGlobal, onGlobalRemove};
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &found);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return found;
}

bool platformArgument(int argc, char *argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0)
            return true;
    }
    return false;
}

} // namespace

namespace DisplayProbe {

Displays probe(int argc, char *argv[])
{
    Displays d;
    d.explicitPlatform = isSet("QT_QPA_PLATFORM") || platformArgument(argc, argv);
    if (d.explicitPlatform)
        return d;
    d.wayland = waylandReachable();
    d.x11 = x11Reachable();
    if (d.wayland && d.x11)
        d.waylandLayerShell = waylandOffersLayerShell();
    return d;
}

} // namespace DisplayProbe
