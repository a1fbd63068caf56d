/*
 * Converts the system clock's reading to a double, keeping fractions of a second.
 */
#include "WallClock.h"

#include <chrono>

Instant wallClock()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
