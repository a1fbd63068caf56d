#include "DesktopApp.h"

#include "AppDelegate.h"
#include "PriceFileStatus.h"
#include "QuitOnSignal.h"
#include "SingleInstance.h"
#include "SniStatusItem.h"
#include "TrayItem.h"
#include "UserData.h"

#include <DesktopNotifier.h>
#include <DisplayEnvironment.h>
#include <DisplayProbe.h>
#include <InotifyFileWatcher.h>
#include <NotificationManager.h>
#include <SettingsFile.h>
#include <XdgConfigHome.h>
#include <SettingsStore.h>
#include <SoundPlayer.h>
#include <StatusNotifierItem.h>
#include <UsageEngine.h>
#include <VantrelDataSource.h>
#include <XdgAutostart.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QQuickWindow>
#include <QTranslator>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <utility>

Q_IMPORT_QML_PLUGIN(Meterlark_ViewsPlugin)

int runDesktopApp(int argc, char *argv[], const CommandLine::Request &options)
{
    // Qt aborts with a page about plugins when it cannot reach a display;
    // say it in one line instead, and where the status can still be had.
    const DisplayProbe::Displays displays = DisplayProbe::probe(argc, argv);
    if (!displays.any()) {
        std::fputs("meterlark: no display: neither Wayland nor X11 can be reached (WAYLAND_DISPLAY, DISPLAY); "
                   "for the status without a display run meterlark --print\n",
                   stderr);
        return 1;
    }
    prepareDisplayEnvironment(displays);

    // A second start hands over to the running program and ends; this needs
    // neither a display nor a session bus.
    const QString socketPath = SingleInstance::socketPath();
    const QByteArray request = options.openHistory ? SingleInstance::kOpenHistory
        : options.openSettings                     ? SingleInstance::kOpenSettings
                                                   : SingleInstance::kShowPopover;
    if (SingleInstance::sendToRunning(socketPath, request))
        return 0;

    // The software scene graph: the OpenGL one loads Mesa and LLVM even for a
    // hidden window, some 60 MB more for a popover of a few texts.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Meterlark"));
    QGuiApplication::setDesktopFileName(QStringLiteral(METERLARK_APP_ID));
    // The installed icon theme's, else the program's own copy (a program run
    // from its build tree).
    QIcon ownIcon;
    for (int size : {16, 32, 48, 64})
        ownIcon.addFile(QStringLiteral(":/meterlark/icon-%1.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(METERLARK_APP_ID), ownIcon));
    // The user's language where a translation is installed; the command
    // line and the status bars never load one, so what they print stays.
    QTranslator translator;
    if (translator.load(QLocale(), QStringLiteral("meterlark"), QStringLiteral("_"), QStringLiteral(METERLARK_TRANSLATIONS_DIR)))
        QCoreApplication::installTranslator(&translator);
    QuitOnSignal quitOnSignal;

    InstanceServer server;
    if (!server.listen(socketPath) && SingleInstance::sendToRunning(socketPath, request))
        return 0;  // another start won the race

    // The engine, the manager and the store, in this order.
    const QString priceFile = XdgConfigHome::priceFilePath();
    const std::shared_ptr<VantrelDataSource> source = UserData::dataSource(std::nullopt);
    auto engine = std::make_unique<UsageEngine>(source, std::make_unique<InotifyFileWatcher>(), UserData::dataDirectory());
    auto notifier = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus(), createEventSoundPlayer());
    auto manager = std::make_unique<NotificationManager>(notifier.get());
    auto settings = std::make_unique<SettingsStore>(SettingsFile::defaultPath(), std::make_unique<XdgAutostart>());
    // Made before the delegate, so that it outlives the Settings window.
    PriceFileStatus priceFileStatus(priceFile, [source] { return source->priceFileSummary(); });
    UsageEngine *const engineView = engine.get();
    // Our own StatusNotifierItem where a watcher with a host runs (it can
    // carry the title beside the ring), and on Wayland, which has no other
    // kind of tray: there a panel that starts after us (autostart races it
    // at login) finds the item when it registers; the same under Xwayland in
    // a Wayland session. Qt's tray icon, for XEmbed trays, everywhere else.
    auto makeStatusItem = [waylandSession = displays.wayland]() -> std::unique_ptr<StatusItem> {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const bool wayland = waylandSession || QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        const bool host = StatusNotifierItem::hostAvailable(bus);
        if (host || (wayland && bus.isConnected()))
            return std::make_unique<SniStatusItem>(bus, host);
        return std::make_unique<TrayItem>();
    };
    AppDelegate delegate(std::move(engine), std::move(notifier), std::move(manager), std::move(settings), makeStatusItem);
    QObject::connect(&delegate, &AppDelegate::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(engineView, &UsageEngine::usageChanged, &priceFileStatus, &PriceFileStatus::update);
    delegate.setPriceFileStatus(&priceFileStatus);

    QObject::connect(&server, &InstanceServer::requestReceived, &delegate, &AppDelegate::handleInstanceRequest);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    // The database layout's records cover 48 hours; its history has a query
    // of its own. The other layouts' history uses the engine's records.
    delegate.setHistoryQuery([source](Instant from) -> std::optional<EntryList> {
        if (!source->detectFormat().isConnected(VantrelDataSource::kSQLite))
            return std::nullopt;
        return source->fetchHistoryList(from);
    });
    delegate.applicationDidFinishLaunching();
    if (options.openSettings)
        delegate.openSettings();
    if (options.openHistory)
        delegate.openHistory();
    return app.exec();
}
