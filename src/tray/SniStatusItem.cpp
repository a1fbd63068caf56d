#include "SniStatusItem.h"

#include "IconLocation.h"
#include "MenuBarIcon.h"

#include <PlasmaPanels.h>
#include <StatusNotifierItem.h>

#include <QImage>
#include <QPointer>
#include <QStringList>

#include <cstdio>

namespace {
// A shell that takes longer is not answering: the popover opens anyway.
constexpr int kPanelsTimeoutMs = 500;
} // namespace

SniStatusItem::SniStatusItem(QDBusConnection bus, bool hostRunning, QObject *parent)
    : StatusItem(parent)
    , m_bus(bus)
    , m_hostRunning(hostRunning)
    , m_item(new StatusNotifierItem(std::move(bus), QStringLiteral("meterlark"), QStringLiteral("Meterlark"), this))
{
    connect(m_item, &StatusNotifierItem::activated, this, &SniStatusItem::activated);
    connect(m_item, &StatusNotifierItem::activationTokenProvided, this, &StatusItem::activationTokenProvided);
    connect(m_item, &StatusNotifierItem::menuTriggered, this, [this](int index) {
        if (index >= 0 && index < m_actions.size() && m_actions.at(index).trigger)
            m_actions.at(index).trigger();
    });
    // Plasma's panels before any click, for a popover opened from the menu.
    PlasmaPanels::request(m_bus, kPanelsTimeoutMs, [self = QPointer(this)](const QList<QRect> &panels) {
        if (self)
            self->m_panels = panels;
    });
}

SniStatusItem::~SniStatusItem() = default;

QString SniStatusItem::labelGuide()
{
    return statusTitle(UsageState::warning, 100);
}

void SniStatusItem::setMenu(const QList<TrayAction> &actions)
{
    m_actions = actions;
    QStringList labels;
    for (const TrayAction &action : actions)
        labels.append(action.label);
    m_item->setMenu(labels);
}

void SniStatusItem::show()
{
    if (!m_hostRunning)
        std::fputs("meterlark: no system tray is running; the icon appears when one starts\n", stderr);
    m_item->start();
    if (!m_hostRunning)
        Q_EMIT noTrayFound();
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
    // The tooltip first: its title is also the icon's description, read with
    // it. Hosts read the tooltip's description as markup: the pace, escaped.
    m_item->setToolTip(rendering.title, rendering.detail.toHtmlEscaped());
    m_item->setIcon(sizes);
    m_item->setLabel(rendering.title, labelGuide());
}

QRect SniStatusItem::iconGeometry() const
{
    return m_lastActivation.isEmpty() ? trayEndOfPanels(m_panels) : m_lastActivation;
}

void SniStatusItem::activated(QPoint point)
{
    if (!isGlobalActivationPoint(point)) {
        m_lastActivation = QRect();
        Q_EMIT toggleRequested();
        return;
    }
    // Where Plasma's shell runs, the icon's panel is cleared; elsewhere the
    // request fails at once and the point alone places the popover.
    PlasmaPanels::request(m_bus, kPanelsTimeoutMs, [self = QPointer(this), point](const QList<QRect> &panels) {
        if (!self)
            return;
        self->m_panels = panels;
        self->m_lastActivation = iconRectInPanels(point, panels);
        Q_EMIT self->toggleRequested();
    });
}
