#include "PopoverWindow.h"

#include "PopoverPlacement.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QScreen>

Q_LOGGING_CATEGORY(lcPopover, "meterlark.popover", QtWarningMsg)

PopoverWindow::PopoverWindow(QQmlEngine *engine, const QUrl &source, const QVariantMap &properties)
    : QQuickView(engine, nullptr)
{
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setTitle(QStringLiteral("Meterlark"));
    // An alpha channel always: with a compositor the rounded corners are
    // see-through; without one the view is told to paint them opaque.
    QSurfaceFormat format = this->format();
    format.setAlphaBufferSize(8);
    setFormat(format);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeViewToRootObject);
    setInitialProperties(properties);
    setSource(source);
    if (status() != QQuickView::Ready)
        qCInfo(lcPopover) << "popover view failed to load:" << errors();
}

void PopoverWindow::showAt(const QRect &anchor, bool composited)
{
    if (QQuickItem *root = rootObject())
        root->setProperty("opaqueBackground", !composited);
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        setPosition(popoverPosition(anchor, size(), screen->availableGeometry()));
    show();
    raise();
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT closeRequested();
        return;
    }
    if (event->matches(QKeySequence::Preferences)
        || (event->key() == Qt::Key_Comma && event->modifiers() == Qt::ControlModifier)) {
        event->accept();
        Q_EMIT settingsRequested();
        return;
    }
    QQuickView::keyPressEvent(event);
}

void PopoverWindow::mousePressEvent(QMouseEvent *event)
{
    requestActivate();
    QQuickView::mousePressEvent(event);
}
