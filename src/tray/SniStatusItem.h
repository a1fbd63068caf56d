#pragma once

#include "StatusItem.h"

#include <QDBusConnection>
#include <QList>
#include <QPoint>
#include <QRect>

class StatusNotifierItem;

// The status icon as our own StatusNotifierItem, for desktops whose tray is a
// StatusNotifierWatcher with a host (KDE Plasma, GNOME's AppIndicator
// extension, waybar, the xfce and Ayatana indicator panels). Title
// "Meterlark"; the ring as IconPixmap at every size of the ring; the title
// text as the tooltip and as XAyatanaLabel, with the guide " Vantrel 100%" so
// that the label keeps its width. Activate toggles the popover; the menu
// comes through dbusmenu.
class SniStatusItem : public StatusItem {
    Q_OBJECT
public:
    // hostRunning: whether a tray host was there when this kind of item was
    // chosen (StatusNotifierItem::hostAvailable, a blocking call of up to a
    // second, is asked once at start by whoever chooses).
    SniStatusItem(QDBusConnection bus, bool hostRunning, QObject *parent = nullptr);
    ~SniStatusItem() override;

    // The widest title, the label's guide.
    static QString labelGuide();

    void setMenu(const QList<TrayAction> &actions) override;
    // Without a tray host, says so once on standard error; the icon appears
    // when a panel with a tray starts.
    void show() override;
    void hide() override;
    void apply(const StatusRendering &rendering) override;
    // From the point of the last Activate when the host sent a global one:
    // the icon's cross-section of the panel it lies in, where Plasma's shell
    // tells its panels, else the point. Without one (icon-local coordinates,
    // or no click yet: the popover opened from the menu) the tray's usual
    // place in Plasma's panel, its far end; else empty.
    QRect iconGeometry() const override;
    bool knowsIconRectangle() const override { return false; }

private:
    void activated(QPoint point);

    QDBusConnection m_bus;
    bool m_hostRunning;
    StatusNotifierItem *m_item;
    QList<TrayAction> m_actions;
    QRect m_lastActivation;
    QList<QRect> m_panels;  // Plasma's, as last told
};
