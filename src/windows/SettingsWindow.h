#pragma once

#include <QQuickView>
#include <QVariantMap>

// "Meterlark Settings": a fixed 420 x 480 window hosting the settings view.
// Escape closes it where the view has no use for the key.
class SettingsWindow : public QQuickView {
    Q_OBJECT
public:
    SettingsWindow(QQmlEngine *engine, const QUrl &source, const QVariantMap &properties);

    // Shows the window, or raises it when it is already open.
    void open();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
