#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <memory>
#include <vector>

class OutsideClickCatcher;
class QWindow;
class XInputPressMonitor;

// "Close on an outside click" for a popup window, the way the display allows
// it; the one place that knows how a press elsewhere is seen. The popup says
// when it shows and hides; outside() tells it to close. Main thread only.
class OutsideClicks : public QObject {
    Q_OBJECT
public:
    enum class Way {
        // An X11 session: XInput2 raw presses of every program are watched
        // (XInputPressMonitor) without taking them from anyone; presses in
        // this program's own visible windows and on the tray icon pass.
        pressMonitor,
        // Wayland with a layer shell, or an X11 client of a Wayland session
        // (Xwayland on GNOME): a transparent catcher over every output takes
        // the press (OutsideClickCatcher), since no other way sees it.
        catchers,
        // Other Wayland compositors: the popup losing the focus it had
        // stands for a press elsewhere.
        focusLoss,
    };

    OutsideClicks(QWindow *popup, Way way);
    ~OutsideClicks() override;

    // Starts watching for the popup that was just shown; with layer-shell
    // catchers, before it is shown, so that it lies above them. iconArea:
    // the tray icon's own rectangle (global coordinates) where presses pass,
    // empty when the tray does not say (press monitor only).
    void start(const QRect &iconArea = QRect());
    // The popup moved or changed size: an X11 catcher's hole follows it.
    void follow();
    // Stops watching. Safe from inside a report of outside().
    void stop();

    // Whether the click now under way is the one whose press closed the
    // popup a moment ago: on a tray that gives no icon rectangle the press
    // on the icon is an outside press, and the toggle the tray sends on
    // release belongs to that same click.
    bool closedByThisClick() const;

Q_SIGNALS:
    void outside();

private:
    void monitorPress(QPoint devicePosition);
    void closeCatchers();

    QWindow *const m_popup;
    const Way m_way;
    QRect m_iconArea;
    bool m_watching = false;
    bool m_wasActive = false;  // focusLoss: the popup had the focus since start()
    QPointer<XInputPressMonitor> m_monitor;
    // One per output while watching.
    std::vector<std::unique_ptr<OutsideClickCatcher>> m_catchers;
    // Where and when the monitor last reported an outside press.
    QPoint m_lastOutsidePosition;
    QElapsedTimer m_lastOutside;
};
