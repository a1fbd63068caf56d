#include "BackgroundWork.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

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
        pool->setObjectName(QStringLiteral("meterlark-background"));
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

void lowerThisThreadPriority()
{
    const id_t tid = id_t(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && current < 10)
        ::setpriority(PRIO_PROCESS, tid, 10);
}

} // namespace BackgroundWork
