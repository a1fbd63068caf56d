#include "LocalCalendar.h"

#include <cmath>
#include <ctime>
#include <mutex>

namespace LocalCalendar {
namespace {

struct Day {
    int year, month, day;
    bool operator==(const Day &) const = default;
};

bool localDay(std::time_t t, Day &out, std::tm *full = nullptr)
{
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return false;
    out = {tm.tm_year, tm.tm_mon, tm.tm_mday};
    if (full)
        *full = tm;
    return true;
}

// localtime_r need not read TZ itself.
void readTimeZoneOnce()
{
    static std::once_flag tzOnce;
    std::call_once(tzOnce, [] { tzset(); });
}

} // namespace

Instant startOfDay(Instant t)
{
    readTimeZoneOnce();

    if (!std::isfinite(t))
        return t;
    const std::time_t whole = std::time_t(std::floor(t));
    Day day{};
    std::tm tm{};
    if (!localDay(whole, day, &tm))
        return std::floor(t);

    // Local midnight, if no clock change lies between it and t. Only
    // localtime_r is used: mktime re-reads TZ on every call, under a C library
    // lock that ThreadSanitizer cannot see, so concurrent refreshes would be
    // reported as racing.
    const std::time_t midnight = whole - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    Day check{};
    std::tm back{};
    if (localDay(midnight, check, &back) && check == day && back.tm_hour == 0 && back.tm_min == 0 && back.tm_sec == 0) {
        // Where clocks fall back across midnight, 00:00 occurs twice: the
        // day begins at the earlier one.
        std::time_t first = midnight;
        for (std::time_t earlier = midnight - 3600; earlier >= whole - 30 * 3600; earlier -= 3600) {
            Day d{};
            std::tm e{};
            if (!localDay(earlier, d, &e) || !(d == day) || e.tm_hour || e.tm_min || e.tm_sec)
                break;
            first = earlier;
        }
        return Instant(first);
    }

    // A clock change lies between midnight and t, or midnight does not exist
    // on this day: find the first second whose local date is this day. The
    // date only moves forward across such changes, so a binary search over
    // the preceding 30 hours finds it.
    std::time_t lo = whole - 30 * 3600;  // before the day
    std::time_t hi = whole;              // inside the day
    while (hi - lo > 1) {
        const std::time_t mid = lo + (hi - lo) / 2;
        Day d{};
        if (localDay(mid, d) && d == day)
            hi = mid;
        else
            lo = mid;
    }
    return Instant(hi);
}

QDate dateOf(Instant t)
{
    readTimeZoneOnce();
    if (!std::isfinite(t))
        return {};
    Day day{};
    if (!localDay(std::time_t(std::floor(t)), day))
        return {};
    return QDate(day.year + 1900, day.month + 1, day.day);
}

} // namespace LocalCalendar
