#pragma once

#include <chrono>
#include <functional>

// Wall time of one call of work, in milliseconds, on the monotonic clock.
inline double millis(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
