#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>

class OrgFreedesktopDBusPropertiesInterface;
class OrgKdeStatusNotifierWatcherInterface;
class QDBusServiceWatcher;
class QTimer;
class QTemporaryDir;
class SniItemObject;
class DBusMenuObject;

// A status icon of our own on the session bus: org.kde.StatusNotifierItem at
// /StatusNotifierItem with its menu as com.canonical.dbusmenu at /MenuBar,
// under the name org.kde.StatusNotifierItem-<pid>-<n>. Besides the icon it
// carries what Qt's tray icon cannot: a title, a tooltip title and the
// XAyatanaLabel that indicator hosts draw beside the icon. Every change is
// announced with its New* signal. The item registers with the
// StatusNotifierWatcher at start and again each time a watcher appears; each
// time a host registers with the watcher, shortly after each registration
// and after the watcher says it dropped the item, it looks for itself in RegisteredStatusNotifierItems and
// registers again when it is missing (a host that failed to read the item
// drops it, and GNOME's AppIndicator host sometimes did after its restart).
// Main thread only.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    // id: the item's Id; title: its Title (constant).
    StatusNotifierItem(QDBusConnection bus, const QString &id, const QString &title, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a StatusNotifierWatcher runs on the bus and says a host is
    // registered with it (a short blocking call).
    static bool hostAvailable(const QDBusConnection &bus);

    // Exports the objects, takes the name and registers with the watcher.
    // False when the bus refused the objects or the name.
    bool start();
    // Leaves the bus; the host drops the icon.
    void stop();

    // The icon at each size (any format; sent as ARGB32 in IconPixmap). The
    // largest is also written as a PNG into a private folder of the runtime
    // directory, named by IconName in IconThemePath, for the hosts that show
    // only named icons (the Ayatana indicators); each change gets a new name,
    // since hosts keep icons by name, and the previous file goes.
    void setIcon(const QList<QImage> &sizes);
    // title: also the icon's description for screen readers
    // (IconAccessibleDesc). description: the line under the title, as the
    // hosts' markup (the caller escapes it); "" for none.
    void setToolTip(const QString &title, const QString &description = {});
    // guide: the widest text the label will show, so hosts keep its width.
    void setLabel(const QString &label, const QString &guide);
    // The menu's entries in order; an empty label is a separator.
    void setMenu(const QStringList &labels);

    QString serviceName() const { return m_serviceName; }

Q_SIGNALS:
    // The host's Activate(x, y): a primary click on the icon. Hosts differ in
    // what x, y mean: global, icon-local (small values) or nothing.
    void activated(QPoint point);
    // The menu entry at index was chosen.
    void menuTriggered(int index);
    // The host handed over an XDG activation token for the next window.
    void activationTokenProvided(const QString &token);

private:
    void onHostRegistered();
    void onItemUnregistered(const QString &item);
    void registerWithWatcher();
    // Asks the watcher for its items; registers again when ours is missing,
    // at most a few times in a row (a watcher that keeps dropping the item
    // is not fed a loop).
    void checkRegistered();
    bool isListed(const QStringList &items) const;
    void writeIconFile(const QList<QImage> &sizes);

    QDBusConnection m_bus;
    QString m_serviceName;
    SniItemObject *m_item;
    DBusMenuObject *m_menu;
    QDBusServiceWatcher *m_watcher = nullptr;
    // The watcher's proxies, generated from dbus/; while started. Each,
    // naming the watcher's service, hears its signals only from the name's
    // owner.
    OrgKdeStatusNotifierWatcherInterface *m_watcherProxy = nullptr;
    OrgFreedesktopDBusPropertiesInterface *m_watcherProperties = nullptr;
    QTimer *m_recheck = nullptr;
    int m_missingRetries = 0;
    bool m_started = false;
    std::unique_ptr<QTemporaryDir> m_iconDir;
    int m_iconSerial = 0;
};
