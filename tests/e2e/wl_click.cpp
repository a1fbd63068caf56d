// A real pointer click on a Wayland desktop that has no pointer device (a
// headless sway): zwlr_virtual_pointer_v1 moves the seat's pointer to a point
// of the layout and presses and releases a button there, as a mouse would.
//
//   wl_click <layout width> <layout height> <x> <y> [left|right]
//   wl_click --hold
//
// --hold keeps a virtual pointer until it is killed: the seat then always has
// a pointer, so clients keep their wl_pointer between clicks (a seat that
// gains its first pointer with the click makes clients bind one only after
// the click's events have gone, and a popup menu loses its grab when the
// clicking device goes).
#include <wayland-client.h>
#include <wlr-virtual-pointer-unstable-v1-client-protocol.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

namespace {
constexpr uint32_t kLeft = 0x110, kRight = 0x111;  // BTN_LEFT, BTN_RIGHT

zwlr_virtual_pointer_manager_v1 *g_manager = nullptr;

void onGlobal(void *, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        g_manager = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}
void onGlobalRemove(void *, wl_registry *, uint32_t) {}
const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

uint32_t nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}
} // namespace

int main(int argc, char *argv[])
{
    const bool hold = argc == 2 && std::strcmp(argv[1], "--hold") == 0;
    if (argc < 5 && !hold) {
        std::fputs("usage: wl_click <layout width> <layout height> <x> <y> [left|right] | --hold\n", stderr);
        return 2;
    }
    if (hold)
        argc = 0;
    const auto number = [&](int i) { return i < argc ? uint32_t(std::strtoul(argv[i], nullptr, 10)) : 0u; };
    const uint32_t width = number(1), height = number(2), x = number(3), y = number(4);
    const uint32_t which = argc > 5 && std::strcmp(argv[5], "right") == 0 ? kRight : kLeft;
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fputs("wl_click: no Wayland display\n", stderr);
        return 1;
    }
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!g_manager) {
        std::fputs("wl_click: the compositor has no zwlr_virtual_pointer_manager_v1\n", stderr);
        return 1;
    }
    zwlr_virtual_pointer_v1 *pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_manager, nullptr);
    if (hold) {
        wl_display_roundtrip(display);
        while (wl_display_dispatch(display) >= 0) {
        }
        return 0;
    }
    zwlr_virtual_pointer_v1_motion_absolute(pointer, nowMs(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer);
    wl_display_roundtrip(display);
    for (uint32_t state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
        zwlr_virtual_pointer_v1_button(pointer, nowMs(), which, state);
        zwlr_virtual_pointer_v1_frame(pointer);
        wl_display_roundtrip(display);
    }
    wl_display_disconnect(display);
    return 0;
}
