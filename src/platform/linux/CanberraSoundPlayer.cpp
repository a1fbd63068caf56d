#include "CanberraSoundPlayer.h"

#include <BackgroundWork.h>

#include <QLoggingCategory>

#include <mutex>

#include <canberra.h>

Q_LOGGING_CATEGORY(lcSound, "meterlark.sound", QtWarningMsg)

// Owns the libcanberra context; one play at a time, on whichever pool thread
// runs it (a context is not bound to the thread that made it).
class CanberraSoundPlayer::Context {
public:
    ~Context()
    {
        if (m_context)
            ca_context_destroy(m_context);
    }

    void play(const QByteArray &eventId)
    {
        std::lock_guard lock(m_mutex);
        if (!m_context && !open())
            return;
        const int rc = ca_context_play(m_context, 0, CA_PROP_EVENT_ID, eventId.constData(),
                                       CA_PROP_EVENT_DESCRIPTION, "Meterlark notification", nullptr);
        if (rc != CA_SUCCESS)
            qCDebug(lcSound) << "cannot play" << eventId << ca_strerror(rc);
    }

private:
    // A context that cannot be opened (no audio device) is dropped and tried
    // again at the next play.
    bool open()
    {
        if (ca_context_create(&m_context) != CA_SUCCESS) {
            m_context = nullptr;
            return false;
        }
        ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Meterlark",
                                CA_PROP_APPLICATION_ID, METERLARK_APP_ID, nullptr);
        const int rc = ca_context_open(m_context);
        if (rc != CA_SUCCESS) {
            qCDebug(lcSound) << "no sound output:" << ca_strerror(rc);
            ca_context_destroy(m_context);
            m_context = nullptr;
            return false;
        }
        return true;
    }

    std::mutex m_mutex;
    ca_context *m_context = nullptr;  // guarded by m_mutex
};

CanberraSoundPlayer::CanberraSoundPlayer() : m_context(std::make_shared<Context>()) {}

CanberraSoundPlayer::~CanberraSoundPlayer() = default;

void CanberraSoundPlayer::play(const QString &eventId)
{
    BackgroundWork::post([context = m_context, id = eventId.toUtf8()] { context->play(id); });
}
