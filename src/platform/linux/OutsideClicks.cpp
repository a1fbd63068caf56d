#include "OutsideClicks.h"

#include "OutsideClickCatcher.h"
#include "XInputPressMonitor.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QWindow>

Q_LOGGING_CATEGORY(lcOutside, "meterlark.outsideclicks", QtWarningMsg)

namespace {
// A press that closed the popup and a toggle that follows it this soon at
// the same spot are one click on a tray that reports no icon rectangle.
constexpr qint64 kSameClickMs = 1000;
constexpr int kSameClickDistance = 8;
} // namespace

OutsideClicks::OutsideClicks(QWindow *popup, Way way)
    : QObject(popup)
    , m_popup(popup)
    , m_way(way)
{
    if (m_way == Way::focusLoss) {
        connect(m_popup, &QWindow::activeChanged, this, [this] {
            if (!m_watching)
                return;
            if (m_popup->isActive())
                m_wasActive = true;
            else if (m_wasActive && m_popup->isVisible())
                Q_EMIT outside();
        });
    } else if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // An X11 popup is an ordinary window: however it went (Alt+F4
        // included), the watch goes with it. A catcher left behind would
        // take every click on the screen.
        connect(m_popup, &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible)
                stop();
        });
    }
}

OutsideClicks::~OutsideClicks()
{
    stop();
}

void OutsideClicks::start(const QRect &iconArea)
{
    stop();
    m_watching = true;
    m_iconArea = iconArea;
    switch (m_way) {
    case Way::pressMonitor:
        if (auto monitor = XInputPressMonitor::create(this)) {
            m_monitor = monitor.release();
            connect(m_monitor, &XInputPressMonitor::pressed, this, &OutsideClicks::monitorPress);
        }
        break;
    case Way::catchers: {
        const auto screens = QGuiApplication::screens();
        for (QScreen *screen : screens) {
            auto catcher = std::make_unique<OutsideClickCatcher>(screen);
            connect(catcher.get(), &OutsideClickCatcher::pressed, this, &OutsideClicks::outside);
            catcher->open(m_popup->geometry());
            m_catchers.push_back(std::move(catcher));
        }
        break;
    }
    case Way::focusLoss:
        m_wasActive = false;
        break;
    }
}

void OutsideClicks::follow()
{
    for (auto &catcher : m_catchers)
        catcher->setHole(m_popup->geometry());
}

void OutsideClicks::stop()
{
    m_watching = false;
    if (m_monitor) {
        // It may be reporting right now: disconnect at once, delete later.
        m_monitor->disconnect(this);
        m_monitor->deleteLater();
        m_monitor = nullptr;
    }
    closeCatchers();
}

void OutsideClicks::closeCatchers()
{
    // A catcher may be closing the popup from its own press handler: it goes
    // once that returns.
    for (auto &catcher : m_catchers) {
        catcher->close();
        catcher.release()->deleteLater();
    }
    m_catchers.clear();
}

void OutsideClicks::monitorPress(QPoint devicePosition)
{
    if (!m_popup->isVisible())
        return;
    const QPoint p = (QPointF(devicePosition) / m_popup->devicePixelRatio()).toPoint();
    // Like a monitor of other programs' events: presses in our own windows
    // (the popup, the tray icon's window, Settings, the tray menu) pass.
    if (m_iconArea.contains(p))
        return;
    const auto windows = QGuiApplication::topLevelWindows();
    for (const QWindow *w : windows) {
        if (w->isVisible() && w->geometry().contains(p))
            return;
    }
    qCDebug(lcOutside) << "press outside at" << p;
    m_lastOutsidePosition = p;
    m_lastOutside.start();
    Q_EMIT outside();
}

bool OutsideClicks::closedByThisClick() const
{
    if (!m_lastOutside.isValid() || m_lastOutside.elapsed() > kSameClickMs)
        return false;
    if (!m_iconArea.isEmpty())
        return false;
    return (QCursor::pos() - m_lastOutsidePosition).manhattanLength() <= kSameClickDistance;
}
