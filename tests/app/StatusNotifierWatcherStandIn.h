#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QThread>

// The watcher side of org.kde.StatusNotifierWatcher, with a host registered:
// it records the items that register. It lives on a thread and a bus
// connection of its own, so that a program under test can call it with
// blocking calls, as it calls a panel in another process.
class StatusNotifierWatcherObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit StatusNotifierWatcherObject(QString connectionName);

    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    Q_INVOKABLE bool start();
    Q_INVOKABLE void stop();
    // A host that could not read the items drops them.
    Q_INVOKABLE void dropItems() { m_items.clear(); }
    // The next registrations are answered, and the items dropped at once.
    Q_INVOKABLE void dropNextRegistrations(int count) { m_dropRegistrations = count; }
    // A host registers (a panel restarting on this watcher).
    Q_INVOKABLE void announceHost() { Q_EMIT StatusNotifierHostRegistered(); }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    QString m_connectionName;
    QStringList m_items;
    int m_dropRegistrations = 0;
};

// Starts and stops a watcher; a stopped one can be started again as a fresh
// watcher that knows no item (a panel that restarted).
class StatusNotifierWatcherStandIn {
public:
    StatusNotifierWatcherStandIn();
    ~StatusNotifierWatcherStandIn();

    // Takes org.kde.StatusNotifierWatcher on a new connection.
    bool start();
    // Leaves the bus, as a panel that quits.
    void stop();
    // See StatusNotifierWatcherObject (a started watcher only).
    void dropItems();
    void dropNextRegistrations(int count);
    void announceHost();

private:
    QThread m_thread;
    StatusNotifierWatcherObject *m_watcher = nullptr;
    int m_starts = 0;
};
