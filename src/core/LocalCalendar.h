#pragma once

#include <VantrelEntry.h>

#include <QDate>

// The user's calendar in the C library's local time zone (TZ is honoured,
// POSIX rules included).
namespace LocalCalendar {

// The first moment of the local calendar day that contains t: local midnight,
// or the first valid moment of that day where a clock change skips midnight.
Instant startOfDay(Instant t);

// The local calendar date that contains t; invalid for a t the C library
// cannot place.
QDate dateOf(Instant t);

} // namespace LocalCalendar
