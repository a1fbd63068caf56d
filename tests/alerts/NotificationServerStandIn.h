#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A small org.freedesktop.Notifications server on a bus connection of its
// own, recording every Notify it receives. Ids start at 1; a Notify whose
// replaces_id names a notification it showed keeps that id.
class NotificationServerStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout;
    };

    explicit NotificationServerStandIn(QStringList capabilities);
    ~NotificationServerStandIn() override;

    // Takes the well-known name on a new connection to the session bus.
    bool start();
    // Leaves the bus, as a server that quits.
    void stop();
    // Tells the clients that a notification was closed (reason 2: dismissed).
    void close(uint id);

    QList<Received> received;
    int capabilityRequests = 0;

public Q_SLOTS:
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);

private:
    QStringList m_capabilities;
    QString m_connectionName;
    QList<uint> m_shown;
    uint m_nextId = 1;
};
