// The floor for the idle benchmark: a bare tray icon, nothing else. Prints
// the wall-clock moment the icon was shown, as meterlark does with
// METERLARK_TRACE_STARTUP.
#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter(&pixmap).drawEllipse(2, 2, 18, 18);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip(QStringLiteral("baseline"));
    icon.show();
    std::fprintf(stderr, "baseline: tray icon shown at %lld ms\n",
                 static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    return app.exec();
}
