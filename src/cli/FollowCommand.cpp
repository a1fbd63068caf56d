#include "FollowCommand.h"

#include "CliSupport.h"
#include "QuitOnSignal.h"
#include "UserData.h"

#include <InotifyFileWatcher.h>
#include <SettingsSource.h>
#include <UsageEngine.h>
#include <VantrelDataSource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FollowCommand {
namespace {

bool readerGone(int fd)
{
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

// Writes the lines and remembers the last one, so that only a different line
// is written; keeps the last usage and when it came, so that the countdown
// can be shown a minute later without reading anything again.
class Follower : public QObject {
public:
    Follower(StatusFormat format, std::shared_ptr<VantrelDataSource> source, const SettingsSource &budget)
        : m_format(format)
        , m_source(std::move(source))
        , m_budget(budget)
    {
        m_minuteTimer.setSingleShot(true);
        connect(&m_minuteTimer, &QTimer::timeout, this, [this] { showAged(); });
    }

    int status() const { return m_status; }

    void show(const AppUsage &usage)
    {
        m_usage = usage;
        m_since.start();
        showAged();
    }

private:
    // The last usage with its countdown run down by the time since it came.
    void showAged()
    {
        AppUsage aged = m_usage;
        const double elapsed = double(m_since.elapsed()) / 1000.0;
        if (std::isfinite(aged.resetCountdown))
            aged.resetCountdown = std::max(0.0, aged.resetCountdown - elapsed);
        write(renderStatus(m_format, StatusSnapshot{aged, m_budget.dailyBudgetUSD(), statusSourceName(m_source->status())}));
        armMinuteTimer(aged.resetCountdown);
    }

    // Wakes when the countdown's shown minute turns: "3h 5m" becomes
    // "3h 4m" once the seconds pass a multiple of 60. Nothing to wait for at
    // zero: the engine's next refresh starts the new day.
    void armMinuteTimer(double countdown)
    {
        if (!std::isfinite(countdown) || countdown <= 0) {
            m_minuteTimer.stop();
            return;
        }
        const double intoMinute = std::fmod(countdown, 60.0);
        const double wait = (intoMinute > 0 ? intoMinute : 60.0) + 0.05;
        m_minuteTimer.start(int(std::ceil(wait * 1000.0)));
    }

    void write(const std::string &line)
    {
        if (line == m_lastLine || m_status >= 0)
            return;
        std::size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
            if (n > 0) {
                done += std::size_t(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A non-blocking descriptor handed down by the bar: wait
                // until the bar has read.
                pollfd p{STDOUT_FILENO, POLLOUT, 0};
                ::poll(&p, 1, -1);
                continue;
            } else {
                // The bar went away: the end it asked for, not a failure.
                if (errno == EPIPE) {
                    m_status = 0;
                } else {
                    CliSupport::writeDiagnostic("meterlark: could not write the output");
                    m_status = 1;
                }
                QCoreApplication::exit(m_status);
                return;
            }
        }
        m_lastLine = line;
    }

    const StatusFormat m_format;
    const std::shared_ptr<VantrelDataSource> m_source;
    const SettingsSource &m_budget;
    AppUsage m_usage;
    QElapsedTimer m_since;
    QTimer m_minuteTimer;
    std::string m_lastLine;
    int m_status = -1;  // set once writing has ended the run
};

} // namespace

int run(int argc, char *argv[], StatusFormat format, std::optional<double> budgetUSD)
{
    QCoreApplication app(argc, argv);
    // A write to a closed pipe then fails with EPIPE (and the signal itself,
    // sent by anyone, ends the run like SIGTERM).
    QuitOnSignal quitOnSignal({SIGTERM, SIGINT, SIGPIPE});

    // A pipe's writing end reports an error as soon as its reader closes;
    // the read notifier sees it (a pipe is never readable from this end).
    // Terminals and files are left alone: a terminal is readable when typed at.
    std::unique_ptr<QSocketNotifier> readerWatch;
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode)) {
        readerWatch = std::make_unique<QSocketNotifier>(STDOUT_FILENO, QSocketNotifier::Read);
        QObject::connect(readerWatch.get(), &QSocketNotifier::activated, &app, [&readerWatch] {
            readerWatch->setEnabled(false);
            if (readerGone(STDOUT_FILENO))
                QCoreApplication::quit();
        });
    }

    const std::shared_ptr<VantrelDataSource> source = UserData::dataSource(std::nullopt);
    // One watcher, and so one kernel instance, for the data and the settings
    // file; it goes with the engine, after the budget that uses it.
    auto watcher = std::make_unique<InotifyFileWatcher>();
    FileWatcher &files = *watcher;
    UsageEngine engine(source, std::move(watcher), UserData::dataDirectory());
    const std::unique_ptr<SettingsSource> budget = UserData::budget(budgetUSD, &files);

    Follower follower(format, source, *budget);
    engine.setSettings(budget.get());
    QObject::connect(&engine, &UsageEngine::usageChanged, &follower, &Follower::show);
    engine.start();

    const int status = app.exec();
    engine.stop();
    engine.setSettings(nullptr);
    return follower.status() > 0 ? follower.status() : status;
}

} // namespace FollowCommand
