#pragma once

#include <QQuickView>
#include <QVariantMap>

// The frameless panel that opens from the tray icon, hosting the popover view.
// Its content is built once, when the window is made, and reused for every
// showing. It shows without taking the keyboard focus from the window the user
// works in, and asks for the focus only when the user clicks into it (then
// Escape closes it; Ctrl+Q and Ctrl+, are the view's own keys).
class PopoverWindow : public QQuickView {
    Q_OBJECT
public:
    // source: the view's QML; properties: its initial properties.
    PopoverWindow(QQmlEngine *engine, const QUrl &source, const QVariantMap &properties);

    // Places the window at the tray icon's rectangle (global coordinates) and
    // shows it. composited: whether a compositor draws translucent corners;
    // without one the view paints an opaque panel.
    void showAt(const QRect &anchor, bool composited);

Q_SIGNALS:
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void place();

    QRect m_anchor;
};
