/*
 * Loads the settings view into a window of fixed size, which open() shows and brings to the front.
 * Escape is offered to the view first and closes the window only when no focused item took it.
 */
#include "SettingsWindow.h"

#include <QKeyEvent>
#include <QLoggingCategory>
#include <QQuickItem>

Q_LOGGING_CATEGORY(lcSettingsWindow, "meterlark.settingswindow", QtWarningMsg)

SettingsWindow::SettingsWindow(QQmlEngine *engine, const QUrl &source, const QVariantMap &properties)
    : QQuickView(engine, nullptr)
{
    setTitle(tr("Meterlark Settings"));
    const QSize size(420, 480);
    resize(size);
    setMinimumSize(size);
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    setMaximumSize(size);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setInitialProperties(properties);
    setSource(source);
    if (status() != QQuickView::Ready)
        qCInfo(lcSettingsWindow) << "settings view failed to load:" << errors();
}

void SettingsWindow::open()
{
    show();
    raise();
    requestActivate();
}

void SettingsWindow::keyPressEvent(QKeyEvent *event)
{
    // Runs first because the event starts out accepted: only after the items have had it does
    // isAccepted() tell whether one used the key.
    QQuickView::keyPressEvent(event);
    // An item that takes Escape (an open list) keeps it; otherwise it ends
    // the window, as in a dialog.
    const bool taken = activeFocusItem() && event->isAccepted();
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !taken) {
        event->accept();
        close();
    }
}
