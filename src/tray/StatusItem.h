#pragma once

#include "StatusRendering.h"
#include "TrayAction.h"

#include <QList>
#include <QObject>
#include <QRect>

// The status icon as the application sees it, whichever way it reaches the
// desktop: Qt's tray icon (XEmbed trays; TrayItem) or our own
// StatusNotifierItem (SniStatusItem). Main thread only.
class StatusItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The menu's entries; set before show().
    virtual void setMenu(const QList<TrayAction> &actions) = 0;
    // Puts the icon up; hide() takes it down at the end.
    virtual void show() = 0;
    virtual void hide() = 0;
    // The ring, and the title wherever the host shows text (tooltip, label).
    virtual void apply(const StatusRendering &rendering) = 0;
    // Where the popover opens from, in global coordinates: the icon's
    // rectangle, or the point of the click on it; empty where the host does
    // not tell.
    virtual QRect iconGeometry() const = 0;
    // Whether iconGeometry() is the icon's own rectangle (XEmbed), rather
    // than a click's point or nothing.
    virtual bool knowsIconRectangle() const = 0;

Q_SIGNALS:
    // A click on the icon asks to open or close the popover.
    void toggleRequested();
    // The host handed over an XDG activation token for the window about to
    // be shown (Wayland).
    void activationTokenProvided(const QString &token);
    // show() found no tray to show the icon in (it appears when one starts).
    void noTrayFound();
};
