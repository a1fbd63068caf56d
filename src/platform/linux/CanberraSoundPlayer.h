#pragma once

#include "SoundPlayer.h"

#include <memory>

// Plays sound-theme events with libcanberra on the program's background pool
// (BackgroundWork): opening the audio device and decoding the sound file may
// block, the caller never does. The libcanberra context is made on the first
// play and used by one play at a time; it goes with the last play that holds
// it, so destroying the player never waits for a sound.
class CanberraSoundPlayer : public SoundPlayer {
public:
    CanberraSoundPlayer();
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer &) = delete;
    CanberraSoundPlayer &operator=(const CanberraSoundPlayer &) = delete;

    void play(const QString &eventId) override;

private:
    class Context;
    const std::shared_ptr<Context> m_context;
};
