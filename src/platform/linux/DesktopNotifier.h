#pragma once

#include "SoundPlayer.h"

#include <Notification.h>

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class OrgFreedesktopNotificationsInterface;
class QDBusServiceWatcher;

// Delivers notifications through the desktop's notification server
// (org.freedesktop.Notifications) on the given bus. Every call is
// asynchronous: no bus, no server or a server that does not answer never
// blocks the caller, and the notification is dropped.
//
// A notification replaces the one last delivered under the same identifier
// ("warning", "critical") through the server's replaces_id. Titles and bodies
// are plain text; for a server that reads markup in bodies (or whose
// capabilities are not known yet) the body's <, > and & are escaped. The
// sound goes as the "sound-name" hint; where the server does not announce
// "sound", the fallback player plays it once the server took the
// notification.
class DesktopNotifier : public QObject, public Notifier {
    Q_OBJECT
public:
    // fallbackSound may be null (no sound of our own).
    DesktopNotifier(const QDBusConnection &bus, std::unique_ptr<SoundPlayer> fallbackSound,
                    QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // Asks the server for its capabilities. Called once at start; post asks
    // by itself while no answer is known.
    void checkCapabilities();

    void post(const Notification &notification) override;

Q_SIGNALS:
    // For observers: the server's answers.
    void capabilitiesKnown(const QStringList &capabilities);
    void delivered(const QString &identifier, uint serverId);
    void dropped(const QString &identifier);

private:
    void onNotificationClosed(uint serverId, uint reason);
    void onServerChanged();
    bool serverPlaysSound() const;

    QDBusConnection m_bus;
    std::unique_ptr<SoundPlayer> m_fallbackSound;
    // The server's proxy, generated from dbus/org.freedesktop.Notifications.xml;
    // null without a bus.
    OrgFreedesktopNotificationsInterface *m_server = nullptr;
    QDBusServiceWatcher *m_serverWatcher = nullptr;
    std::optional<QStringList> m_capabilities;
    bool m_capabilitiesAsked = false;
    QHash<QString, uint> m_serverIds;  // identifier -> id of the server's last one
    // Raised whenever the server's owner changes, so that answers of a
    // previous server are not taken for the current one's.
    quint64 m_serverGeneration = 0;
};
