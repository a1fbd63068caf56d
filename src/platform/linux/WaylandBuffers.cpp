/*
 * Selects shared-memory buffers through an environment variable, then puts a filter before the
 * current message handler to hide the resulting notice.
 */
#include "WaylandBuffers.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace {
QtMessageHandler g_previous = nullptr;

// Compares beginnings only, since the second line continues with a list that varies.
void dropNoneNotice(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The two lines Qt writes after failing to load "none" on purpose.
    if (type == QtWarningMsg && context.category && qstrcmp(context.category, "qt.qpa.wayland") == 0
        && (message.startsWith(QLatin1String("Failed to load client buffer integration: \"none\""))
            || message.startsWith(QLatin1String("Available client buffer integrations:")))) {
        return;
    }
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

void useSharedMemoryWaylandBuffers()
{
    // Even an empty value counts as set; then no filter is installed either.
    if (qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION"))
        return;
    qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
    g_previous = qInstallMessageHandler(dropNoneNotice);
}
