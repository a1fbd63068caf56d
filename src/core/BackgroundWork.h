#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <type_traits>
#include <utility>

// The one way work leaves the main thread: the engine's refresh, the History
// window's own query and the notification sound all run here.
//
// Work runs with QtConcurrent::run on the program's background pool, whose
// threads run at low priority (nice 10) and end after 30 idle seconds (Qt's
// default), so that an idle program holds none: the status bar mode idles on
// its main thread alone between the minute's refreshes. The pool runs up to
// three jobs side by side (a refresh, a History query and a sound, say); a
// caller that wants its jobs one at a time waits for one to hand back before
// it posts the next.
//
// A result comes back with QFuture::then to the main thread, to an object of
// this module's that lives as long as the pool: the continuation's context
// never goes while a job runs, so no job ever posts to an object being
// destroyed. There the result is given to `done` only if `receiver` (an
// object of the main thread) still exists; once the receiver is gone, a job
// it started finishes unseen and may keep only what it captured.
//
// At exit the pool is given two seconds to finish what runs; a job still
// running then (a sound device that hangs) is left to the end of the process.
namespace BackgroundWork {

QThreadPool *pool();
// The main thread's object that every result passes through; made with the
// pool, on the main thread.
QObject *handBack();
// Lowers the calling thread's priority to nice 10 (Linux keeps nice per
// thread); every job calls it first.
void lowerThisThreadPriority();

// Runs work on the pool; nothing comes back.
template <typename Work>
void post(Work &&work)
{
    QtConcurrent::run(pool(), [work = std::forward<Work>(work)]() mutable {
        lowerThisThreadPriority();
        work();
    });
}

// Runs work on the pool and calls done(result) on the main thread while
// receiver exists. Call from the main thread.
template <typename Work, typename Done>
void run(QObject *receiver, Work &&work, Done &&done)
{
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    QtConcurrent::run(pool(), [work = std::forward<Work>(work)]() mutable -> Result {
        lowerThisThreadPriority();
        return work();
    }).then(handBack(), [receiver = QPointer<QObject>(receiver), done = std::forward<Done>(done)](Result result) mutable {
        if (receiver)
            done(std::move(result));
    });
}

} // namespace BackgroundWork
