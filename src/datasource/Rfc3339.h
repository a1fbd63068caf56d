#pragma once

#include <VantrelEntry.h>

#include <optional>
#include <string_view>

// RFC 3339 internet date-times: "2025-03-01T09:15:00Z" or with a numeric
// offset "+02:00". Strict: upper-case T and Z, an offset with a colon, real
// calendar dates and times, a second of 60 is not accepted. Stateless and
// safe on any thread.
namespace Rfc3339 {

// Whole seconds only: a text with fractional seconds does not parse.
std::optional<Instant> parseWholeSeconds(std::string_view text);
// Fractional seconds required (1 to 9 digits; 09:15:00.250).
std::optional<Instant> parseFractional(std::string_view text);

} // namespace Rfc3339
