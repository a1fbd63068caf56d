#include "CanberraSoundPlayer.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QThread>

#include <canberra.h>

Q_LOGGING_CATEGORY(lcSound, "meterlark.sound", QtWarningMsg)

// Owns the libcanberra context; used only on the player's thread.
class CanberraWorker : public QObject {
public:
    ~CanberraWorker() override
    {
        if (m_context)
            ca_context_destroy(m_context);
    }

    void play(const QByteArray &eventId)
    {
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

    ca_context *m_context = nullptr;
};

CanberraSoundPlayer::CanberraSoundPlayer() = default;

CanberraSoundPlayer::~CanberraSoundPlayer()
{
    if (!m_thread)
        return;
    m_thread->quit();
    // A sound device that hangs must not hang the program's exit: after a
    // grace period the thread and its context are left to the end of the
    // process instead of being destroyed under it.
    if (!m_thread->wait(QDeadlineTimer(2000))) {
        qCDebug(lcSound) << "sound thread did not finish; left running";
        return;
    }
    delete m_thread;
}

void CanberraSoundPlayer::play(const QString &eventId)
{
    if (!m_thread) {
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("meterlark-sound"));
        m_worker = new CanberraWorker;
        m_worker->moveToThread(m_thread);
        QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread->start(QThread::LowPriority);
    }
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, id = eventId.toUtf8()] { worker->play(id); },
                              Qt::QueuedConnection);
}
