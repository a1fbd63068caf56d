#include "AppDelegate.h"

#include "ClosedViews.h"
#include "PopoverWindow.h"
#include "HistoryWindow.h"
#include "SettingsWindow.h"
#include "StatusItem.h"
#include "TrayItem.h"

#include <DesktopNotifier.h>
#include <Notification.h>
#include <FreedMemory.h>
#include <NotificationManager.h>
#include <SettingsStore.h>
#include <UsageEngine.h>
#include <Views.h>
#include <XInputPressMonitor.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <WallClock.h>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QWindow>

Q_LOGGING_CATEGORY(lcDelegate, "meterlark.app", QtWarningMsg)

namespace {
// The status tick. QTimer has no tolerance of its own; a coarse timer may
// fire up to 5 % (0.75 s) late, well inside the 3 s the tick allows, and
// lets the system bundle its wake-ups with others.
constexpr int kStatusIntervalMs = 15000;

// How long a closed view is kept before it is released: reopening it within
// this costs nothing, and a view closed for longer gives its memory back.
constexpr int kReleaseClosedViewsMs = 5000;
// Deleted objects of a released view are freed on the next turns of the
// event loop; the heap is handed back after that.
constexpr int kReturnFreedHeapMs = 1000;

bool compositorRunning()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        return x11CompositorRunning();
    return platform.startsWith(QLatin1String("wayland"));
}
} // namespace

AppDelegate::AppDelegate(std::unique_ptr<UsageEngine> engine, std::unique_ptr<DesktopNotifier> notifier,
                         std::unique_ptr<NotificationManager> notificationManager,
                         std::unique_ptr<SettingsStore> settings, StatusItemFactory makeStatusItem, QObject *parent)
    : QObject(parent)
    , m_notifier(std::move(notifier))
    , m_settings(std::move(settings))
    , m_engine(std::move(engine))
    , m_notificationManager(std::move(notificationManager))
    , m_makeStatusItem(std::move(makeStatusItem))
{
    m_updateTimer.setInterval(kStatusIntervalMs);
    m_updateTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_updateTimer, &QTimer::timeout, this, &AppDelegate::tick);
    m_releaseTimer.setSingleShot(true);
    m_releaseTimer.setInterval(kReleaseClosedViewsMs);
    connect(&m_releaseTimer, &QTimer::timeout, this, &AppDelegate::releaseClosedViews);
}

AppDelegate::~AppDelegate()
{
    applicationWillTerminate();
    // The views hold the engine and the store; they go first.
    m_settingsWindow.reset();
    m_historyWindow.reset();
    m_popover.reset();
    m_engine->setSettings(nullptr);
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;

    m_engine->setSettings(m_settings.get());
    m_notificationManager->notificationsEnabled = m_settings->notificationsEnabled();
    m_notificationManager->warningThreshold = m_settings->warningThreshold();
    m_notificationManager->criticalThreshold = m_settings->criticalThreshold();

    m_statusItem = m_makeStatusItem ? m_makeStatusItem() : std::make_unique<TrayItem>();
    connect(m_statusItem.get(), &StatusItem::toggleRequested, this, &AppDelegate::togglePopover);
    connect(m_statusItem.get(), &StatusItem::activationTokenProvided, this, [this](const QString &token) {
        if (PopoverWindow *p = popover())
            p->setActivationToken(token);
    });
    connect(m_statusItem.get(), &StatusItem::noTrayFound, this, &AppDelegate::tellNoTray);
    m_statusItem->setMenu(trayActions());
    // The icon goes up at once with the zero usage's ring; the rendering at
    // the end of launch then finds nothing changed unless the usage did. The
    // popover is built at its first opening (see popover()).
    updateStatusItem();
    m_statusItem->show();

    // The ring and tooltip follow each published usage at once, as well as
    // the tick (which also catches the passing of time); the render memory
    // skips a rendering that would look the same. Notifications stay with
    // the tick.
    connect(m_engine.get(), &UsageEngine::usageChanged, this, &AppDelegate::updateStatusItem);
    m_engine->start();

    // Each publisher delivers the current value at once, then every change.
    NotificationManager *manager = m_notificationManager.get();
    m_settingsCancellable = {
        m_settings->subscribe<bool>(&SettingsValues::notificationsEnabled, this,
                                    [manager](bool v) { manager->notificationsEnabled = v; }),
        m_settings->subscribe<double>(&SettingsValues::warningThreshold, this,
                                      [manager](double v) { manager->warningThreshold = v; }),
        m_settings->subscribe<double>(&SettingsValues::criticalThreshold, this,
                                      [manager](double v) { manager->criticalThreshold = v; }),
    };

    m_updateTimer.start();
    // Stands in for asking permission to alert: learn what the desktop's
    // notification server can do (sounds, markup).
    m_notifier->checkCapabilities();

    updateStatusItem();
}

void AppDelegate::applicationWillTerminate()
{
    if (!m_launched || m_terminated)
        return;
    m_terminated = true;
    m_engine->stop();
    for (const QMetaObject::Connection &c : std::as_const(m_settingsCancellable))
        disconnect(c);
    m_settingsCancellable.clear();
    m_updateTimer.stop();
    closePopover();
    if (m_statusItem)
        m_statusItem->hide();
}

QList<TrayAction> AppDelegate::trayActions()
{
    // On GNOME's host a single click opens this menu: "Open" stays first.
    return {
        {tr("Open Meterlark"), [this] { openPopover(); }},
        {tr("History…"), [this] { openHistory(); }},
        {tr("Settings…"), [this] { openSettings(); }},
        {},
        {tr("Quit Meterlark"), [this] { Q_EMIT quitRequested(); }},
    };
}

void AppDelegate::tellNoTray()
{
    // Standard error is seen by nobody who started the program from the
    // desktop: a notification says it once. GNOME has no tray at all
    // without its extension, which is named.
    const bool gnome = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':')).contains(QLatin1String("GNOME"));
    const QString body = gnome
        ? tr("GNOME shows Meterlark in the top bar once the \u201cAppIndicator and KStatusNotifierItem Support\u201d "
             "extension is on (in the Extensions app). Until then, start Meterlark again to open its panel.")
        : tr("Meterlark's icon appears when a system tray starts. Until then, start Meterlark again to open its "
             "panel.");
    m_notifier->post(Notification{.identifier = QStringLiteral("no-tray"),
                                  .title = tr("Meterlark is running without a tray"),
                                  .body = body});
}

void AppDelegate::setupPopover()
{
    const QVariantMap properties{{QStringLiteral("engine"), QVariant::fromValue<QObject *>(m_engine.get())}};
    m_popover = std::make_unique<PopoverWindow>(qmlEngine(), QUrl(QString::fromLatin1(Meterlark::Views::popoverUrl)),
                                                properties);
    releaseWhenClosed(m_popover.get());
    connect(m_popover.get(), &PopoverWindow::closeRequested, this, &AppDelegate::closePopover);
    if (QQuickItem *root = m_popover->rootObject()) {
        connect(root, SIGNAL(quitRequested()), this, SIGNAL(quitRequested()));
        connect(root, SIGNAL(settingsRequested()), this, SLOT(openSettings()));
        connect(root, SIGNAL(historyRequested()), this, SLOT(openHistory()));
    }
}

QQmlEngine *AppDelegate::qmlEngine()
{
    if (!m_qml)
        m_qml = std::make_unique<QQmlEngine>();
    return m_qml.get();
}

PopoverWindow *AppDelegate::popover()
{
    if (!m_popover && m_launched && !m_terminated)
        setupPopover();
    return m_popover.get();
}

void AppDelegate::togglePopover()
{
    if (!popover())
        return;
    if (m_popover->isVisible()) {
        closePopover();
        return;
    }
    // On a tray that gives no icon rectangle the press on the icon closed the
    // popover as an outside press; the toggle the tray sends on release
    // belongs to that same click.
    if (m_popover->closedByThisClick())
        return;
    showPopover();
}

void AppDelegate::showPopover()
{
    if (!m_statusItem || !m_popover || m_terminated)
        return;
    QRect anchor = m_statusItem->iconGeometry();
    // Only an X11 client of an X11 session sees the pointer; under Wayland
    // an unknown anchor stays unknown.
    const bool x11 = m_popover->mode() == PopoverWindow::Mode::x11 && !m_popover->insideWayland();
    if (anchor.isEmpty() && x11)
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    const QRect iconArea = m_statusItem->knowsIconRectangle() ? m_statusItem->iconGeometry() : QRect();
    m_popover->showAt(anchor, compositorRunning(), iconArea);
}

void AppDelegate::openPopover()
{
    if (popover() && !m_popover->isVisible())
        showPopover();
}

void AppDelegate::closePopover()
{
    if (m_popover)
        m_popover->dismiss();
}

void AppDelegate::openSettings()
{
    if (m_terminated)
        return;
    // The popover makes way for the window the user is about to work in (a
    // layer-shell one would keep the keyboard).
    closePopover();
    if (!m_settingsWindow) {
        QVariantMap properties{{QStringLiteral("settings"), QVariant::fromValue<QObject *>(m_settings.get())}};
        if (m_priceFileStatus)
            properties.insert(QStringLiteral("priceFile"), QVariant::fromValue(m_priceFileStatus));
        m_settingsWindow = std::make_unique<SettingsWindow>(
            qmlEngine(), QUrl(QString::fromLatin1(Meterlark::Views::settingsUrl)), properties);
        releaseWhenClosed(m_settingsWindow.get());
    }
    m_settingsWindow->open();
}

void AppDelegate::openHistory()
{
    if (m_terminated)
        return;
    closePopover();
    if (!m_historyWindow) {
        UsageEngine *engine = m_engine.get();
        SettingsStore *settings = m_settings.get();
        m_historyModel = std::make_unique<HistoryModel>(HistoryModel::Sources{
            .heldEntries = [engine] { return engine->entries(); },
            .budgetUSD = [settings] { return settings->dailyBudgetUSD(); },
            .clock = &wallClock,
            .ownQuery = m_historyQuery,
        });
        m_historyWindow = std::make_unique<HistoryWindow>(qmlEngine(), QUrl(QString::fromLatin1(Meterlark::Views::historyUrl)),
                                                          m_historyModel.get());
        // Follows new records while shown.
        connect(m_engine.get(), &UsageEngine::usageChanged, m_historyWindow.get(), [this] {
            if (m_historyWindow->isVisible())
                m_historyModel->refresh();
        });
        releaseWhenClosed(m_historyWindow.get());
    }
    m_historyWindow->open();
}

void AppDelegate::releaseWhenClosed(QWindow *view)
{
    connect(view, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible && !m_terminated)
            m_releaseTimer.start();
    });
}

void AppDelegate::releaseClosedViews()
{
    // Each view was closed for at least the timer's interval unless it was
    // shown again meanwhile, which isVisible tells.
    bool released = false;
    if (m_popover && !m_popover->isVisible()) {
        m_popover.reset();
        released = true;
    }
    if (m_settingsWindow && !m_settingsWindow->isVisible()) {
        m_settingsWindow.reset();
        released = true;
    }
    if (m_historyWindow && !m_historyWindow->isVisible()) {
        m_historyWindow.reset();
        m_historyModel.reset();
        released = true;
    }
    if (!m_popover && !m_settingsWindow && !m_historyWindow && m_qml) {
        // Its types, compiled components and the JavaScript heap: the
        // largest part of what the views held.
        m_qml.reset();
        released = true;
    }
    if (released) {
        qCDebug(lcDelegate) << "released the closed views" << (m_qml ? "" : "and the QML engine");
        QTimer::singleShot(kReturnFreedHeapMs, this, [this] {
            if (!m_qml)
                ClosedViews::dropTextCaches();
            FreedMemory::release(0);
            // Without a view left, the code of Qt Quick and QML that the
            // views ran and their fonts leave the process too; the next
            // opening maps them again from the page cache.
            if (!m_qml) {
                const bool pagedOut = FreedMemory::pageOutFiles(ClosedViews::libraries());
                qCDebug(lcDelegate) << "gave back the views' code:" << pagedOut;
            }
        });
    }
}

void AppDelegate::updateStatusItem()
{
    if (!m_statusItem)
        return;
    if (const auto rendering = m_renderMemory.next(m_engine->usage()))
        m_statusItem->apply(*rendering);
}

void AppDelegate::tick()
{
    updateStatusItem();
    m_notificationManager->evaluate(m_engine->usage(), QDateTime::fromMSecsSinceEpoch(qint64(wallClock() * 1000)));
}

void AppDelegate::handleInstanceRequest(const QByteArray &request)
{
    if (request == "settings")
        openSettings();
    else if (request == "history")
        openHistory();
    else if (request == "open")
        openPopover();
}

