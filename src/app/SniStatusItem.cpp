/*
 * Connects the application's status item to a StatusNotifierItem on D-Bus. Renderings go out as
 * icon, tooltip and label; clicks and menu choices come back as signals or stored callbacks.
 */
#include "SniStatusItem.h"

#include "MenuBarIcon.h"
#include "PopoverPlacement.h"

#include <StatusNotifierItem.h>

#include <QImage>
#include <QStringList>

#include <cstdio>

// Members initialise in declaration order, so m_bus must be declared before m_item: it copies bus,
// which the initialiser of m_item then moves from.
SniStatusItem::SniStatusItem(QDBusConnection bus, QObject *parent)
    : StatusItem(parent)
    , m_bus(bus)
    , m_item(new StatusNotifierItem(std::move(bus), QStringLiteral("meterlark"), QStringLiteral("Meterlark"), this))
{
    connect(m_item, &StatusNotifierItem::activated, this, &SniStatusItem::activated);
    connect(m_item, &StatusNotifierItem::activationTokenProvided, this, &StatusItem::activationTokenProvided);
    connect(m_item, &StatusNotifierItem::menuTriggered, this, [this](int index) {
        // The index comes from outside the process, so it is range-checked, and an action without
        // a callback is ignored.
        if (index >= 0 && index < m_actions.size() && m_actions.at(index).trigger)
            m_actions.at(index).trigger();
    });
}

SniStatusItem::~SniStatusItem() = default;

QString SniStatusItem::labelGuide()
{
    return statusTitle(UsageState::warning, 100);
}

void SniStatusItem::setMenu(const QList<TrayAction> &actions)
{
    // Kept in the same order as the labels, because a menu choice comes back as a mere index.
    m_actions = actions;
    QStringList labels;
    for (const TrayAction &action : actions)
        labels.append(action.label);
    m_item->setMenu(labels);
}

void SniStatusItem::show()
{
    if (!StatusNotifierItem::hostAvailable(m_bus))
        std::fputs("meterlark: no system tray is running; the icon appears when one starts\n", stderr);
    m_item->start();
}

void SniStatusItem::hide()
{
    m_item->stop();
}

void SniStatusItem::apply(const StatusRendering &rendering)
{
    QList<QImage> sizes;
    for (int px : MenuBarIcon::kPixelSizes)
        sizes.append(rendering.image.pixmap(QSize(px, px), 1.0).toImage());
    m_item->setIcon(sizes);
    // Hosts read the description as markup: the pace, escaped.
    m_item->setToolTip(rendering.title, rendering.detail.toHtmlEscaped());
    m_item->setLabel(rendering.title, labelGuide());
}

QRect SniStatusItem::iconGeometry() const
{
    return m_lastActivation;
}

void SniStatusItem::activated(QPoint point)
{
    // Stored before the signal, so a slot that asks for iconGeometry() gets this click's point. An
    // unknown position becomes an empty rectangle, replacing the earlier one.
    m_lastActivation = isGlobalActivationPoint(point) ? QRect(point, QSize(1, 1)) : QRect();
    Q_EMIT toggleRequested();
}
