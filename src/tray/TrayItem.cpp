#include "TrayItem.h"

#include <QLoggingCategory>
#include <QMenu>
#include <QTimer>

#include <cstdio>

Q_LOGGING_CATEGORY(lcTray, "meterlark.tray", QtWarningMsg)

TrayItem::TrayItem(QObject *parent)
    : StatusItem(parent)
{
    connect(&m_icon, &QSystemTrayIcon::activated, this, &TrayItem::activated);
}

TrayItem::~TrayItem()
{
    m_icon.setContextMenu(nullptr);
    delete m_menu;
}

void TrayItem::setMenu(const QList<TrayAction> &actions)
{
    m_actions = actions;
}

void TrayItem::hide()
{
    m_icon.hide();
}

void TrayItem::show()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::fputs("meterlark: no system tray is running; the icon appears when one starts\n", stderr);
    m_icon.show();
    useMenuIfNeeded();
}

void TrayItem::apply(const StatusRendering &rendering)
{
    m_icon.setIcon(rendering.image);
    // The pace goes under the title on a line of its own.
    m_icon.setToolTip(rendering.detail.isEmpty() ? rendering.title : rendering.title + u'\n' + rendering.detail);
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
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

// An XEmbed icon is a window of ours with a real rectangle; a
// StatusNotifierItem host tells us nothing about where it draws the icon.
void TrayItem::useMenuIfNeeded()
{
    if (m_menu || !m_icon.isVisible() || !QSystemTrayIcon::isSystemTrayAvailable() || !m_icon.geometry().isEmpty())
        return;
    qCDebug(lcTray) << "StatusNotifierItem host: the item gets a menu";
    m_menu = new QMenu;
    for (const TrayAction &action : std::as_const(m_actions)) {
        if (action.isSeparator())
            m_menu->addSeparator();
        else
            connect(m_menu->addAction(action.label), &QAction::triggered, this, action.trigger);
    }
    m_icon.setContextMenu(m_menu);
}
