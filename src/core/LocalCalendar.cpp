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

} // namespace

Instant startOfDay(Instant t)
{
    static std::once_flag tzOnce;
    std::call_once(tzOnce, [] { tzset(); });

    if (!std::isfinite(t))
        return t;
    const std::time_t whole = std::time_t(std::floor(t));
    Day day{};
    std::tm tm{};
    if (!localDay(whole, day, &tm))
        return std::floor(t);

    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&tm);
    Day check{};
    std::tm back{};
    if (midnight != std::time_t(-1) && midnight <= whole && localDay(midnight, check, &back) && check == day
        && back.tm_hour == 0 && back.tm_min == 0 && back.tm_sec == 0) {
        // Where clocks fall back across midnight, 00:00 occurs twice and
        // mktime may pick either: the day starts at the earlier one.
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

    // Midnight does not exist on this day: find the first second whose local
    // date is this day. The date only moves forward across such a gap, so a
    // binary search over the preceding 30 hours finds the transition.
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

} // namespace LocalCalendar
