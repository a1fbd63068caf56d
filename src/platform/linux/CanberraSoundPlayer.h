#pragma once

#include "SoundPlayer.h"

class QThread;
class CanberraWorker;

// Plays sound-theme events with libcanberra on a thread of its own: opening
// the audio device and decoding the sound file may block, the caller never
// does. The thread and the libcanberra context are made on the first play.
class CanberraSoundPlayer : public SoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer &) = delete;
    CanberraSoundPlayer &operator=(const CanberraSoundPlayer &) = delete;

    void play(const QString &eventId) override;

private:
    QThread *m_thread = nullptr;
    CanberraWorker *m_worker = nullptr;  // lives on m_thread
};
