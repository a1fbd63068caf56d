#pragma once

#include <QObject>

#include <initializer_list>
#include <vector>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (or the signals given) into an orderly QCoreApplication::quit(), so that
// aboutToQuit runs (engine stopped, subscriptions cancelled) as it does for
// the Quit row. The handler only writes a byte to a pipe; the quit happens on
// the main thread when the notifier sees it. One instance per process; the
// signals' default handling comes back when it goes.
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject *parent = nullptr);
    // The same for the given signals (the status bar mode adds SIGPIPE).
    explicit QuitOnSignal(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~QuitOnSignal() override;

private:
    QSocketNotifier *m_notifier = nullptr;
    std::vector<int> m_signals;
};
