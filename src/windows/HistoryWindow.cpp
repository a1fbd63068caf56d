/*
 * Loads the history view into a resizable window around a model it is only lent, and has that
 * model read again each time the window is opened. Keys go through the view first, so that Escape
 * closes the window only where no focused item has used it.
 */
#include "HistoryWindow.h"

#include <HistoryModel.h>

#include <QKeyEvent>
#include <QLoggingCategory>
#include <QQuickItem>

Q_LOGGING_CATEGORY(lcHistoryWindow, "meterlark.historywindow", QtWarningMsg)

HistoryWindow::HistoryWindow(QQmlEngine *engine, const QUrl &source, HistoryModel *model)
    : QQuickView(engine, nullptr), m_model(model)
{
    setTitle(tr("Meterlark History"));
    resize(760, 600);
    setMinimumSize(QSize(480, 420));
    setResizeMode(QQuickView::SizeRootObjectToView);
    // Has to come before setSource(), which creates the root object and gives it these values
    // while doing so.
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

void HistoryWindow::keyPressEvent(QKeyEvent *event)
{
    // The base call lets the focused item answer first. Key events start out accepted, so
    // isAccepted() says something about the item only after this.
    QQuickView::keyPressEvent(event);
    // An item that takes Escape (an open list) keeps it; otherwise it ends
    // the window, as in a dialog.
    const bool taken = activeFocusItem() && event->isAccepted();
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !taken) {
        event->accept();
        close();
    }
}
