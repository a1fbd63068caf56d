#include "UsageState.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr StateColor fixedColor(double r, double g, double b) { return {StateColor::Role::fixed, r, g, b, 1.0}; }
constexpr StateColor kHealthy = fixedColor(0.2, 0.78, 0.35);
constexpr StateColor kWarning = fixedColor(1.0, 0.62, 0.04);
constexpr StateColor kCritical = fixedColor(0.95, 0.23, 0.23);
} // namespace

StateColor statusBarColor(UsageState state)
{
    switch (state) {
    case UsageState::idle: return {StateColor::Role::secondaryLabel};
    case UsageState::healthy: return kHealthy;
    case UsageState::warning: return kWarning;
    case UsageState::critical: return kCritical;
    case UsageState::resetting: return {StateColor::Role::systemBlue};
    }
    return {StateColor::Role::secondaryLabel};
}

StateColor color(UsageState state)
{
    switch (state) {
    case UsageState::idle: return {StateColor::Role::standardGray};
    case UsageState::healthy: return kHealthy;
    case UsageState::warning: return kWarning;
    case UsageState::critical: return kCritical;
    case UsageState::resetting: return {StateColor::Role::standardBlue};
    }
    return {StateColor::Role::standardGray};
}

StateGradient gradient(UsageState state)
{
    return {color(state), 0.75, 1.0};
}

UsageState usageState(const AppUsage &usage)
{
    if (!usage.hasLimit)
        return usage.isActive ? UsageState::healthy : UsageState::idle;
    if (!usage.isActive)
        return UsageState::idle;
    const double p = usage.percentUsed;
    if (p < 0.7)
        return UsageState::healthy;
    if (p < 0.9)
        return UsageState::warning;
    return UsageState::critical;  // also NaN, which compares as neither
}

QString resetCountdownText(const AppUsage &usage)
{
    // Truncate toward zero; the calculator keeps the countdown finite and
    // non-negative, but a hand-built usage may not be.
    const double c = usage.resetCountdown;
    const qint64 s = std::isfinite(c) ? qint64(std::trunc(std::clamp(c, -9.0e15, 9.0e15))) : 0;
    if (s >= 3600)
        return QStringLiteral("%1h %2m").arg(s / 3600).arg((s % 3600) / 60);
    if (s >= 60)
        return QStringLiteral("%1m").arg(s / 60);
    return QStringLiteral("<1m");
}

QString usageStateName(UsageState state)
{
    switch (state) {
    case UsageState::idle: return QStringLiteral("idle");
    case UsageState::healthy: return QStringLiteral("healthy");
    case UsageState::warning: return QStringLiteral("warning");
    case UsageState::critical: return QStringLiteral("critical");
    case UsageState::resetting: return QStringLiteral("resetting");
    }
    return {};
}
