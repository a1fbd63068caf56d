#include "PlasmaPanels.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

#include <algorithm>
#include <cstdlib>

Q_LOGGING_CATEGORY(lcPlasmaPanels, "meterlark.plasmapanels", QtWarningMsg)

namespace PlasmaPanels {

namespace {
const QString kService = QStringLiteral("org.kde.plasmashell");

// Only reads; takes no input, so nothing from outside ever becomes script.
const QString kScript = QStringLiteral(
    "panels().forEach(function (p) {"
    " var g = screenGeometry(p.screen);"
    " print([p.location, p.height, g.x, g.y, g.width, g.height].join(' ') + '\\n');"
    "});");

// A sane bound for a panel's thickness and a screen's side, in logical pixels.
constexpr int kLimit = 1 << 15;
} // namespace

bool available(const QDBusConnection &bus)
{
    const QDBusConnectionInterface *iface = bus.interface();
    return iface && iface->isServiceRegistered(kService).value();
}

void request(const QDBusConnection &bus, int timeoutMs, std::function<void(QList<QRect>)> done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/PlasmaShell"),
                                                       QStringLiteral("org.kde.PlasmaShell"),
                                                       QStringLiteral("evaluateScript"));
    call << kScript;
    // Never start a shell (another desktop may have Plasma installed). This
    // is the one call of ours made by hand rather than through a proxy
    // generated from XML: Qt 6.4's QDBusAbstractInterface has no way to clear
    // a call's auto-start flag.
    call.setAutoStartService(false);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         const QDBusPendingReply<QString> reply = *w;
                         if (reply.isError()) {
                             qCInfo(lcPlasmaPanels) << "no panels from Plasma's shell:" << reply.error().message();
                             done({});
                             return;
                         }
                         done(parse(reply.value()));
                     });
}

QList<QRect> parse(const QString &output)
{
    QList<QRect> panels;
    const auto lines = QStringView(output).split(u'\n', Qt::SkipEmptyParts);
    for (QStringView line : lines) {
        const auto words = line.trimmed().split(u' ', Qt::SkipEmptyParts);
        if (words.size() != 6)
            continue;
        int n[5] = {};
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i) {
            // screenGeometry gives whole numbers, printed as such
            n[i] = words[i + 1].toInt(&ok);
            ok = ok && std::abs(n[i]) < kLimit;
        }
        // A line left out here may hold numbers no rectangle can take.
        if (!ok)
            continue;
        const int thickness = n[0];
        const QRect screen(n[1], n[2], n[3], n[4]);
        if (thickness <= 0 || screen.isEmpty())
            continue;
        const int t = std::min(thickness, std::min(screen.width(), screen.height()));
        const QStringView edge = words[0];
        if (edge == u"top")
            panels.append(QRect(screen.left(), screen.top(), screen.width(), t));
        else if (edge == u"bottom")
            panels.append(QRect(screen.left(), screen.bottom() + 1 - t, screen.width(), t));
        else if (edge == u"left")
            panels.append(QRect(screen.left(), screen.top(), t, screen.height()));
        else if (edge == u"right")
            panels.append(QRect(screen.right() + 1 - t, screen.top(), t, screen.height()));
        // floating and other kinds: no edge to clear
    }
    return panels;
}

} // namespace PlasmaPanels
