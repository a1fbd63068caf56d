#pragma once

#include "DisplayProbe.h"

// How the desktop program talks to the display, chosen once from what the
// probe found and written into the environment Qt's platform plugins read
// (so it must run before the application object exists):
// - only Wayland reachable: the Wayland plugin (outside a session that says
//   it is a Wayland one Qt would try X11 first);
// - a Wayland compositor without layer shell (GNOME) with its Xwayland: X11,
//   where the popover lands at the icon and learns of outside presses;
// - Wayland windows flagged Qt::BypassWindowManagerHint get a bare surface
//   that WaylandLayerSurface gives the layer-shell role;
// - Wayland clients draw into shared memory (see WaylandBuffers.h).
// What the user set (QT_QPA_PLATFORM, -platform, the two Qt variables) stays.
void prepareDisplayEnvironment(const DisplayProbe::Displays &displays);
