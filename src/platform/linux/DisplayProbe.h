#pragma once

// Whether the desktop program has a display to run on, found out before any
// GUI object exists (Qt aborts the process when its platform plugin cannot
// connect). Looks only at the environment and at the display servers
// themselves; thread-safe, no Qt.
namespace DisplayProbe {

struct Displays {
    // QT_QPA_PLATFORM or -platform names a platform: Qt is left to it (for
    // example "offscreen" needs no display at all), and nothing else is
    // probed.
    bool explicitPlatform = false;
    // A Wayland compositor accepts connections on $WAYLAND_DISPLAY (or
    // libwayland's default "wayland-0") in $XDG_RUNTIME_DIR, or hands one
    // over through $WAYLAND_SOCKET.
    bool wayland = false;
    // An X server accepts a connection on $DISPLAY (authorisation included).
    bool x11 = false;

    bool any() const { return explicitPlatform || wayland || x11; }
};

// argv is scanned for Qt's own "-platform NAME" option.
Displays probe(int argc, char *argv[]);

} // namespace DisplayProbe
