/*
 * Carries signals into the event loop through a pipe, since quitting is not allowed inside a
 * signal handler. The descriptors are globals because a handler receives only the signal number;
 * -1 means that no pipe is open.
 */
#include "QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int)
{
    // The handler can interrupt code between a failed call and its look at errno, so the value is
    // put back.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);  // full pipe: a quit is pending anyway
    errno = saved;
}
} // namespace

QuitOnSignal::QuitOnSignal(QObject *parent)
    : QuitOnSignal({SIGTERM, SIGINT}, parent)
{
}

QuitOnSignal::QuitOnSignal(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent)
    , m_signals(signalNumbers)
{
    // Without a pipe the signals keep the handling they had, and the destructor finds -1 and does
    // nothing.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [] {
        char buffer[16];
        // Several signals may have left several bytes. The read end is non-blocking, so the loop
        // ends once the pipe is empty.
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed last, when the pipe the handler writes to already exists.
    for (const int signalNumber : m_signals)
        sigaction(signalNumber, &action, nullptr);
}

QuitOnSignal::~QuitOnSignal()
{
    if (g_pipe[0] < 0)
        return;
    // The reverse order of the constructor: handlers go first, then the notifier, then the
    // descriptors, so that neither handler nor notifier is left with a closed one.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : m_signals)
        sigaction(signalNumber, &action, nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
