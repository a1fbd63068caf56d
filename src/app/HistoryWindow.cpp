/*
 * Shows the history view in a resizable window whose QML is loaded once, at construction; each
 * opening refreshes the model first.
 */
#include "HistoryWindow.h"

#include <HistoryModel.h>

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcHistoryWindow, "meterlark.historywindow", QtWarningMsg)

HistoryWindow::HistoryWindow(QQmlEngine *engine, const QUrl &source, HistoryModel *model)
    : QQuickView(engine, nullptr), m_model(model)
{
    setTitle(tr("Meterlark History"));
    resize(760, 600);
    setMinimumSize(QSize(480, 420));
    setResizeMode(QQuickView::SizeRootObjectToView);
    // Has to precede setSource(): initial properties are applied while the root object is being
    // created.
    setInitialProperties({{QStringLiteral("history"), QVariant::fromValue<QObject *>(model)}});
    setSource(source);
    if (status() != QQuickView::Ready)
        qCInfo(lcHistoryWindow) << "history view failed to load:" << errors();
}

void HistoryWindow::open()
{
    m_model->refresh();
    show();
    raise();
    requestActivate();
}
