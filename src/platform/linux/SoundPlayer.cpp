/*
 * Picks the event sound player at compile time; callers must handle null.
 */
#include "SoundPlayer.h"

#if METERLARK_WITH_CANBERRA
#include "CanberraSoundPlayer.h"
#endif

std::unique_ptr<SoundPlayer> createEventSoundPlayer()
{
#if METERLARK_WITH_CANBERRA
    return std::make_unique<CanberraSoundPlayer>();
#else
    return nullptr;
#endif
}
