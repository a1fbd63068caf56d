#pragma once

#include <QObject>
#include <QPoint>

#include <memory>

class QSocketNotifier;
struct xcb_connection_t;

// Sees every left or right button press on the X display, in any program,
// without taking it from the program under the pointer: XInput2 raw button
// events selected on the root window over a connection of its own, watched on
// the thread that creates the monitor. Each press is reported with the
// pointer's position in root-window (device) pixels. Deleting the monitor
// removes it.
class XInputPressMonitor : public QObject {
    Q_OBJECT
public:
    // Nothing when there is no X display or it lacks XInput 2.2; the caller
    // then goes without a monitor.
    static std::unique_ptr<XInputPressMonitor> create(QObject *parent = nullptr);
    ~XInputPressMonitor() override;

Q_SIGNALS:
    void pressed(QPoint rootPosition);

private:
    XInputPressMonitor(xcb_connection_t *connection, unsigned root, unsigned char xinputOpcode, QObject *parent);
    void readEvents();

    xcb_connection_t *m_connection;
    unsigned m_root;
    unsigned char m_xinputOpcode;
    QSocketNotifier *m_notifier;
};

// True when a compositing manager runs on the X display named by DISPLAY
// (the owner of the _NET_WM_CM_S<screen> selection): translucent windows then
// show what lies behind them instead of black.
bool x11CompositorRunning();
