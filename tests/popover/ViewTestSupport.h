#pragma once

#include <AppUsage.h>
#include <Views.h>

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// The smallest object that satisfies the popover's engine contract: it holds
// a usage and announces each new one.
class UsageHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(AppUsage usage READ usage NOTIFY usageChanged)
public:
    AppUsage usage() const { return m_usage; }
    void setUsage(const AppUsage &usage)
    {
        m_usage = usage;
        Q_EMIT usageChanged();
    }
Q_SIGNALS:
    void usageChanged();

private:
    AppUsage m_usage;
};

// Loads one of the module's views into a shown offscreen window sized to it.
inline std::unique_ptr<QQuickView> showView(const char *url, const QVariantMap &initial)
{
    auto view = std::make_unique<QQuickView>();
    QSurfaceFormat format = view->format();
    format.setAlphaBufferSize(8);
    view->setFormat(format);
    view->setColor(Qt::transparent);
    view->setResizeMode(QQuickView::SizeViewToRootObject);
    view->setInitialProperties(initial);
    view->setSource(QUrl(QString::fromLatin1(url)));
    if (view->status() != QQuickView::Ready) {
        for (const auto &e : view->errors())
            qWarning() << e;
        return {};
    }
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get()))
        return {};
    return view;
}

template <typename T = QQuickItem>
T *item(QQuickView *view, const char *name)
{
    return view->rootObject()->findChild<T *>(QString::fromLatin1(name));
}

inline QColor labelColor(double alpha)
{
    QColor c = QGuiApplication::palette().windowText().color();
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}
