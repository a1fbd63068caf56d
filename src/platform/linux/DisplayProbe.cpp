#include "DisplayProbe.h"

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
    return d;
}

} // namespace DisplayProbe
