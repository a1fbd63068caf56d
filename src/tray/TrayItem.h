#pragma once

#include "StatusItem.h"

#include <QRect>
#include <QSystemTrayIcon>

class QMenu;

// The status item through Qt's tray icon, for XEmbed trays: the ring, with
// the title as its tooltip (such trays show no text beside an icon). A left
// click, and a right click where the tray passes it on, asks to toggle the
// popover: XEmbed trays report clicks on press, StatusNotifierItem hosts on
// release, once per click either way. StatusNotifierItem hosts (reached only
// where Qt picks them itself) pass no right click to an item without a menu,
// so there the item carries the application's menu instead.
class TrayItem : public StatusItem {
    Q_OBJECT
public:
    explicit TrayItem(QObject *parent = nullptr);
    ~TrayItem() override;

    void setMenu(const QList<TrayAction> &actions) override;
    // Shows the icon. Without a tray, says so once on standard error; the
    // icon appears when a tray starts later.
    void show() override;
    void hide() override;
    void apply(const StatusRendering &rendering) override;
    // The icon's rectangle in global coordinates; empty where the tray does
    // not tell (StatusNotifierItem hosts).
    QRect iconGeometry() const override;
    bool knowsIconRectangle() const override { return !iconGeometry().isEmpty(); }

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void useMenuIfNeeded();

    QSystemTrayIcon m_icon{this};  // a member, and the item's child like its other objects
    QList<TrayAction> m_actions;
    QMenu *m_menu = nullptr;
};
