#pragma once

#include <VantrelEntry.h>

#include <functional>

// The one source of "now" for usage figures. Everything that dates a read,
// a calculation or a history takes a Clock through its constructor, so that
// the wall clock is asked in one place and a caller can fix the moment.
using Clock = std::function<Instant()>;

// The wall-clock time, in seconds since the Unix epoch. Any thread.
Instant wallClock();
