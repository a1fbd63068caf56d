// meterlark --follow as a status bar runs it: the built program on a
// generated home, its standard output a pipe read line by line.

#include "../datasource/FixtureHome.h"

#include <SettingsFile.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray record(qint64 inputTokens)
{
    const QByteArray now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
    return R"({"provider":"anthropic","model":"claude-sonnet-4-6","input_tokens":)" + QByteArray::number(inputTokens)
        + R"(,"output_tokens":0,"timestamp":")" + now + "\"}\n";
}

void append(const FixtureHome &fx, const QByteArray &line)
{
    QFile f(fx.path(QStringLiteral("log/vantrel.jsonl")));
    QVERIFY(f.open(QIODevice::Append));
    QCOMPARE(f.write(line), line.size());
}

// The program with its standard output on a pipe of ours (so that the test
// can close the reading end) and its standard error kept by QProcess.
class Follow {
public:
    // environment: NAME=value assignments added to the test's own.
    Follow(const QString &home, const QStringList &args, const QStringList &environment = {})
    {
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        m_readFd = fds[0];
        ::fcntl(m_readFd, F_SETFL, O_NONBLOCK);
        const int writeFd = fds[1];
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(QString::fromLatin1(name));
        for (const QString &assignment : environment)
            env.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
        process.setProcessEnvironment(env);
        process.setChildProcessModifier([writeFd] { ::dup2(writeFd, STDOUT_FILENO); });
        process.start(QStringLiteral(METERLARK_BINARY), QStringList{QStringLiteral("--follow")} + args);
        ::close(writeFd);
        QVERIFY(process.waitForStarted());
        m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { read(); });
    }
    ~Follow()
    {
        m_notifier.reset();
        closeReadingEnd();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // The complete lines so far.
    QList<QByteArray> lines()
    {
        read();
        QList<QByteArray> all = m_buffer.split('\n');
        all.removeLast();  // the unfinished rest
        return all;
    }

    void closeReadingEnd()
    {
        m_notifier.reset();
        if (m_readFd >= 0)
            ::close(m_readFd);
        m_readFd = -1;
    }

    QSocketNotifier *notifier() const { return m_notifier.get(); }

    // User plus system CPU time of the process, in clock ticks.
    qint64 cpuTicks() const
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // Fields after the command name, which ends at the last ')': state is
        // field 3, utime 14 and stime 15.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
    }

    QProcess process;

private:
    void read()
    {
        char chunk[4096];
        ssize_t n;
        while (m_readFd >= 0 && (n = ::read(m_readFd, chunk, sizeof chunk)) > 0)
            m_buffer.append(chunk, n);
    }

    int m_readFd = -1;
    QByteArray m_buffer;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

QByteArray i3blocks(const char *title, const char *percent, const char *colour)
{
    return QByteArray(R"({"full_text":")") + title + R"(","short_text":")" + percent + R"(","color":")" + colour + "\"}";
}

} // namespace

class TestFollow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A line at start, one after each change (a record, the stored budget),
    // nothing and almost no CPU while nothing changes, and a quiet end on
    // SIGTERM.
    void linesFollowTheData()
    {
        FixtureHome fx;
        fx.write(QStringLiteral("log/vantrel.jsonl"), record(1000000));  // 3 USD of 20: 15 %
        Follow follow(fx.home(), {QStringLiteral("--format"), QStringLiteral("i3blocks")});
        QTRY_COMPARE_WITH_TIMEOUT(follow.lines().size(), 1, 10000);
        QCOMPARE(follow.lines().at(0), i3blocks("Vantrel 15%", "15%", "#33c759"));

        append(fx, record(1000000));
        // The path takes about 1.5 s (the watcher's coalescing, then the
        // debounce); its timing is the benchmarks' to judge, not a limit here.
        QTRY_COMPARE_WITH_TIMEOUT(follow.lines().size(), 2, 10000);
        QCOMPARE(follow.lines().at(1), i3blocks("Vantrel 30%", "30%", "#33c759"));

        // The stored budget, written as the Settings window writes it.
        QVERIFY(!SettingsFile::write(fx.home() + QStringLiteral("/.config/meterlark/settings.json"),
                                     QJsonObject{{QStringLiteral("dailyBudgetUSD"), 10.0}}));
        QTRY_COMPARE_WITH_TIMEOUT(follow.lines().size(), 3, 20000);
        QCOMPARE(follow.lines().at(2), i3blocks("Vantrel 60%", "60%", "#33c759"));

        // Idle: no line, next to no CPU time.
        const qint64 ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        const qint64 before = follow.cpuTicks();
        QVERIFY(before >= 0);
        QSignalSpy output(follow.notifier(), &QSocketNotifier::activated);
        QVERIFY(!output.wait(5000));
        const qint64 idleMs = (follow.cpuTicks() - before) * 1000 / ticksPerSecond;
        QVERIFY2(idleMs < 20, qPrintable(QStringLiteral("%1 ms of CPU in 5 idle seconds").arg(idleMs)));
        QCOMPARE(follow.lines().size(), 3);

        follow.process.terminate();
        QTRY_COMPARE_WITH_TIMEOUT(follow.process.state(), QProcess::NotRunning, 5000);
        QCOMPARE(follow.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(follow.process.exitCode(), 0);
        QCOMPARE(follow.process.readAllStandardError(), QByteArray());
    }

    // With nothing else changing, a line comes when the minute shown in the
    // reset countdown turns, and only the countdown differs. The countdown
    // runs to local midnight, so its minute turns when the local clock's
    // seconds pass 0: a time zone whose offset has seconds puts that turn a
    // few seconds after the start.
    void countdownMinuteTurns()
    {
        constexpr int kTurnAfter = 12;  // seconds from now
        FixtureHome fx;  // no data: the idle line, which has no pace either
        QElapsedTimer started;
        started.start();
        const int utcSecond = QDateTime::currentDateTimeUtc().time().second();
        // Local seconds = UTC seconds + east: 60 - kTurnAfter now.
        const int east = ((60 - kTurnAfter - utcSecond) % 60 + 60) % 60;
        const QString tz = QStringLiteral("MLT-00:00:%1").arg(east, 2, 10, QLatin1Char('0'));
        Follow follow(fx.home(), {}, {QStringLiteral("TZ=") + tz});
        QTRY_COMPARE_WITH_TIMEOUT(follow.lines().size(), 1, 10000);
        QVERIFY2(started.elapsed() < (kTurnAfter - 1) * 1000, "the first line came too late to see the turn");

        QTRY_COMPARE_WITH_TIMEOUT(follow.lines().size(), 2, (kTurnAfter + 10) * 1000);
        QVERIFY2(started.elapsed() >= (kTurnAfter - 1) * 1000, "a second line before the minute turned");
        const QList<QByteArray> lines = follow.lines();
        static const QRegularExpression countdown(QStringLiteral(" · resets in (?:(\\d+)h )?(\\d+)m · "));
        const QRegularExpressionMatch before = countdown.match(QString::fromUtf8(lines.at(0)));
        const QRegularExpressionMatch after = countdown.match(QString::fromUtf8(lines.at(1)));
        QVERIFY2(before.hasMatch() && after.hasMatch(), lines.join('\n').constData());
        const auto minutes = [](const QRegularExpressionMatch &m) { return m.captured(1).toInt() * 60 + m.captured(2).toInt(); };
        QCOMPARE(minutes(after), minutes(before) - 1);
        QCOMPARE(QString::fromUtf8(lines.at(1)).remove(countdown), QString::fromUtf8(lines.at(0)).remove(countdown));
        QCOMPARE(follow.process.readAllStandardError(), QByteArray());
    }

    // Without usable data the bar still gets its line; when the bar goes away
    // (the reading end closes) the program ends quietly at once.
    void endsWhenTheReaderGoes_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::newRow("no data") << QByteArray();
        QTest::newRow("unreadable log") << QByteArray("\x7f\x00garbage{{{\n", 12);
    }
    void endsWhenTheReaderGoes()
    {
        QFETCH(QByteArray, log);
        FixtureHome fx;
        if (!log.isEmpty())
            fx.write(QStringLiteral("log/vantrel.jsonl"), log);
        Follow follow(fx.home(), {QStringLiteral("--format=i3blocks")});
        QTRY_COMPARE_WITH_TIMEOUT(follow.lines().size(), 1, 10000);
        QCOMPARE(follow.lines().at(0), i3blocks("Vantrel \u2014", "0%", "#a0a0a4"));

        follow.closeReadingEnd();
        QTRY_COMPARE_WITH_TIMEOUT(follow.process.state(), QProcess::NotRunning, 5000);
        QCOMPARE(follow.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(follow.process.exitCode(), 0);
        QCOMPARE(follow.process.readAllStandardError(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestFollow)
#include "tst_follow.moc"
