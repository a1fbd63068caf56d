#include "StatusNotifierWatcherStandIn.h"

#include <QDBusConnection>
#include <QDBusMessage>

StatusNotifierWatcherObject::StatusNotifierWatcherObject(QString connectionName)
    : m_connectionName(std::move(connectionName))
{
}

// The object is registered before the name is taken, so that a client that sees the name finds the
// object. The first failing step ends the chain with false.
bool StatusNotifierWatcherObject::start()
{
    auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    return bus.isConnected()
        && bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                  | QDBusConnection::ExportAllProperties)
        && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

void StatusNotifierWatcherObject::stop()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void StatusNotifierWatcherObject::RegisterStatusNotifierItem(const QString &service)
{
    // An item may give its bus name or an object path on its connection.
    const QString item = service.startsWith(QLatin1Char('/')) ? message().service() + service : service;
    if (m_dropRegistrations > 0) {
        --m_dropRegistrations;
        return;
    }
    // Registering twice keeps one entry but is announced again.
    if (!m_items.contains(item))
        m_items.append(item);
    Q_EMIT StatusNotifierItemRegistered(item);
}

void StatusNotifierWatcherObject::RegisterStatusNotifierHost(const QString &) {}

StatusNotifierWatcherStandIn::StatusNotifierWatcherStandIn()
{
    m_thread.start();
}

StatusNotifierWatcherStandIn::~StatusNotifierWatcherStandIn()
{
    // Must come before quit(): a blocking call waits for the thread's event loop.
    stop();
    m_thread.quit();
    m_thread.wait();
}

bool StatusNotifierWatcherStandIn::start()
{
    stop();
    // The counter gives each start a connection name not used before. No parent, since a child
    // object cannot change threads.
    m_watcher = new StatusNotifierWatcherObject(QStringLiteral("watcher-stand-in-%1").arg(++m_starts));
    m_watcher->moveToThread(&m_thread);
    bool ok = false;
    QMetaObject::invokeMethod(m_watcher, &StatusNotifierWatcherObject::start, Qt::BlockingQueuedConnection, &ok);
    return ok;
}

void StatusNotifierWatcherStandIn::stop()
{
    if (!m_watcher)
        return;
    QMetaObject::invokeMethod(m_watcher, &StatusNotifierWatcherObject::stop, Qt::BlockingQueuedConnection);
    // Deleted on the thread it lives on, after it has left the bus.
    QMetaObject::invokeMethod(m_watcher, [w = m_watcher] { delete w; }, Qt::BlockingQueuedConnection);
    m_watcher = nullptr;
}

void StatusNotifierWatcherStandIn::dropItems()
{
    QMetaObject::invokeMethod(m_watcher, &StatusNotifierWatcherObject::dropItems, Qt::BlockingQueuedConnection);
}

void StatusNotifierWatcherStandIn::dropNextRegistrations(int count)
{
    QMetaObject::invokeMethod(m_watcher, [w = m_watcher, count] { w->dropNextRegistrations(count); },
                              Qt::BlockingQueuedConnection);
}

void StatusNotifierWatcherStandIn::announceHost()
{
    QMetaObject::invokeMethod(m_watcher, &StatusNotifierWatcherObject::announceHost, Qt::BlockingQueuedConnection);
}
