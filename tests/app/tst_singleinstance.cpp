// The single-instance channel over a real local socket: requests reach the
// running program, strangers and garbage do not, stale sockets are replaced.
#include "SingleInstance.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs an InstanceServer on this thread's event loop and sends it requests from a second thread, a
// raw local socket or a forked child. Each test function, and each data row, starts with a new
// directory and socket path from init(). The sending call blocks until it has its result, so it
// runs through std::async while QTRY_* macros keep the server's events flowing. Cases with bad
// input finish with a normal request, to show that the server survived.
class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void requestReachesRunningInstance_data();
    void requestReachesRunningInstance();
    void secondServerRefusedWhileFirstRuns();
    void staleSocketIsReplaced();
    void nothingListening();
    void badPeersAreDropped_data();
    void badPeersAreDropped();
    void otherUserRefused();
    void socketPathInRuntimeDir();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    // Sender threads read this too. It stays unchanged while they run: init() sets it beforehand,
    // and the future from std::async waits for its thread when it is destroyed.
    QString m_path;
};

void TestSingleInstance::init()
{
    // Replacing the old directory deletes it along with any socket file left by the previous case.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath(QStringLiteral("instance.socket"));
}

void TestSingleInstance::requestReachesRunningInstance_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("open the popover") << QByteArray(SingleInstance::kShowPopover);
    QTest::newRow("open settings") << QByteArray(SingleInstance::kOpenSettings);
    QTest::newRow("open history") << QByteArray(SingleInstance::kOpenHistory);
}

void TestSingleInstance::requestReachesRunningInstance()
{
    QFETCH(QByteArray, request);
    InstanceServer server;
    QVERIFY(server.listen(m_path));
    // Masks out the owner's bits and requires the rest to be zero: mode 0600 passes, 0660 does
    // not.
    QCOMPARE(QFileInfo(m_path).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QSignalSpy received(&server, &InstanceServer::requestReceived);

    // The sender blocks, as a second start does; the server answers from
    // this thread's event loop.
    auto sent = std::async(std::launch::async, [this, request] { return SingleInstance::sendToRunning(m_path, request); });
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0).at(0).toByteArray(), request);
    // Polling with a zero timeout keeps the event loop running until the sender has finished,
    // after which get() returns without blocking.
    QTRY_VERIFY(sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
    QVERIFY(sent.get());
}

void TestSingleInstance::secondServerRefusedWhileFirstRuns()
{
    InstanceServer first;
    QVERIFY(first.listen(m_path));
    // The probe of the second server is answered by the first one's backlog.
    InstanceServer second;
    QVERIFY(!second.listen(m_path));
}

void TestSingleInstance::staleSocketIsReplaced()
{
    // A socket file nobody listens on, as a crashed run leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_path);
    // qstrncpy ends the copy with a null byte even when it has to cut the path to fit sun_path.
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    // Closing a bound socket does not remove its file. The name stays taken, and a plain bind to
    // it would fail with "address in use".
    QVERIFY(QFileInfo::exists(m_path));

    InstanceServer server;
    QVERIFY(server.listen(m_path));
    QSignalSpy received(&server, &InstanceServer::requestReceived);
    auto sent = std::async(std::launch::async, [this] { return SingleInstance::sendToRunning(m_path, "open"); });
    QTRY_COMPARE(received.size(), 1);
    QVERIFY(sent.get());
}

void TestSingleInstance::nothingListening()
{
    // The directory is new and empty, so there is not even a socket file to connect to; the call
    // must report failure.
    QVERIFY(!SingleInstance::sendToRunning(m_path, "open", 500));
}

void TestSingleInstance::badPeersAreDropped_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAfterWrite");
    // The server has to give up on length alone here, since no newline ever comes.
    QTest::newRow("a long line without end") << QByteArray(4096, 'x') << false;
    QTest::newRow("a line too long") << QByteArray(200, 'x') + '\n' << false;
    // With no bytes to judge, only a time limit in the server can end this connection.
    QTest::newRow("nothing at all, then silence") << QByteArray() << false;
    // The peer leaves before the newline, so the fragment must not be delivered as a request.
    QTest::newRow("half a request, then gone") << QByteArray("ope") << true;
}

void TestSingleInstance::badPeersAreDropped()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfterWrite);
    InstanceServer server;
    QVERIFY(server.listen(m_path));
    QSignalSpy received(&server, &InstanceServer::requestReceived);

    QLocalSocket peer;
    // Attached before connecting, so that an early hang-up is not missed.
    QSignalSpy gone(&peer, &QLocalSocket::disconnected);
    peer.connectToServer(m_path);
    QVERIFY(peer.waitForConnected(2000));
    peer.write(bytes);
    peer.flush();
    if (closeAfterWrite)
        peer.disconnectFromServer();
    else
        QTRY_VERIFY_WITH_TIMEOUT(gone.size() == 1, 10000);  // the server hangs up
    // A dropped peer gets no reply, not even an error text.
    QVERIFY(peer.readAll().isEmpty());

    // The server still serves a well-behaved peer afterwards.
    auto sent = std::async(std::launch::async, [this] { return SingleInstance::sendToRunning(m_path, "open"); });
    QTRY_COMPARE(received.size(), 1);
    // Had the bad bytes been passed on, they would be the first entry in the spy instead of
    // "open".
    QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("open"));
    QVERIFY(sent.get());
}

void TestSingleInstance::otherUserRefused()
{
    if (::geteuid() != 0)
        QSKIP("needs root to connect as another user");
    InstanceServer server;
    QVERIFY(server.listen(m_path));
    QSignalSpy received(&server, &InstanceServer::requestReceived);
    // Let the stranger past the file mode, so that only the peer check stands
    // between it and the program.
    QVERIFY(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) == 0);
    // Connecting to a socket file needs write permission on it as well as search permission on its
    // directory.
    QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0666) == 0);

    // Encoded before the fork, so the child only reads bytes that are ready.
    const QByteArray path = QFile::encodeName(m_path);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The group has to change first: once the user id is no longer root, setgid would be
        // denied. The exit codes keep outcomes apart: 0 acknowledged, 1 refused, 3 and 4 setup
        // failures.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        // Plain system calls: a forked child must not touch Qt's threads.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(4);
        if (::write(fd, "open\n", 5) != 5)
            ::_exit(1);  // refused already
        // Zero-filled and read one byte short, so the reply is always null-terminated for the
        // comparison.
        char reply[8] = {};
        // This read blocks until the server answers or hangs up; a hang-up gives 0 bytes and
        // counts as refused.
        const bool acknowledged = ::read(fd, reply, sizeof reply - 1) > 0 && qstrncmp(reply, "ok", 2) == 0;
        ::_exit(acknowledged ? 0 : 1);
    }
    // QTRY_* evaluates its expression once more after success: reap once.
    int status = -1;
    bool reaped = false;
    // WNOHANG leaves the event loop free to serve the child. Once the child is reaped another
    // waitpid would return -1, so the flag short-circuits it and the result stays true.
    auto reap = [&] { return reaped = reaped || ::waitpid(child, &status, WNOHANG) == child; };
    QTRY_VERIFY_WITH_TIMEOUT(reap(), 10000);
    QVERIFY(WIFEXITED(status));
    // Demanding exactly 1 means a child that could not switch user or connect fails the test
    // instead of passing as refused.
    QCOMPARE(WEXITSTATUS(status), 1);
    QCOMPARE(received.size(), 0);
}

void TestSingleInstance::socketPathInRuntimeDir()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The test needs XDG_RUNTIME_DIR set in its environment; the expected path is built from it.
    QVERIFY(!runtime.isEmpty());
    QCOMPARE(SingleInstance::socketPath(), runtime + QStringLiteral("/io.github.meterlark.Meterlark.socket"));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
