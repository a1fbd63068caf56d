/*
 * Sorts a usage into a state and maps that state to a palette colour, a gradient or a name; the
 * countdown text is built apart from the state. color() is the base lookup: gradient() passes its
 * role on, while resolvedColor() replaces a role with the view's own colour. The results depend on
 * the arguments and fixed constants alone.
 */
#include "UsageState.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr StateColor fixedColor(double r, double g, double b) { return {StateColor::Role::fixed, r, g, b, 1.0}; }
constexpr StateColor kHealthy = fixedColor(0.2, 0.78, 0.35);
constexpr StateColor kWarning = fixedColor(1.0, 0.62, 0.04);
constexpr StateColor kCritical = fixedColor(0.95, 0.23, 0.23);
constexpr StateColor kNeutral = {StateColor::Role::neutral, 160 / 255.0, 160 / 255.0, 164 / 255.0, 1.0};
constexpr StateColor kAccent = {StateColor::Role::accent, 0.0, 122 / 255.0, 1.0, 1.0};
} // namespace

RoleColors RoleColors::defaults()
{
    return {kNeutral, kAccent};
}

StateColor color(UsageState state)
{
    switch (state) {
    case UsageState::idle: return kNeutral;
    case UsageState::healthy: return kHealthy;
    case UsageState::warning: return kWarning;
    case UsageState::critical: return kCritical;
    case UsageState::resetting: return kAccent;
    }
    // Reached only when state holds a value outside the enumerators.
    return kNeutral;
}

StateColor resolvedColor(UsageState state, const RoleColors &roles)
{
    const StateColor c = color(state);
    StateColor drawn = c;
    switch (c.role) {
    case StateColor::Role::fixed: return c;
    case StateColor::Role::neutral: drawn = roles.neutral; break;
    case StateColor::Role::accent: drawn = roles.accent; break;
    }
    // The colours in roles may carry a role themselves, as the defaults do; clearing it gives the
    // caller a colour to draw as it is.
    drawn.role = StateColor::Role::fixed;
    return drawn;
}

StateGradient gradient(UsageState state)
{
    return {color(state), 0.75, 1.0};
}

UsageState usageState(const AppUsage &usage)
{
    // Without a limit percentUsed is not read; activity alone decides.
    if (!usage.hasLimit)
        return usage.isActive ? UsageState::healthy : UsageState::idle;
    if (!usage.isActive)
        return UsageState::idle;
    const double p = usage.percentUsed;
    // Each bound belongs to the higher state: 0.7 is already warning, 0.9 already critical.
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
    // Converting a double beyond the 64-bit range is undefined, hence the clamp; NaN and
    // infinities become 0 and read "<1m".
    const qint64 s = std::isfinite(c) ? qint64(std::trunc(std::clamp(c, -9.0e15, 9.0e15))) : 0;
    // Leftover seconds are dropped and hours never roll into days: 11159 gives "3h 5m", 90000
    // gives "25h 0m".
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
