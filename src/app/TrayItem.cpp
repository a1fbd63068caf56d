/*
 * Drives a QSystemTrayIcon: renderings set its icon and tooltip, and activations become toggle
 * requests. After showing, it decides whether the icon also needs a context menu, judging by
 * whether the icon has a known rectangle.
 */
#include "TrayItem.h"

#include <QLoggingCategory>
#include <QMenu>
#include <QTimer>

#include <cstdio>

Q_LOGGING_CATEGORY(lcTray, "meterlark.tray", QtWarningMsg)

TrayItem::TrayItem(QObject *parent)
    : QObject(parent)
{
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayItem::activated);
}

TrayItem::~TrayItem()
{
    // Detached first, so the icon never points at a deleted menu. The menu has no parent and is
    // deleted here; a null m_menu is harmless.
    m_icon.setContextMenu(nullptr);
    delete m_menu;
}

void TrayItem::show()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::fputs("meterlark: no system tray is running; the icon appears when one starts\n", stderr);
    m_icon.show();
    // Comes after show(), since the check needs a visible icon and its geometry.
    useMenuIfNeeded();
}

void TrayItem::apply(const StatusRendering &rendering)
{
    m_icon.setIcon(rendering.image);
    m_icon.setToolTip(rendering.title);
}

QRect TrayItem::iconGeometry() const
{
    return m_icon.geometry();
}

void TrayItem::activated(QSystemTrayIcon::ActivationReason reason)
{
    qCDebug(lcTray) << "activated" << reason << m_icon.geometry();
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:  // the second press of a quick double click
    case QSystemTrayIcon::Context:      // reached only without a menu (XEmbed)
        Q_EMIT toggleRequested();
        break;
    // A middle click or an unknown reason is deliberately without effect.
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

// An XEmbed icon is a window of ours with a real rectangle; a
// StatusNotifierItem host tells us nothing about where it draws the icon.
void TrayItem::useMenuIfNeeded()
{
    // A non-empty geometry identifies an XEmbed icon, which stays without a menu so that right
    // clicks arrive as Context. The m_menu test keeps a repeated show() from building a second
    // menu.
    if (m_menu || !m_icon.isVisible() || !QSystemTrayIcon::isSystemTrayAvailable() || !m_icon.geometry().isEmpty())
        return;
    qCDebug(lcTray) << "StatusNotifierItem host: the item gets a menu";
    m_menu = new QMenu;
    connect(m_menu->addAction(tr("Open Meterlark")), &QAction::triggered, this, &TrayItem::toggleRequested);
    connect(m_menu->addAction(tr("History…")), &QAction::triggered, this, &TrayItem::historyRequested);
    connect(m_menu->addAction(tr("Settings…")), &QAction::triggered, this, &TrayItem::settingsRequested);
    m_menu->addSeparator();
    connect(m_menu->addAction(tr("Quit Meterlark")), &QAction::triggered, this, &TrayItem::quitRequested);
    m_icon.setContextMenu(m_menu);
}
