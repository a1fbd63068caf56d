#pragma once

#include <QQuickView>

class HistoryModel;

// "Meterlark History": a resizable window (760 x 600 at first) hosting the
// history view on the given model. The model follows new records only while
// the window is shown: open() refreshes it, and the owner refreshes it on
// each new usage while isVisible(). Escape closes it where the view has no use
// for the key.
class HistoryWindow : public QQuickView {
    Q_OBJECT
public:
    HistoryWindow(QQmlEngine *engine, const QUrl &source, HistoryModel *model);

    // Refreshes the model, shows the window, or raises it when it is open.
    void open();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    HistoryModel *const m_model;
};
