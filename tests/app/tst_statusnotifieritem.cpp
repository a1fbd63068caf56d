// Our StatusNotifierItem as a panel sees it, on a private session bus: a
// stand-in watcher with a registered host on its own connection and thread,
// and this test as the host on a third connection, reading properties,
// listening for signals and calling the item and its dbusmenu. The item is
// driven by the real delegate, engine and popover (offscreen).
#include "DelegateUnderTest.h"
#include "NotificationServerStandIn.h"
#include "PopoverWindow.h"
#include "SettingsWindow.h"
#include "SniStatusItem.h"
#include "StatusNotifierWatcherStandIn.h"

#include <DesktopNotifier.h>
#include <SettingsStore.h>
#include <StatusNotifierItem.h>
#include <StatusNotifierTypes.h>
#include <UsageEngine.h>
#include <VantrelDataSource.h>
#include <XdgAutostart.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Meterlark_ViewsPlugin)

namespace {
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");

QDBusConnection hostBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));
}

// A call as a panel in another process makes it; the local event loop keeps
// the item (on this thread) answering.
QDBusMessage call(const QString &service, const QString &path, const QString &interface, const QString &method,
                  const QVariantList &args = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(args);
    return hostBus().call(m, QDBus::BlockWithGui, 5000);
}

QVariant busProperty(const QString &service, const QString &path, const QString &interface, const QString &name)
{
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

QStringList registeredItems()
{
    return busProperty(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                    QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("RegisteredStatusNotifierItems"))
        .toStringList();
}

// What the panel hears from the item.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    int icons = 0;
    int toolTips = 0;
    QList<QStringList> labels;
    QList<uint> layouts;

public Q_SLOTS:
    void newIcon() { ++icons; }
    void newToolTip() { ++toolTips; }
    void newLabel(const QString &label, const QString &guide) { labels.append({label, guide}); }
    void layoutUpdated(uint revision, int) { layouts.append(revision); }
};

// Plasma's shell as far as the item asks it: its desktop script answers with
// one line per panel. On its own connection of this thread.
class PlasmaShellStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.PlasmaShell")
public:
    explicit PlasmaShellStandIn(const QString &panels)
        : m_panels(panels)
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("plasmashell")))
    {
        m_bus.registerObject(QStringLiteral("/PlasmaShell"), this, QDBusConnection::ExportAllSlots);
        m_bus.registerService(QStringLiteral("org.kde.plasmashell"));
    }
    ~PlasmaShellStandIn() override { QDBusConnection::disconnectFromBus(QStringLiteral("plasmashell")); }

public Q_SLOTS:
    QString evaluateScript(const QString &) { return m_panels; }

private:
    QString m_panels;
    QDBusConnection m_bus;
};
} // namespace

class TestStatusNotifierItem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void hostAvailableOnlyWithWatcher();
    void propertiesAndUsageSignals();
    void registersAgainWhenWatcherRestarts();
    void registersWhenWatcherStartsLater();
    void registersAgainWhenMissing_data();
    void registersAgainWhenMissing();
    void hearsOnlyTheWatcher();
    void everyPropertyHostsRead();
    void noTraySaidOnce();
    void activateTogglesPopover_data();
    void activateTogglesPopover();
    void menuLayoutAndEvents();

private:
    void launch();
    QString service() const;

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<StatusNotifierWatcherStandIn> m_watcher;
    std::unique_ptr<DelegateUnderTest> m_delegate;
};

void TestStatusNotifierItem::initTestCase()
{
    StatusNotifierTypes::registerTypes();
}

void TestStatusNotifierItem::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // One record of the agent, active now: 7.50 USD, 37 % of 20 USD.
    const QString logDir = m_home->filePath(QStringLiteral(".local/share/vantrel/log"));
    QVERIFY(QDir().mkpath(logDir));
    QFile log(logDir + QStringLiteral("/agent.jsonl"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write(QStringLiteral("{\"provider\":\"anthropic\",\"model\":\"claude-sonnet-4\",\"timestamp\":\"%1\","
                             "\"input_tokens\":1000000,\"output_tokens\":300000}\n")
                  .arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))
                  .toUtf8());
    m_watcher = std::make_unique<StatusNotifierWatcherStandIn>();
    QVERIFY(m_watcher->start());
}

void TestStatusNotifierItem::cleanup()
{
    m_delegate.reset();
    m_watcher.reset();
}

void TestStatusNotifierItem::launch()
{
    const QString home = m_home->path();
    auto engine = std::make_unique<UsageEngine>(std::make_shared<VantrelDataSource>(home), nullptr,
                                                VantrelDataSource::dataDirectory(home));
    auto notifier = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus(), nullptr);
    auto settings = std::make_unique<SettingsStore>(
        home + QStringLiteral("/config/settings.json"),
        std::make_unique<XdgAutostart>(home + QStringLiteral("/autostart"), QStringLiteral("/usr/bin/meterlark")));
    m_delegate = std::make_unique<DelegateUnderTest>(std::move(engine), std::move(notifier), std::move(settings), [] {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        return std::make_unique<SniStatusItem>(bus, StatusNotifierItem::hostAvailable(bus));
    });
    m_delegate->applicationDidFinishLaunching();
}

// The bus name of the first registered item (registered as a bus name, or
// as a connection's object path).
QString TestStatusNotifierItem::service() const
{
    const QStringList items = registeredItems();
    return items.isEmpty() ? QString() : items.constFirst().section(QLatin1Char('/'), 0, 0);
}

void TestStatusNotifierItem::hostAvailableOnlyWithWatcher()
{
    QVERIFY(StatusNotifierItem::hostAvailable(QDBusConnection::sessionBus()));
    m_watcher->stop();
    QVERIFY(!StatusNotifierItem::hostAvailable(QDBusConnection::sessionBus()));
}

void TestStatusNotifierItem::propertiesAndUsageSignals()
{
    // The record arrives after the launch: the item follows the engine, so a
    // record there at launch would be shown before the first look.
    const QString log = m_home->filePath(QStringLiteral(".local/share/vantrel/log/agent.jsonl"));
    QVERIFY(QFile::rename(log, log + QStringLiteral(".later")));
    launch();
    QTRY_COMPARE(registeredItems().size(), 1);
    const QString item = service();
    // Registered by its object path on its connection (as libappindicator
    // does), and under a name of its own on the bus.
    QCOMPARE(registeredItems(), QStringList{QDBusConnection::sessionBus().baseService() + kItemPath});
    QCOMPARE(hostBus().interface()->registeredServiceNames().value().filter(QStringLiteral("org.kde.StatusNotifierItem-")).size(), 1);
    const auto get = [&](const char *name) { return busProperty(item, kItemPath, kItemInterface, QLatin1String(name)); };

    QCOMPARE(get("Title").toString(), QStringLiteral("Meterlark"));
    QCOMPARE(get("Id").toString(), QStringLiteral("meterlark"));
    QCOMPARE(get("Category").toString(), QStringLiteral("ApplicationStatus"));
    QCOMPARE(get("Status").toString(), QStringLiteral("Active"));
    QCOMPARE(get("ItemIsMenu").toBool(), false);
    QCOMPARE(get("Menu").value<QDBusObjectPath>().path(), kMenuPath);
    // The zero usage at launch, before the first refresh.
    QCOMPARE(get("XAyatanaLabel").toString(), QStringLiteral(" Vantrel \u2014"));
    QCOMPARE(get("XAyatanaLabelGuide").toString(), QStringLiteral(" Vantrel 100%"));
    const auto toolTip = qdbus_cast<SniToolTip>(get("ToolTip"));
    QCOMPARE(toolTip.title, QStringLiteral(" Vantrel \u2014"));
    QCOMPARE(toolTip.description, QString());  // no pace yet

    // The ring at every size, as ARGB32 in network byte order: the track's
    // pixels are not all transparent.
    const auto pixmaps = qdbus_cast<QList<SniImage>>(get("IconPixmap"));
    QList<int> widths;
    for (const SniImage &image : pixmaps) {
        widths.append(image.width);
        QCOMPARE(image.height, image.width);
        QCOMPARE(image.pixels.size(), qsizetype(image.width) * image.height * 4);
        bool opaque = false;
        for (qsizetype i = 0; i < image.pixels.size(); i += 4)
            opaque = opaque || quint8(image.pixels.at(i)) > 0;  // alpha comes first
        QVERIFY2(opaque, qPrintable(QString::number(image.width)));
    }
    QCOMPARE(widths, (QList<int>{16, 22, 24, 32, 48, 64}));
    // The same ring by name, for hosts that load named icons only.
    const QString themePath = get("IconThemePath").toString();
    const QString iconFile = themePath + QLatin1Char('/') + get("IconName").toString() + QStringLiteral(".png");
    QCOMPARE(QImage(iconFile).size(), QSize(64, 64));
    QCOMPARE(QFileInfo(themePath).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // A change of usage reaches the panel as signals, then as properties.
    SignalRecorder heard;
    QDBusConnection host = hostBus();
    QVERIFY(host.connect(item, kItemPath, kItemInterface, QStringLiteral("NewIcon"), &heard, SLOT(newIcon())));
    QVERIFY(host.connect(item, kItemPath, kItemInterface, QStringLiteral("NewToolTip"), &heard, SLOT(newToolTip())));
    QVERIFY(host.connect(item, kItemPath, kItemInterface, QStringLiteral("XAyatanaNewLabel"), &heard,
                         SLOT(newLabel(QString, QString))));
    QVERIFY(QFile::rename(log + QStringLiteral(".later"), log));
    m_delegate->engine()->refresh();
    QTRY_VERIFY_WITH_TIMEOUT(m_delegate->engine()->usage().isActive, 10000);  // the refresh that sees it
    m_delegate->updateStatusItem();  // what the tick does
    QTRY_COMPARE(heard.labels.size(), 1);
    QCOMPARE(heard.labels.constFirst(), (QStringList{QStringLiteral(" Vantrel 37%"), QStringLiteral(" Vantrel 100%")}));
    QTRY_COMPARE(heard.icons, 1);
    QTRY_COMPARE(heard.toolTips, 1);
    QCOMPARE(get("XAyatanaLabel").toString(), QStringLiteral(" Vantrel 37%"));
    QCOMPARE(qdbus_cast<SniToolTip>(get("ToolTip")).title, QStringLiteral(" Vantrel 37%"));
    // The pace under the title: the record's cost within the hour ("At this
    // pace: $7.50/h · …" unless the local day is only minutes old).
    QCOMPARE(qdbus_cast<SniToolTip>(get("ToolTip")).description, paceText(m_delegate->engine()->usage()));
    QVERIFY(qdbus_cast<QList<SniImage>>(get("IconPixmap")).constFirst().pixels != pixmaps.constFirst().pixels);
    // A new name for the new ring; the old file is gone.
    const QString newIconFile = themePath + QLatin1Char('/') + get("IconName").toString() + QStringLiteral(".png");
    QVERIFY(newIconFile != iconFile);
    QVERIFY(QFile::exists(newIconFile));
    QVERIFY(!QFile::exists(iconFile));

    // Nothing changed: no signal.
    m_delegate->updateStatusItem();
    // A signal sent before a reply arrives before it: one round trip shows
    // that none was sent.
    QCOMPARE(get("XAyatanaLabel").toString(), QStringLiteral(" Vantrel 37%"));
    QCOMPARE(heard.labels.size(), 1);
    QCOMPARE(heard.icons, 1);
}

void TestStatusNotifierItem::registersAgainWhenWatcherRestarts()
{
    launch();
    QTRY_COMPARE(registeredItems().size(), 1);
    const QString item = service();
    const QStringList registered = registeredItems();
    m_watcher->stop();
    QVERIFY(registeredItems().isEmpty());
    QVERIFY(m_watcher->start());  // a new panel, knowing no item
    QTRY_COMPARE(registeredItems(), registered);
    QCOMPARE(busProperty(item, kItemPath, kItemInterface, QStringLiteral("Title")).toString(), QStringLiteral("Meterlark"));
}

// A panel that starts after the program (autostart at login) finds it.
void TestStatusNotifierItem::registersWhenWatcherStartsLater()
{
    m_watcher->stop();
    launch();
    QVERIFY(m_watcher->start());
    QTRY_COMPARE(registeredItems().size(), 1);
    QCOMPARE(service(), QDBusConnection::sessionBus().baseService());
}

// A host that failed to read the item drops it from the watcher's list
// (GNOME's AppIndicator host after a restart): the item notices and registers
// again, when a host registers and shortly after its own registration.
void TestStatusNotifierItem::registersAgainWhenMissing_data()
{
    QTest::addColumn<bool>("droppedAtOnce");
    QTest::newRow("dropped, then a host registers") << false;
    QTest::newRow("dropped right after registering") << true;
}

void TestStatusNotifierItem::registersAgainWhenMissing()
{
    QFETCH(bool, droppedAtOnce);
    if (droppedAtOnce) {
        m_watcher->dropNextRegistrations(1);
        launch();
        QTRY_COMPARE_WITH_TIMEOUT(registeredItems().size(), 1, 10000);
        return;
    }
    launch();
    QTRY_COMPARE(registeredItems().size(), 1);
    const QStringList registered = registeredItems();
    m_watcher->dropItems();
    QVERIFY(registeredItems().isEmpty());
    m_watcher->announceHost();
    QTRY_COMPARE(registeredItems(), registered);
}

// The watcher's signals count only from the watcher: another client that
// sends them in its name makes the item neither look nor register again.
void TestStatusNotifierItem::hearsOnlyTheWatcher()
{
    launch();
    QTRY_COMPARE(registeredItems().size(), 1);
    const QStringList registered = registeredItems();
    m_watcher->dropItems();
    {
        auto impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
        const QString path = QStringLiteral("/StatusNotifierWatcher");
        const QString interface = QStringLiteral("org.kde.StatusNotifierWatcher");
        QVERIFY(impostor.send(QDBusMessage::createSignal(path, interface, QStringLiteral("StatusNotifierHostRegistered"))));
        auto dropped = QDBusMessage::createSignal(path, interface, QStringLiteral("StatusNotifierItemUnregistered"));
        dropped << registered.constFirst();
        QVERIFY(impostor.send(dropped));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    // Believed, either signal would have it registered again within 0.3 s.
    QVERIFY(!QTest::qWaitFor([] { return !registeredItems().isEmpty(); }, 1500));

    m_watcher->announceHost();
    QTRY_COMPARE(registeredItems(), registered);
}

// Every property the hosts read (Plasma's and GNOME's AppIndicator
// extension, which logs an error for each one missing), in one GetAll.
void TestStatusNotifierItem::everyPropertyHostsRead()
{
    launch();
    QTRY_COMPARE(registeredItems().size(), 1);
    const QDBusMessage reply = call(service(), kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("GetAll"), {kItemInterface});
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    const QVariantMap all = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    for (const char *name : {"Category", "Id", "Title", "Status", "WindowId", "ItemIsMenu", "Menu", "IconThemePath",
                             "IconName", "IconPixmap", "IconAccessibleDesc", "OverlayIconName", "OverlayIconPixmap",
                             "AttentionIconName", "AttentionIconPixmap", "AttentionAccessibleDesc",
                             "AttentionMovieName", "ToolTip", "XAyatanaLabel", "XAyatanaLabelGuide",
                             "XAyatanaOrderingIndex"}) {
        QVERIFY2(all.contains(QLatin1String(name)), name);
    }
    // The icon is described for screen readers as the tooltip is.
    QCOMPARE(all.value(QStringLiteral("IconAccessibleDesc")).toString(),
             qdbus_cast<SniToolTip>(all.value(QStringLiteral("ToolTip"))).title.trimmed());
}

// Without a tray the icon waits for one; the user learns it once from a
// notification, which on GNOME names the extension that makes the tray.
void TestStatusNotifierItem::noTraySaidOnce()
{
    m_watcher->stop();
    NotificationServerStandIn server({QStringLiteral("body")});
    QVERIFY(server.start());
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    launch();
    qputenv("XDG_CURRENT_DESKTOP", desktop);
    // Counted by their text: a server that takes the bus name may also be
    // handed what an earlier case sent while no server was there.
    const auto namingTheExtension = [&server] {
        return std::count_if(server.received.cbegin(), server.received.cend(), [](const auto &n) {
            return n.body.contains(QLatin1String("AppIndicator and KStatusNotifierItem Support"));
        });
    };
    QTRY_COMPARE(namingTheExtension(), 1);
    // A tray arrives: the icon goes up, and nothing more is said.
    QVERIFY(m_watcher->start());
    QTRY_COMPARE(registeredItems().size(), 1);
    m_delegate->updateStatusItem();
    QCOMPARE(namingTheExtension(), 1);
}

void TestStatusNotifierItem::activateTogglesPopover_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QString>("plasmaPanels");  // the shell's answer; null: no shell on the bus
    QTest::addColumn<QRect>("anchor");
    // Global coordinates (KDE Plasma, waybar from 0.10, xfce) anchor the
    // popover; icon-local ones (waybar 0.9) say nothing about the screen.
    QTest::newRow("global") << QPoint(1200, 12) << QString() << QRect(1200, 12, 1, 1);
    QTest::newRow("global, left of the primary screen") << QPoint(-30, 5) << QString() << QRect(-30, 5, 1, 1);
    QTest::newRow("icon-local") << QPoint(11, 9) << QString() << QRect();
    // Plasma: the icon's cross-section of the panel it was clicked in.
    QTest::newRow("Plasma, a click in the bottom panel")
        << QPoint(1000, 790) << QStringLiteral("top 30 1280 0 1920 1080\nbottom 44 0 0 1280 800\n")
        << QRect(1000, 756, 1, 44);
    QTest::newRow("Plasma, a click outside its panels") << QPoint(600, 400) << QStringLiteral("bottom 44 0 0 1280 800")
                                                        << QRect(600, 400, 1, 1);
    QTest::newRow("Plasma's shell says nothing usable") << QPoint(1000, 790) << QStringLiteral("Widgets are locked")
                                                        << QRect(1000, 790, 1, 1);
}

void TestStatusNotifierItem::activateTogglesPopover()
{
    QFETCH(QPoint, point);
    QFETCH(QString, plasmaPanels);
    QFETCH(QRect, anchor);
    std::unique_ptr<PlasmaShellStandIn> shell;
    if (!plasmaPanels.isNull())
        shell = std::make_unique<PlasmaShellStandIn>(plasmaPanels);
    launch();
    QTRY_COMPARE(registeredItems().size(), 1);
    PopoverWindow *popover = m_delegate->popover();
    // GNOME's host hands over an activation token before Activate.
    QCOMPARE(call(service(), kItemPath, kItemInterface, QStringLiteral("ProvideXdgActivationToken"),
                  {QStringLiteral("token-1")})
                 .type(),
             QDBusMessage::ReplyMessage);
    const QVariantList args{point.x(), point.y()};
    QCOMPARE(call(service(), kItemPath, kItemInterface, QStringLiteral("Activate"), args).type(),
             QDBusMessage::ReplyMessage);
    QTRY_VERIFY(popover->isVisible());
    QCOMPARE(m_delegate->statusItem()->iconGeometry(), anchor);
    call(service(), kItemPath, kItemInterface, QStringLiteral("Activate"), args);
    QTRY_VERIFY(!popover->isVisible());
    call(service(), kItemPath, kItemInterface, QStringLiteral("Activate"), args);
    QTRY_VERIFY(popover->isVisible());
}

void TestStatusNotifierItem::menuLayoutAndEvents()
{
    launch();
    QTRY_COMPARE(registeredItems().size(), 1);
    const QString item = service();
    QCOMPARE(busProperty(item, kMenuPath, kMenuInterface, QStringLiteral("Version")).toUInt(), 3u);

    // The layout as the panel asks for it, written out: a menu entry moved,
    // dropped or renamed shows here. Each entry is clicked by the id the
    // layout gives it.
    const QDBusMessage layoutReply = call(item, kMenuPath, kMenuInterface, QStringLiteral("GetLayout"),
                                          {0, -1, QStringList()});
    QCOMPARE(layoutReply.type(), QDBusMessage::ReplyMessage);
    const auto layout = qdbus_cast<DBusMenuLayoutItem>(layoutReply.arguments().at(1));
    QCOMPARE(layout.id, 0);
    QStringList shown;
    QList<int> ids;
    for (const DBusMenuLayoutItem &child : layout.children) {
        shown.append(child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                         ? QStringLiteral("---")
                         : child.properties.value(QStringLiteral("label")).toString());
        ids.append(child.id);
    }
    QCOMPARE(shown, (QStringList{QStringLiteral("Open Meterlark"), QStringLiteral("History…"),
                                 QStringLiteral("Settings…"), QStringLiteral("---"), QStringLiteral("Quit Meterlark")}));
    const int open = ids.at(0);
    const int history = ids.at(1);
    const int settings = ids.at(2);
    const int separator = ids.at(3);
    const int quit = ids.at(4);

    // waybar's menu client: AboutToShowGroup, then EventGroup.
    const QDBusMessage aboutToShow = call(item, kMenuPath, kMenuInterface, QStringLiteral("AboutToShowGroup"),
                                          {QVariant::fromValue(QList<int>{0, 99})});
    QCOMPARE(aboutToShow.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(qdbus_cast<QList<int>>(aboutToShow.arguments().at(1)), QList<int>{99});

    const auto clickGroup = [&](int id) {
        const QList<DBusMenuEvent> events{{id, QStringLiteral("clicked"), QDBusVariant(QString()), 0}};
        return call(item, kMenuPath, kMenuInterface, QStringLiteral("EventGroup"), {QVariant::fromValue(events)});
    };
    QSignalSpy quitRequested(m_delegate.get(), &AppDelegate::quitRequested);

    // A click on the separator (handled before the reply) does nothing: no
    // window opens and nothing quits, where the entries beside it would.
    QDBusMessage reply = clickGroup(separator);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QVERIFY(qdbus_cast<QList<int>>(reply.arguments().constFirst()).isEmpty());
    QVERIFY(!m_delegate->popover()->isVisible());
    QVERIFY(!m_delegate->settingsWindow());
    QVERIFY(!m_delegate->historyWindow());
    QCOMPARE(quitRequested.size(), 0);

    reply = clickGroup(open);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QVERIFY(qdbus_cast<QList<int>>(reply.arguments().constFirst()).isEmpty());
    QTRY_VERIFY(m_delegate->popover()->isVisible());
    clickGroup(open);  // "Open" on an open popover keeps it open (handled before the reply)
    QVERIFY(m_delegate->popover()->isVisible());

    clickGroup(history);
    QTRY_VERIFY(m_delegate->historyWindow() && m_delegate->historyWindow()->isVisible());

    // The single Event of older clients.
    call(item, kMenuPath, kMenuInterface, QStringLiteral("Event"),
         {settings, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())), 0u});
    QTRY_VERIFY(m_delegate->settingsWindow() && m_delegate->settingsWindow()->isVisible());

    reply = clickGroup(99);  // no such entry: reported, nothing happens
    QCOMPARE(qdbus_cast<QList<int>>(reply.arguments().constFirst()), QList<int>{99});
    QCOMPARE(quitRequested.size(), 0);
    clickGroup(quit);
    QTRY_COMPARE(quitRequested.size(), 1);
}

QTEST_MAIN(TestStatusNotifierItem)
#include "tst_statusnotifieritem.moc"
