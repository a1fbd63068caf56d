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
    // The height follows the content; keep the panel attached to the icon
    // (above it on a bottom panel) when it grows or shrinks while shown.
    connect(this, &QWindow::heightChanged, this, [this] {
        if (isVisible())
            place();
    });
}

void PopoverWindow::showAt(const QRect &anchor, bool composited)
{
    if (QQuickItem *root = rootObject())
        root->setProperty("opaqueBackground", !composited);
    m_anchor = anchor;
    place();
    show();
    raise();
}

void PopoverWindow::place()
{
    QScreen *screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        setPosition(popoverPosition(m_anchor, size(), screen->availableGeometry()));
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        Q_EMIT closeRequested();
        return;
    }
    QQuickView::keyPressEvent(event);
}

void PopoverWindow::mousePressEvent(QMouseEvent *event)
{
    requestActivate();
    QQuickView::mousePressEvent(event);
}
