#include "StatusNotifierItem.h"

#include "StatusNotifierObjects.h"
#include "dbusmenuadaptor.h"
#include "propertiesinterface.h"
#include "statusnotifieritemadaptor.h"
#include "statusnotifierwatcherinterface.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QLoggingCategory>
#include <QtEndian>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcSni, "meterlark.sni", QtWarningMsg)

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
constexpr int kHostQueryTimeoutMs = 1000;
// How long after a registration the item looks for itself in the watcher's
// list: a host reads the item's properties in that time, and drops it when
// it cannot.
constexpr int kRecheckMs = 2500;
// After the watcher said it dropped the item: soon, yet after a watcher
// that is going away has left the bus.
constexpr int kDroppedRecheckMs = 300;
constexpr int kMaxMissingRetries = 3;

int g_instances = 0;

SniImage toSniImage(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    SniImage out{image.width(), image.height(), QByteArray()};
    out.pixels.resize(qsizetype(image.width()) * image.height() * 4);
    auto *dst = reinterpret_cast<quint32 *>(out.pixels.data());
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            *dst++ = qToBigEndian(line[x]);
    }
    return out;
}
} // namespace

// --- org.kde.StatusNotifierItem ---

void SniItemObject::Activate(int x, int y)
{
    qCDebug(lcSni) << "Activate" << x << y;
    if (activated)
        activated(QPoint(x, y));
}

void SniItemObject::SecondaryActivate(int, int) {}

void SniItemObject::ContextMenu(int, int) {}

void SniItemObject::Scroll(int, const QString &) {}

void SniItemObject::ProvideXdgActivationToken(const QString &token)
{
    if (activationToken)
        activationToken(token);
}

// --- com.canonical.dbusmenu ---

QVariantMap DBusMenuObject::properties(int id, const QStringList &names) const
{
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else {
        const QString &label = labels.at(id - 1);
        if (label.isEmpty()) {
            all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            all.insert(QStringLiteral("label"), label);
            all.insert(QStringLiteral("enabled"), true);
            all.insert(QStringLiteral("visible"), true);
        }
    }
    if (names.isEmpty())
        return all;
    QVariantMap wanted;
    for (const QString &name : names) {
        if (all.contains(name))
            wanted.insert(name, all.value(name));
    }
    return wanted;
}

uint DBusMenuObject::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                               DBusMenuLayoutItem &layout)
{
    qCDebug(lcSni) << "GetLayout" << parentId << recursionDepth << propertyNames;
    layout = {};
    if (!exists(parentId))
        return revision;
    layout.id = parentId;
    layout.properties = properties(parentId, propertyNames);
    if (parentId == 0 && recursionDepth != 0) {
        for (int id = 1; id <= labels.size(); ++id)
            layout.children.append({id, properties(id, propertyNames), {}});
    }
    return revision;
}

QList<DBusMenuItemProperties> DBusMenuObject::GetGroupProperties(const QList<int> &ids,
                                                                 const QStringList &propertyNames)
{
    QList<DBusMenuItemProperties> out;
    for (int id : ids) {
        if (exists(id))
            out.append({id, properties(id, propertyNames)});
    }
    return out;
}

QDBusVariant DBusMenuObject::GetProperty(int id, const QString &name)
{
    return QDBusVariant(exists(id) ? properties(id, {}).value(name) : QVariant());
}

void DBusMenuObject::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    if (eventId == QLatin1String("clicked") && id > 0 && exists(id) && !labels.at(id - 1).isEmpty() && clicked)
        clicked(id - 1);
}

QList<int> DBusMenuObject::EventGroup(const QList<DBusMenuEvent> &events)
{
    qCDebug(lcSni) << "EventGroup of" << events.size();
    QList<int> idErrors;
    for (const DBusMenuEvent &event : events) {
        if (exists(event.id))
            Event(event.id, event.eventId, event.data, event.timestamp);
        else
            idErrors.append(event.id);
    }
    return idErrors;
}

bool DBusMenuObject::AboutToShow(int)
{
    return false;  // the layout never changes on showing
}

QList<int> DBusMenuObject::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    qCDebug(lcSni) << "AboutToShowGroup" << ids;
    idErrors.clear();
    for (int id : ids) {
        if (!exists(id))
            idErrors.append(id);
    }
    return {};  // no item needs an update
}

// --- the item ---

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, const QString &id, const QString &title,
                                       QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_serviceName(QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++g_instances))
    , m_item(new SniItemObject(this))
    , m_menu(new DBusMenuObject(this))
{
    StatusNotifierTypes::registerTypes();
    // The generated adaptors carry the interfaces; each is its object's child.
    new StatusNotifierItemAdaptor(m_item);
    new DBusMenuAdaptor(m_menu);
    m_item->id = id;
    m_item->title = title;
    m_item->menu = QDBusObjectPath(kMenuPath);
    m_item->activated = [this](QPoint p) { Q_EMIT activated(p); };
    m_item->activationToken = [this](const QString &token) { Q_EMIT activationTokenProvided(token); };
    m_menu->clicked = [this](int index) { Q_EMIT menuTriggered(index); };
}

StatusNotifierItem::~StatusNotifierItem()
{
    stop();
}

bool StatusNotifierItem::hostAvailable(const QDBusConnection &bus)
{
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kWatcherService))
        return false;
    OrgFreedesktopDBusPropertiesInterface properties(kWatcherService, kWatcherPath, bus);
    properties.setTimeout(kHostQueryTimeoutMs);
    QDBusPendingReply<QDBusVariant> reply = properties.Get(kWatcherService, QStringLiteral("IsStatusNotifierHostRegistered"));
    reply.waitForFinished();
    return reply.isValid() && reply.value().variant().toBool();
}

bool StatusNotifierItem::start()
{
    if (m_started)
        return true;
    if (!m_bus.registerObject(kItemPath, m_item, QDBusConnection::ExportAdaptors)
        || !m_bus.registerObject(kMenuPath, m_menu, QDBusConnection::ExportAdaptors)
        || !m_bus.registerService(m_serviceName)) {
        qCWarning(lcSni) << "cannot export the status item:" << m_bus.lastError().message();
        m_bus.unregisterObject(kItemPath);
        m_bus.unregisterObject(kMenuPath);
        return false;
    }
    m_started = true;
    qCDebug(lcSni) << "exported as" << m_serviceName;
    // A watcher that restarts (the panel crashed or was restarted) knows
    // nothing of the items registered with its predecessor.
    m_watcher = new QDBusServiceWatcher(kWatcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                if (newOwner.isEmpty())
                    return;
                m_missingRetries = 0;
                registerWithWatcher();
            });
    m_watcherProxy = new OrgKdeStatusNotifierWatcherInterface(kWatcherService, kWatcherPath, m_bus, this);
    m_watcherProperties = new OrgFreedesktopDBusPropertiesInterface(kWatcherService, kWatcherPath, m_bus, this);
    m_watcherProperties->setTimeout(kHostQueryTimeoutMs);
    // A host that starts while the watcher stays (a panel restarting on a
    // watcher of its own process or of another) reads the list anew.
    connect(m_watcherProxy, &OrgKdeStatusNotifierWatcherInterface::StatusNotifierHostRegistered, this,
            &StatusNotifierItem::onHostRegistered);
    connect(m_watcherProxy, &OrgKdeStatusNotifierWatcherInterface::StatusNotifierItemUnregistered, this,
            &StatusNotifierItem::onItemUnregistered);
    m_recheck = new QTimer(this);
    m_recheck->setSingleShot(true);
    connect(m_recheck, &QTimer::timeout, this, &StatusNotifierItem::checkRegistered);
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::onHostRegistered()
{
    m_missingRetries = 0;
    checkRegistered();
}

void StatusNotifierItem::onItemUnregistered(const QString &item)
{
    // Dropped while we are still here (the host failed to read us): a
    // look at the list decides, so that a watcher going away is no cause.
    if (isListed({item}) && m_recheck)
        m_recheck->start(kDroppedRecheckMs);
}

bool StatusNotifierItem::isListed(const QStringList &items) const
{
    // Watchers list an item by its bus name (the well-known one or its
    // connection's), alone or followed by its object path ("/path" or
    // "@/path", GNOME's).
    const QString unique = m_bus.baseService();
    for (const QString &entry : items) {
        const QString service = entry.section(QLatin1Char('/'), 0, 0).section(QLatin1Char('@'), 0, 0);
        if (service == m_serviceName || (!unique.isEmpty() && service == unique))
            return true;
    }
    return false;
}

void StatusNotifierItem::checkRegistered()
{
    if (!m_started)
        return;
    auto *pending = new QDBusPendingCallWatcher(
        m_watcherProperties->Get(kWatcherService, QStringLiteral("RegisteredStatusNotifierItems")), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (!m_started || !reply.isValid())
            return;  // no watcher now: its arrival registers the item
        const QStringList items = reply.value().variant().toStringList();
        if (isListed(items)) {
            m_missingRetries = 0;
            return;
        }
        if (m_missingRetries >= kMaxMissingRetries)
            return;
        ++m_missingRetries;
        qCInfo(lcSni) << "the watcher does not list the item; registering again";
        registerWithWatcher();
    });
}

void StatusNotifierItem::stop()
{
    if (!m_started)
        return;
    m_started = false;
    delete m_watcher;
    m_watcher = nullptr;
    delete m_recheck;
    m_recheck = nullptr;
    // Their signals' subscriptions go with them.
    delete m_watcherProxy;
    m_watcherProxy = nullptr;
    delete m_watcherProperties;
    m_watcherProperties = nullptr;
    m_bus.unregisterService(m_serviceName);
    m_bus.unregisterObject(kItemPath);
    m_bus.unregisterObject(kMenuPath);
}

void StatusNotifierItem::registerWithWatcher()
{
    // By object path, as libappindicator does (the watcher takes the
    // sender's connection for the bus name): GNOME's AppIndicator host
    // watches an item registered by a well-known name with a name watcher
    // of its own, which races its proxy's first read and throws the item
    // away ("Argument two may not be null") about one time in four.
    auto *pending = new QDBusPendingCallWatcher(m_watcherProxy->RegisterStatusNotifierItem(kItemPath), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        if (w->isError())
            qCInfo(lcSni) << "the watcher refused the item:" << w->error().message();
        else if (m_recheck)
            m_recheck->start(kRecheckMs);
        w->deleteLater();
    });
}

void StatusNotifierItem::setIcon(const QList<QImage> &sizes)
{
    QList<SniImage> pixmaps;
    for (const QImage &image : sizes) {
        if (!image.isNull())
            pixmaps.append(toSniImage(image));
    }
    m_item->iconPixmap = pixmaps;
    writeIconFile(sizes);
    Q_EMIT m_item->NewIcon();
}

void StatusNotifierItem::writeIconFile(const QList<QImage> &sizes)
{
    const QImage *largest = nullptr;
    for (const QImage &image : sizes) {
        if (!image.isNull() && (!largest || image.width() > largest->width()))
            largest = &image;
    }
    if (!largest)
        return;
    if (!m_iconDir) {
        QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (runtime.isEmpty())
            runtime = QDir::tempPath();
        m_iconDir = std::make_unique<QTemporaryDir>(runtime + QStringLiteral("/meterlark-icons-XXXXXX"));
        if (!m_iconDir->isValid()) {
            qCInfo(lcSni) << "no folder for the named icon:" << m_iconDir->errorString();
            m_iconDir.reset();
            return;
        }
    }
    const QString previous = m_item->iconName;
    const QString name = QStringLiteral("%1-ring-%2").arg(m_item->id).arg(++m_iconSerial);
    if (!largest->save(m_iconDir->filePath(name + QStringLiteral(".png")), "PNG")) {
        qCInfo(lcSni) << "cannot write the named icon in" << m_iconDir->path();
        return;
    }
    m_item->iconName = name;
    m_item->iconThemePath = m_iconDir->path();
    if (!previous.isEmpty())
        QFile::remove(m_iconDir->filePath(previous + QStringLiteral(".png")));
}

void StatusNotifierItem::setToolTip(const QString &title, const QString &description)
{
    if (m_item->toolTip.title == title && m_item->toolTip.description == description)
        return;
    m_item->toolTip.title = title;
    // What a screen reader says for the icon: the same text, without the
    // space that sets a label off from the icon.
    m_item->iconAccessibleDesc = title.trimmed();
    m_item->toolTip.description = description;
    Q_EMIT m_item->NewToolTip();
}

void StatusNotifierItem::setLabel(const QString &label, const QString &guide)
{
    if (m_item->label == label && m_item->labelGuide == guide)
        return;
    m_item->label = label;
    m_item->labelGuide = guide;
    Q_EMIT m_item->XAyatanaNewLabel(label, guide);
}

void StatusNotifierItem::setMenu(const QStringList &labels)
{
    m_menu->labels = labels;
    ++m_menu->revision;
    Q_EMIT m_menu->LayoutUpdated(m_menu->revision, 0);
}
