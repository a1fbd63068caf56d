#pragma once

#include "StatusRendering.h"

#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

class QMenu;

// The status item: a tray icon showing the ring, with the title as its
// tooltip (trays show no text beside an icon). A left click, and a right click
// where the tray passes it on, asks to toggle the popover: XEmbed trays report
// clicks on press, StatusNotifierItem hosts on release, once per click either
// way. StatusNotifierItem hosts pass no right click to an item without a menu,
// so there the item carries a small menu instead.
class TrayItem : public QObject {
    Q_OBJECT
public:
    explicit TrayItem(QObject *parent = nullptr);
    ~TrayItem() override;

    // Shows the icon. Without a tray, says so once on standard error; the
    // icon appears when a tray starts later.
    void show();
    void apply(const StatusRendering &rendering);

    // The icon's rectangle in global coordinates; empty where the tray does
    // not tell (StatusNotifierItem hosts).
    QRect iconGeometry() const;
    QSystemTrayIcon *icon() { return &m_icon; }

Q_SIGNALS:
    void toggleRequested();
    void historyRequested();
    void settingsRequested();
    void quitRequested();

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void useMenuIfNeeded();

    QSystemTrayIcon m_icon;
    QMenu *m_menu = nullptr;
};
