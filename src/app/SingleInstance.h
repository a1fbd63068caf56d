#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One Meterlark per user session. The running program listens on a local
// socket in $XDG_RUNTIME_DIR (mode 0600, and every peer's uid is checked
// against ours); a second start sends its request there and exits. A local
// socket works with or without a session bus.
namespace SingleInstance {

// The requests a second start can make.
inline constexpr char kShowPopover[] = "open";
inline constexpr char kOpenSettings[] = "settings";
inline constexpr char kOpenHistory[] = "history";

// The socket path: <runtime dir>/<app id>.socket.
QString socketPath();

// Hands request to a running instance at path; true when it acknowledged.
// Blocks for at most timeoutMs; no event loop needed.
bool sendToRunning(const QString &path, const QByteArray &request, int timeoutMs = 2000);

} // namespace SingleInstance

// The listening side, owned by the running program.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject *parent = nullptr);
    ~InstanceServer() override;

    // Listens at path, replacing a socket file that nobody answers on.
    // False when another live instance holds it (or it cannot be made).
    bool listen(const QString &path);

Q_SIGNALS:
    // One request line from a peer of our own uid.
    void requestReceived(const QByteArray &request);

private:
    void accept();
    void readRequest(QLocalSocket *socket);

    std::unique_ptr<QLocalServer> m_server;
};
