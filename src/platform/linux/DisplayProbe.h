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
    // The Wayland compositor offers zwlr_layer_shell_v1, the one way a
    // Wayland client places a surface of its own at a tray icon (asked only
    // where an X server is there too: it decides between the two).
    bool waylandLayerShell = false;

    bool any() const { return explicitPlatform || wayland || x11; }
    // A Wayland session that cannot place the popover at the icon (GNOME's
    // mutter: no layer shell), with its X server (Xwayland) reachable: there
    // the program runs as an X11 client, where a frameless tool window lands
    // where it is put and the window manager draws the windows' title bars.
    bool preferXWayland() const { return !explicitPlatform && wayland && x11 && !waylandLayerShell; }
};

// argv is scanned for Qt's own "-platform NAME" option.
Displays probe(int argc, char *argv[]);

} // namespace DisplayProbe
