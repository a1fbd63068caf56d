#include "XInputPressMonitor.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <string>

Q_LOGGING_CATEGORY(lcPressMonitor, "meterlark.pressmonitor", QtWarningMsg)

namespace {
template <typename T>
struct FreeDeleter {
    void operator()(T *p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

xcb_screen_t *screenOf(xcb_connection_t *c, int number)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it)) {
        if (i == number)
            return it.data;
    }
    return nullptr;
}

// Takes the events next gives until none is left; true when one of them was
// a press of the left or right button.
bool takePresses(xcb_connection_t *connection, unsigned char xinputOpcode, xcb_generic_event_t *(*next)(xcb_connection_t *))
{
    bool press = false;
    while (xcb_generic_event_t *event = next(connection)) {
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
            auto *ge = reinterpret_cast<xcb_ge_generic_event_t *>(event);
            if (ge->extension == xinputOpcode && ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                // Only the left and right buttons, like a click; the wheel
                // (4 to 7) and the middle button do not close anything.
                const auto *raw = reinterpret_cast<xcb_input_raw_button_press_event_t *>(event);
                press = press || raw->detail == 1 || raw->detail == 3;
            }
        }
        std::free(event);
    }
    return press;
}
} // namespace

std::unique_ptr<XInputPressMonitor> XInputPressMonitor::create(QObject *parent)
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        qCDebug(lcPressMonitor) << "no X display";
        xcb_disconnect(c);
        return nullptr;
    }
    auto fail = [c](const char *why) {
        qCDebug(lcPressMonitor) << why;
        xcb_disconnect(c);
        return nullptr;
    };
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(c, &xcb_input_id);
    if (!ext || !ext->present)
        return fail("no XInput extension");
    // Announcing XI 2.2 is what makes the server send XI2 events at all.
    XcbReply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
        return fail("XInput older than 2.2");
    xcb_screen_t *screen = screenOf(c, screenNumber);
    if (!screen)
        return fail("no screen");

    // Raw events are delivered to the root window only, for all master devices.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS};
    xcb_void_cookie_t cookie = xcb_input_xi_select_events_checked(c, screen->root, 1, &selection.head);
    if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
        std::free(error);
        return fail("selecting raw button events failed");
    }
    return std::unique_ptr<XInputPressMonitor>(new XInputPressMonitor(c, screen->root, ext->major_opcode, parent));
}

XInputPressMonitor::XInputPressMonitor(xcb_connection_t *connection, unsigned root, unsigned char xinputOpcode,
                                       QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_root(root)
    , m_xinputOpcode(xinputOpcode)
    , m_notifier(new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &XInputPressMonitor::readEvents);
}

XInputPressMonitor::~XInputPressMonitor()
{
    delete m_notifier;  // before its descriptor closes
    xcb_disconnect(m_connection);
}

void XInputPressMonitor::readEvents()
{
    // The notifier reports what waits on the socket; the pointer query below
    // reads the socket too, and any event that arrives before its reply goes
    // into xcb's own queue, which the notifier never reports. So after each
    // query the queued events are taken as well, or a press made just then
    // would wait for the next one.
    bool press = takePresses(m_connection, m_xinputOpcode, xcb_poll_for_event);
    while (press) {
        if (xcb_connection_has_error(m_connection))
            break;
        // A raw event carries no position; the pointer has not moved since.
        XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
        if (pointer)
            Q_EMIT pressed(QPoint(pointer->root_x, pointer->root_y));
        press = takePresses(m_connection, m_xinputOpcode, xcb_poll_for_queued_event);
    }
    if (xcb_connection_has_error(m_connection)) {
        qCDebug(lcPressMonitor) << "X connection lost";
        m_notifier->setEnabled(false);
    }
}

bool x11CompositorRunning()
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    bool running = false;
    if (!xcb_connection_has_error(c)) {
        const std::string name = "_NET_WM_CM_S" + std::to_string(screenNumber);
        XcbReply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.c_str()), nullptr));
        if (atom && atom->atom != XCB_ATOM_NONE) {
            XcbReply<xcb_get_selection_owner_reply_t> owner(
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
            running = owner && owner->owner != XCB_WINDOW_NONE;
        }
    }
    xcb_disconnect(c);
    return running;
}
