#include "DisplayEnvironment.h"

#include "WaylandBuffers.h"

#include <QByteArray>
#include <QtGlobal>

void prepareDisplayEnvironment(const DisplayProbe::Displays &displays)
{
    if (!displays.explicitPlatform && displays.wayland && !displays.x11)
        qputenv("QT_QPA_PLATFORM", "wayland");
    // A Wayland compositor without layer shell places a client's windows
    // itself and tells it of no click outside them: the popover would open
    // far from the icon and stay open. Its Xwayland does both, and its window
    // manager gives Settings and History a title bar.
    if (displays.preferXWayland())
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Read by Qt's wayland plugin only.
    if (!qEnvironmentVariableIsSet("QT_WAYLAND_USE_BYPASSWINDOWMANAGERHINT"))
        qputenv("QT_WAYLAND_USE_BYPASSWINDOWMANAGERHINT", "1");
    useSharedMemoryWaylandBuffers();
}
