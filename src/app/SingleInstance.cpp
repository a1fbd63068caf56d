#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "meterlark.instance", QtWarningMsg)

namespace {
constexpr qsizetype kMaxRequest = 64;  // one short word and a newline
constexpr int kPeerTimeoutMs = 2000;   // a peer that says nothing is dropped

bool peerIsUs(const QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}
} // namespace

namespace SingleInstance {

QString socketPath()
{
    // Qt falls back to a private /tmp/runtime-<user> (0700) when
    // XDG_RUNTIME_DIR is unset or unusable.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QLatin1Char('/') + QStringLiteral(METERLARK_APP_ID ".socket");
}

bool sendToRunning(const QString &path, const QByteArray &request, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

} // namespace SingleInstance

InstanceServer::InstanceServer(QObject *parent)
    : QObject(parent)
{
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const QString &path)
{
    // No socket options: Qt would then bind in a temporary folder and rename
    // the socket over whatever is at path, a live instance's socket included.
    // A plain bind fails on an existing file, so it decides which instance
    // runs; the runtime folder is private (0700) and the socket is made 0600
    // right after.
    m_server = std::make_unique<QLocalServer>();
    if (!m_server->listen(path)) {
        if (m_server->serverError() != QAbstractSocket::AddressInUseError)
            return false;
        // A socket file is left: a live instance answers on it, a stale one
        // from a crashed run does not.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            qCDebug(lcInstance) << "another instance listens at" << path;
            return false;
        }
        QLocalServer::removeServer(path);
        if (!m_server->listen(path))
            return false;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    connect(m_server.get(), &QLocalServer::newConnection, this, &InstanceServer::accept);
    return true;
}

void InstanceServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsUs(socket)) {
            qCDebug(lcInstance) << "refused a peer of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void InstanceServer::readRequest(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequest)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequest + 1);
    if (!line.endsWith('\n')) {
        socket->abort();
        return;
    }
    socket->write("ok\n");
    socket->disconnectFromServer();
    Q_EMIT requestReceived(line.trimmed());
}
