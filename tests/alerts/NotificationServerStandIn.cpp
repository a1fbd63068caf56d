/*
 * Answers the desktop notification calls on the session bus so that tests can inspect what a
 * client sent. start() and stop() open and drop a private connection, which clients see as a
 * server arriving or quitting. Notify() and close() share the list of ids on show, and that list
 * decides whether a later Notify replaces or starts afresh.
 */
#include "NotificationServerStandIn.h"

#include <QDBusConnectionInterface>

namespace {
// connectToBus() hands back the existing connection for a name already in use, so the count gives
// each server a name of its own.
int g_connections = 0;
}

NotificationServerStandIn::NotificationServerStandIn(QStringList capabilities)
    : m_capabilities(std::move(capabilities))
    , m_connectionName(QStringLiteral("notification-server-%1").arg(++g_connections))
{
}

NotificationServerStandIn::~NotificationServerStandIn() { stop(); }

bool NotificationServerStandIn::start()
{
    auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    // Stops at the first step that fails. The object is registered before the service name, so a
    // client that sees the name can already call it.
    return bus.isConnected()
        && bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void NotificationServerStandIn::stop()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void NotificationServerStandIn::close(uint id)
{
    m_shown.removeAll(id);
    // Sent for any id, whether or not it was on show.
    Q_EMIT NotificationClosed(id, 2);
}

QStringList NotificationServerStandIn::GetCapabilities()
{
    ++capabilityRequests;
    return m_capabilities;
}

uint NotificationServerStandIn::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                       const QString &summary, const QString &body, const QStringList &actions,
                                       const QVariantMap &hints, int expireTimeout)
{
    received.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    // With 1 and 2 on show, replacing 1 returns 1, while replacing 7 or an id already closed
    // returns 3. Ids are not handed out twice by one server.
    if (replacesId != 0 && m_shown.contains(replacesId))
        return replacesId;
    m_shown.append(m_nextId);
    return m_nextId++;
}

void NotificationServerStandIn::CloseNotification(uint id) { close(id); }

QString NotificationServerStandIn::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Meterlark tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("stand-in");
}
