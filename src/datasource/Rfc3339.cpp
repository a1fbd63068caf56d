/*
 * Turns RFC 3339 timestamps into seconds since 1970-01-01 UTC, or nothing when the text departs
 * from the accepted form. The three public functions differ in whether a fraction of a second must
 * be absent, must be present or may be either, and they share one parser. It walks the text from
 * left to right with a single position that digits() and literal() advance, and it insists on
 * ending exactly at the end of the text. parseEither() also takes a memo, held by its caller, that
 * saves the date work when successive texts carry the same date.
 */
#include "Rfc3339.h"

#include <cstdint>
#include <cstring>

namespace Rfc3339 {

namespace {

enum class Fraction { forbidden, required, optional };

// Reads exactly n decimal digits at text[pos...]; advances pos.
bool digits(std::string_view text, std::size_t &pos, int n, int &out)
{
    // The length is checked once for all n digits. On failure neither pos nor out has changed.
    if (pos + std::size_t(n) > text.size())
        return false;
    int value = 0;
    for (int k = 0; k < n; ++k) {
        const char c = text[pos + std::size_t(k)];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += std::size_t(n);
    out = value;
    return true;
}

// Advances pos only on a match, so a caller can try one character and then look at the same place
// for another.
bool literal(std::string_view text, std::size_t &pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

constexpr bool isLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr int daysInMonth(int y, int m)
{
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar (the
// well-known days-from-civil arithmetic with 400-year eras).
constexpr std::int64_t daysFromCivil(int y, int m, int d)
{
    // January and February count as months of the year before, which puts the leap day at the end
    // of the shifted year.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first: January of year 0
    // becomes y = -1, which must land in era -1 with yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;                            // [0, 399]
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;  // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;    // [0, 146096]
    // For 2000-03-01, era is 5 and doe is 0, so the result is 5 * 146097 - 719468 = 11017, as
    // asserted below.
    return era * 146097 + doe - 719468;
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2000, 3, 1) == 11017);

constexpr std::size_t kDateLength = 10;  // YYYY-MM-DD

// The day number of the date at the start of text; false when it is no
// real calendar date.
bool dateAt(std::string_view text, std::size_t &pos, std::int64_t &days)
{
    int year, month, day;
    if (!digits(text, pos, 4, year) || !literal(text, pos, '-')
        || !digits(text, pos, 2, month) || !literal(text, pos, '-')
        || !digits(text, pos, 2, day))
        return false;
    // The month test must come first, because daysInMonth() indexes its table with the month less
    // one. The day limit depends on the year: 2023-02-29 fails and 2024-02-29 passes.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return false;
    days = daysFromCivil(year, month, day);
    return true;
}

std::optional<Instant> parse(std::string_view text, Fraction fraction, DateMemo *memo = nullptr)
{
    std::size_t pos = 0;
    std::int64_t days = 0;
    // A memo holds only dates that passed dateAt(), so ten equal bytes need no second check. The
    // length test keeps memcmp within the text.
    if (memo && memo->known && text.size() >= kDateLength && std::memcmp(text.data(), memo->date, kDateLength) == 0) {
        days = memo->days;
        pos = kDateLength;
    } else {
        if (!dateAt(text, pos, days))
            return std::nullopt;
        if (memo) {
            // dateAt() has consumed exactly ten characters here, so the copy stays within text.
            // The date is remembered even if the time after it turns out to be malformed.
            std::memcpy(memo->date, text.data(), kDateLength);
            memo->days = days;
            memo->known = true;
        }
    }
    int hour, minute, second;
    if (!literal(text, pos, 'T')
        || !digits(text, pos, 2, hour) || !literal(text, pos, ':')
        || !digits(text, pos, 2, minute) || !literal(text, pos, ':')
        || !digits(text, pos, 2, second))
        return std::nullopt;
    // A leap second, written as second 60, is refused.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    double fractionSeconds = 0;
    const bool hasFraction = pos < text.size() && text[pos] == '.';
    // Unless the fraction is optional, its presence must agree with what the caller demanded;
    // either mismatch rejects the text.
    if (fraction != Fraction::optional && hasFraction != (fraction == Fraction::required))
        return std::nullopt;
    if (hasFraction) {
        ++pos;
        std::int64_t numerator = 0;
        std::int64_t denominator = 1;
        int count = 0;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++count) {
            if (count == 9)
                return std::nullopt;  // nanoseconds at most
            numerator = numerator * 10 + (text[pos] - '0');
            denominator *= 10;
        }
        if (count == 0)
            return std::nullopt;
        // A fraction of .250 gives 250 / 1000 = 0.25. With nine digits at most, both integers are
        // exact as doubles and only the division can round.
        fractionSeconds = double(numerator) / double(denominator);
    }

    int offsetSeconds = 0;
    if (literal(text, pos, 'Z')) {
        offsetSeconds = 0;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos++] == '-' ? -1 : 1;
        int offsetHours, offsetMinutes;
        if (!digits(text, pos, 2, offsetHours) || !literal(text, pos, ':')
            || !digits(text, pos, 2, offsetMinutes))
            return std::nullopt;
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    const std::int64_t local = days * 86400
        + hour * 3600 + minute * 60 + second;
    // The offset is how far local time runs ahead of UTC, so it is subtracted:
    // 1970-01-01T02:00:00+02:00 gives 7200 - 7200 = 0. The fraction is added last and always moves
    // the time forward, also before 1970.
    return double(local - offsetSeconds) + fractionSeconds;
}

} // namespace

std::optional<Instant> parseWholeSeconds(std::string_view text)
{
    return parse(text, Fraction::forbidden);
}

std::optional<Instant> parseFractional(std::string_view text)
{
    return parse(text, Fraction::required);
}

std::optional<Instant> parseEither(std::string_view text, DateMemo &memo)
{
    return parse(text, Fraction::optional, &memo);
}

} // namespace Rfc3339
