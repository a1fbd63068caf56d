#include "BackgroundWork.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#define METERLARK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define METERLARK_TSAN 1
#endif
#endif

#ifdef METERLARK_TSAN
extern "C" {
void __tsan_acquire(void *addr);
void __tsan_release(void *addr);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

Q_LOGGING_CATEGORY(lcBackground, "meterlark.background", QtWarningMsg)

namespace BackgroundWork {
namespace {

// A sound, a History query and a refresh may overlap; more than that waits.
constexpr int kThreads = 3;
constexpr int kExitGraceMs = 2000;

struct Place {
    Place()
    {
        pool->setMaxThreadCount(kThreads);
        if (QCoreApplication *app = QCoreApplication::instance())
            handBack->moveToThread(app->thread());
    }
    ~Place()
    {
        // The results still posted go with the hand-back object, after the
        // pool has ended: none is posted to it once it is gone.
        if (!pool->waitForDone(kExitGraceMs)) {
            qCDebug(lcBackground) << "background work did not finish; left running";
            return;
        }
        delete pool;
        delete handBack;
    }

    QThreadPool *const pool = new QThreadPool;
    QObject *const handBack = new QObject;
};

Place &place()
{
    static Place p;
    return p;
}

} // namespace

QThreadPool *pool()
{
    return place().pool;
}

QObject *handBack()
{
    return place().handBack;
}

#ifdef METERLARK_TSAN
namespace {
char handOverPoint;  // the address the caller releases and the job acquires
}

HandOver::HandOver()
{
    __tsan_release(&handOverPoint);
    __tsan_ignore_thread_begin();
}

HandOver::~HandOver()
{
    __tsan_ignore_thread_end();
}

void HandOver::received()
{
    __tsan_acquire(&handOverPoint);
}
#else
HandOver::HandOver() = default;
HandOver::~HandOver() = default;
void HandOver::received() {}
#endif

void lowerThisThreadPriority()
{
    const id_t tid = id_t(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && current < 10)
        ::setpriority(PRIO_PROCESS, tid, 10);
}

} // namespace BackgroundWork
