#pragma once

#include "StatusRendering.h"
#include "TrayAction.h"

#include <HistoryModel.h>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QQmlEngine>
#include <QTimer>

#include <functional>
#include <memory>

class DesktopNotifier;
class HistoryWindow;
class NotificationManager;
class PopoverWindow;
class QWindow;
class SettingsStore;
class SettingsWindow;
class StatusItem;
class UsageEngine;

// Ties the program together: owns the engine, the notification manager and
// the settings (made in that order), the tray item, the popover and the
// Settings window, and runs the 15-second status tick. The tray item is
// redrawn at each published usage and at the tick; notifications are judged
// at the tick only. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Makes the status icon at launch; the default is Qt's tray icon.
    using StatusItemFactory = std::function<std::unique_ptr<StatusItem>()>;

    // The long-lived objects, in the order the program needs them (the
    // manager posts through notifier), and the kind of status icon the
    // desktop has.
    AppDelegate(std::unique_ptr<UsageEngine> engine, std::unique_ptr<DesktopNotifier> notifier,
                std::unique_ptr<NotificationManager> notificationManager, std::unique_ptr<SettingsStore> settings,
                StatusItemFactory makeStatusItem = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Settings into the engine and the manager, tray item, popover, engine
    // start, settings subscriptions, status timer, notifier capabilities and
    // the first rendering, in that order. Once.
    void applicationDidFinishLaunching();
    // Stops the engine and cancels the settings subscriptions. Runs on
    // aboutToQuit, whichever way the program is asked to end.
    void applicationWillTerminate();

    void togglePopover();
    void showPopover();
    // Shows the popover unless it is open already.
    void openPopover();
    void closePopover();

public Q_SLOTS:
    // Shows the Settings window, or raises it when it is open.
    void openSettings();
    // Shows the History window (its figures refreshed), or raises it.
    void openHistory();

public:
    // Renders ring and tooltip from the engine's usage, unless neither the
    // state nor the whole percent changed since the last rendering.
    void updateStatusItem();
    // Where the History window's records come from when the engine's are
    // not enough (see HistoryModel); set before the window first opens.
    void setHistoryQuery(HistoryModel::OwnQuery query) { m_historyQuery = std::move(query); }

    // A request from a second start: "open", "settings" or "history".
    void handleInstanceRequest(const QByteArray &request);

    // The status icon's menu, the one list every kind of icon shows.
    QList<TrayAction> trayActions();

    // What the Settings window shows about the price file (see
    // PriceFileStatus); set before the window first opens, and outliving it.
    void setPriceFileStatus(QObject *status) { m_priceFileStatus = status; }

Q_SIGNALS:
    // The user asked to quit (the menu, the popover's Quit row or Ctrl+Q);
    // whoever runs the event loop ends it.
    void quitRequested();

protected:
    // The popover, built now if it was not yet: it is built at its first
    // opening, so that a tray that is never clicked holds no Qt Quick scene,
    // and released a while after it closed (see releaseClosedViews). Null
    // before launch and after termination.
    PopoverWindow *popover();

private:
    // The engine of the views, made at the first one: a tray that is never
    // opened holds no QML engine, nor one whose views were all released.
    QQmlEngine *qmlEngine();
    void setupPopover();
    // Says once, in a notification, that no tray shows the icon.
    void tellNoTray();
    // Closed views are released (see releaseClosedViews) once they have
    // stayed closed for a while: view is watched from now on.
    void releaseWhenClosed(QWindow *view);
    // Destroys every view that is closed, with its scene and what it shows
    // (the History window's model); the QML engine goes with the last view,
    // and the freed heap goes back to the system, so that a tray whose
    // windows were opened and closed again idles as small as one never
    // opened. The next opening builds the view again.
    void releaseClosedViews();
    void tick();

    // Declaration order is teardown order in reverse: views go before the
    // QML engine and the objects they show; the engine before the settings.
    std::unique_ptr<QQmlEngine> m_qml;  // made with the first view (see qmlEngine())
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<SettingsStore> m_settings;
    std::unique_ptr<UsageEngine> m_engine;
    std::unique_ptr<NotificationManager> m_notificationManager;
    StatusItemFactory m_makeStatusItem;
    std::unique_ptr<StatusItem> m_statusItem;
    std::unique_ptr<PopoverWindow> m_popover;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    HistoryModel::OwnQuery m_historyQuery;
    std::unique_ptr<HistoryModel> m_historyModel;
    std::unique_ptr<HistoryWindow> m_historyWindow;  // after its model: goes first
    QObject *m_priceFileStatus = nullptr;  // present exactly while the popover is shown
    QTimer m_updateTimer;
    QTimer m_releaseTimer;  // runs while a view is closed and not yet released
    QList<QMetaObject::Connection> m_settingsCancellable;
    StatusRenderMemory m_renderMemory;
    bool m_launched = false;
    bool m_terminated = false;
};
