#pragma once

#include <QString>

#include <memory>

// Plays an event sound of the freedesktop sound theme ("message-new-instant")
// for a notification whose server cannot. play returns at once and never
// blocks the calling thread; a sound that cannot be played is dropped
// silently.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString &eventId) = 0;
};

// The desktop's event sound player (libcanberra), or null when Meterlark was
// built without one.
std::unique_ptr<SoundPlayer> createEventSoundPlayer();
