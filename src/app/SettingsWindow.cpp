/*
 * Shows the settings view in a fixed-size window; the QML is loaded once, at construction, and
 * open() brings the same window forward again.
 */
#include "SettingsWindow.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettingsWindow, "meterlark.settingswindow", QtWarningMsg)

SettingsWindow::SettingsWindow(QQmlEngine *engine, const QUrl &source, const QVariantMap &properties)
    : QQuickView(engine, nullptr)
{
    setTitle(tr("Meterlark Settings"));
    const QSize size(420, 480);
    resize(size);
    // Equal minimum and maximum sizes keep the user from resizing it.
    setMinimumSize(size);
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
