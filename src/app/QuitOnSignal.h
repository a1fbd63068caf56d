#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into an orderly QCoreApplication::quit(), so that
// aboutToQuit runs (engine stopped, subscriptions cancelled) as it does for
// the Quit row. The handler only writes a byte to a pipe; the quit happens on
// the main thread when the notifier sees it. One instance per process.
class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject *parent = nullptr);
    ~QuitOnSignal() override;

private:
    QSocketNotifier *m_notifier = nullptr;
};
