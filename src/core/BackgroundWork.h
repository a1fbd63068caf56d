#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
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
// destroyed. From there it is handed to `done` as a queued call of
// `receiver` (an object of the main thread), never inside the call that
// started the job; once the receiver is gone, a job it started finishes
// unseen and may keep only what it captured.
//
// At exit the pool is given two seconds to finish what runs; a job still
// running then (a read or a sound device that hangs) is left to the end of
// the process.
//
// ThreadSanitizer cannot see the locks inside the (uninstrumented) Qt
// libraries through which a job and its continuation are handed to a pool
// thread, so a sanitizer build says what they do: everything the caller did
// before starting a job happens before the job runs (HandOver), and the task
// object that Qt makes for it belongs to the job from the start. The job
// itself waits on the heap, so that nothing of it is moved on the pool
// thread before the job has taken it over. The result
// comes back under the future's own mutex, which the sanitizer sees; the
// continuation's own hand-over is named in tests/tsan.supp.
namespace BackgroundWork {

QThreadPool *pool();
// The main thread's object that every result passes through; made with the
// pool, on the main thread.
QObject *handBack();
// Lowers the calling thread's priority to nice 10 (Linux keeps nice per
// thread); every job calls it first.
void lowerThisThreadPriority();

// Around the start of a job: the caller's release, the job's acquire, and
// the task object made in between left out of the caller's record. Empty
// outside ThreadSanitizer builds.
class HandOver {
public:
    HandOver();
    ~HandOver();
    HandOver(const HandOver &) = delete;
    HandOver &operator=(const HandOver &) = delete;
    // Called first by the job, on its pool thread.
    static void received();
};

// Runs work on the pool; nothing comes back.
template <typename Work>
void post(Work &&work)
{
    auto job = std::make_unique<std::decay_t<Work>>(std::forward<Work>(work));
    const HandOver handOver;
    // Nobody waits for it: the future is let go at once.
    static_cast<void>(QtConcurrent::run(pool(), [job = std::move(job)] {
        HandOver::received();
        lowerThisThreadPriority();
        (*job)();
    }));
}

// Runs work on the pool and calls done(result) on the main thread while
// receiver exists. Call from the main thread.
template <typename Work, typename Done>
void run(QObject *receiver, Work &&work, Done &&done)
{
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    auto job = std::make_unique<std::decay_t<Work>>(std::forward<Work>(work));
    QFuture<Result> future;
    {
        const HandOver handOver;
        future = QtConcurrent::run(pool(), [job = std::move(job)]() -> Result {
            HandOver::received();
            lowerThisThreadPriority();
            return (*job)();
        });
    }
    // A job that ends before then() is attached is handed back inside that
    // call, on this thread: the one queued call more keeps `done` from ever
    // running inside run() (a caller may be in the middle of its own state).
    future.then(handBack(), [receiver = QPointer<QObject>(receiver), done = std::forward<Done>(done)](Result result) mutable {
        if (!receiver)
            return;
        QMetaObject::invokeMethod(
            receiver.data(),
            [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
            Qt::QueuedConnection);
    });
}

} // namespace BackgroundWork
