#pragma once

#include <VantrelEntry.h>

#include <cstdint>
#include <optional>
#include <string_view>

// RFC 3339 internet date-times: "2025-03-01T09:15:00Z" or with a numeric
// offset "+02:00". Strict: YYYY-MM-DDTHH:MM:SS[.f](Z|+HH:MM|-HH:MM) and
// nothing else around it; upper-case T and Z, an offset with a colon
// (hours 00-23, minutes 00-59; "-00:00" counts as UTC), real calendar dates
// (years 0000-9999, proleptic Gregorian), hours 00-23, minutes and seconds
// 00-59 (a leap second 60 is not accepted). The result is the instant in
// seconds since the Unix epoch, fraction kept. Stateless and safe on any
// thread.
namespace Rfc3339 {

// Whole seconds only: a text with fractional seconds does not parse.
std::optional<Instant> parseWholeSeconds(std::string_view text);
// Fractional seconds required (1 to 9 digits; 09:15:00.250).
std::optional<Instant> parseFractional(std::string_view text);

// The last date a reader met and its day number: records of one day follow
// one another, and their date need not be worked out again. One per reader
// (not shared between threads).
struct DateMemo {
    char date[10] = {};
    std::int64_t days = 0;
    bool known = false;
};
// Fractional seconds or whole ones: parseFractional, else parseWholeSeconds,
// read in one pass, the date taken from memo when it is memo's.
std::optional<Instant> parseEither(std::string_view text, DateMemo &memo);

} // namespace Rfc3339
