#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define METERLARK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define METERLARK_TSAN 1
#endif
#endif

#ifdef METERLARK_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

// Hands functions from any thread to the thread this object lives in, where
// they run in the order posted. Calls still pending when it is destroyed are
// dropped unrun. Unlike QMetaObject::invokeMethod, the hand-over is announced
// to ThreadSanitizer, which cannot see the locks inside the (uninstrumented)
// Qt libraries and would otherwise report the call's data as a race.
class QueuedCalls final : public QObject {
public:
    using QObject::QObject;

    // Safe from any thread while this object exists.
    void post(std::function<void()> call) { QCoreApplication::postEvent(this, new CallEvent(std::move(call))); }

protected:
    bool event(QEvent *e) override
    {
#ifdef METERLARK_TSAN
        // The event was built on the posting thread; acquire before reading
        // even its type. (An acquire on an address nobody released is a no-op.)
        __tsan_acquire(e);
#endif
        if (e->type() != callEventType())
            return QObject::event(e);
        auto *call = static_cast<CallEvent *>(e);
        call->received();
        if (call->call)
            call->call();
        return true;
    }

private:
    static QEvent::Type callEventType()
    {
        static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    struct CallEvent final : QEvent {
        explicit CallEvent(std::function<void()> f) : QEvent(callEventType()), call(std::move(f))
        {
#ifdef METERLARK_TSAN
            __tsan_release(this);
#endif
        }
        // Runs on the receiving thread, also for a call dropped unrun.
        ~CallEvent() override { received(); }
        void received()
        {
#ifdef METERLARK_TSAN
            __tsan_acquire(this);
#endif
        }
        std::function<void()> call;
    };
};
