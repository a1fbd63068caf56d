#pragma once

// The built program run as a user runs it, in a home and a time zone of the
// test's choosing, with no display and no session bus, so a one-shot command
// never reaches a desktop. METERLARK_BINARY is the program's path, set by the
// test's CMake target.

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>

struct ProgramRun {
    int exitCode = -1;  // -1: did not start or finish within two minutes; -2: crashed
    QByteArray out;
    QByteArray err;
};

inline ProgramRun runProgram(const QStringList &args, const QString &home, const QString &tz)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("TZ"), tz);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(METERLARK_BINARY), args);
    ProgramRun r;
    if (!p.waitForStarted() || !p.waitForFinished(120000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A POSIX zone in which it is now between 12:00 and 13:00, so that an hour
// ago is today and 13 hours ago yesterday.
inline QString middayZone()
{
    const int east = 12 - QDateTime::currentDateTimeUtc().time().hour();
    return QStringLiteral("MLK%1%2").arg(east > 0 ? QStringLiteral("-") : QStringLiteral("+")).arg(std::abs(east));
}
