#pragma once

// Real files for the data source tests: a private home directory with the
// agent's data directory in it, and a real sqlite3 to build databases.

#include <AgentSessionTable.h>
#include <VantrelEntry.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Entries print readably when a comparison fails.
inline char *toString(const VantrelEntry &e)
{
    const QString text = QStringLiteral("{%1/%2 t=%3 last=%4 in=%5 out=%6 cost=%7 session=%8 priced=%9}")
                             .arg(e.provider, e.model)
                             .arg(e.timestamp, 0, 'f', 3)
                             .arg(e.lastActivity, 0, 'f', 3)
                             .arg(e.inputTokens)
                             .arg(e.outputTokens)
                             .arg(e.cost, 0, 'g', 17)
                             .arg(e.sessionID ? QStringLiteral("\"%1\"").arg(*e.sessionID) : QStringLiteral("none"))
                             .arg(QLatin1String(priceSourceName(e.priceSource)));
    return qstrdup(text.toUtf8().constData());
}

class FixtureHome {
public:
    FixtureHome() { QVERIFY(m_dir.isValid()); }

    QString home() const { return m_dir.path(); }
    QString dataDir() const { return m_dir.path() + QStringLiteral("/.local/share/vantrel"); }
    QString path(const QString &relative) const { return QDir::cleanPath(dataDir() + u'/' + relative); }
    std::string nativePath(const QString &relative) const { return QFile::encodeName(path(relative)).toStdString(); }

    // Writes bytes to a file below the data directory, making its folders.
    void write(const QString &relative, const QByteArray &bytes) const
    {
        const QString p = path(relative);
        QVERIFY(QDir().mkpath(QFileInfo(p).path()));
        QFile f(p);
        QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(p));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    void mkdir(const QString &relative) const { QVERIFY(QDir().mkpath(path(relative))); }

    void symlink(const QString &target, const QString &relative) const
    {
        const QString p = path(relative);
        QVERIFY(QDir().mkpath(QFileInfo(p).path()));
        QVERIFY2(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(p).constData()) == 0, qPrintable(p));
    }

    void fifo(const QString &relative) const
    {
        const QString p = path(relative);
        QVERIFY(QDir().mkpath(QFileInfo(p).path()));
        QVERIFY(::mkfifo(QFile::encodeName(p).constData(), 0644) == 0);
    }

    // A listening Unix socket, left in place as a directory entry.
    void socket(const QString &relative) const
    {
        const QByteArray p = QFile::encodeName(path(relative));
        QVERIFY(QDir().mkpath(QFileInfo(path(relative)).path()));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        QVERIFY(std::size_t(p.size()) < sizeof addr.sun_path);
        std::memcpy(addr.sun_path, p.constData(), std::size_t(p.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
        ::close(fd);
    }

    // Runs the real sqlite3 on a database below the data directory, the
    // statements on its standard input. posix_spawn rather than QProcess:
    // ThreadSanitizer takes QProcess's vfork for a fork of a threaded process
    // and then refuses every later thread of the test.
    void sql(const QString &relative, const QByteArray &statements) const
    {
        QVERIFY(QDir().mkpath(QFileInfo(path(relative)).path()));
        QTemporaryFile input;
        QVERIFY(input.open());
        QCOMPARE(input.write(statements), statements.size());
        QVERIFY(input.flush());
        const QByteArray inputPath = QFile::encodeName(input.fileName());
        QByteArray db = QFile::encodeName(path(relative));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, inputPath.constData(), O_RDONLY, 0);
        char program[] = "/usr/bin/sqlite3", init[] = "-init", none[] = "/dev/null", bail[] = "-bail";
        char *argv[] = {program, init, none, bail, db.data(), nullptr};
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        QCOMPARE(error, 0);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // The agent's session table, as the agent creates it.
    static QByteArray sessionTable() { return QByteArray(kAgentSessionTable); }

private:
    QTemporaryDir m_dir;
};

// Instants compared to the millisecond.
inline bool sameMillisecond(Instant a, Instant b)
{
    return std::llround(a * 1000) == std::llround(b * 1000);
}
