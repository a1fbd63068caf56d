#pragma once

#include <AppUsage.h>

#include <QString>

#include <cstddef>
#include <functional>

// Traffic-light classification of an AppUsage.
enum class UsageState { idle, healthy, warning, critical, resetting };

// A colour of a state: sRGB components (0..1), and a role where a view may
// draw it in a colour of its own instead (the tray ring picks greys that hold
// on any panel). A colour with a role carries the components every other view
// draws it in.
struct StateColor {
    enum class Role { fixed, neutral, accent };
    Role role = Role::fixed;
    double red = 0, green = 0, blue = 0, alpha = 1;

    friend bool operator==(const StateColor &, const StateColor &) = default;
};

// A view's own colours for the two roles; defaults() are the components the
// roles carry (neutral #a0a0a4, accent #007aff).
struct RoleColors {
    StateColor neutral;
    StateColor accent;

    static RoleColors defaults();
};

// Linear gradient from the leading to the trailing edge.
struct StateGradient {
    StateColor color;            // both stops use this colour
    double leadingOpacity = 0.75;
    double trailingOpacity = 1.0;

    friend bool operator==(const StateGradient &, const StateGradient &) = default;
};

// The one palette: the ring, the views and the status bars.
StateColor color(UsageState state);
// The state's colour with its role, if any, drawn in `roles` (a fixed colour).
StateColor resolvedColor(UsageState state, const RoleColors &roles = RoleColors::defaults());
StateGradient gradient(UsageState state);  // the progress bar

// The one rule that classifies a usage. The 0.7 and 0.9 bounds are fixed and
// are not the notification thresholds of the settings; never yields resetting.
UsageState usageState(const AppUsage &usage);

// "3h 5m", "12m" or "<1m" from the usage's resetCountdown.
QString resetCountdownText(const AppUsage &usage);

// Lower-case case name ("idle", "healthy", ...), as scripts and QML see it.
QString usageStateName(UsageState state);

template <>
struct std::hash<UsageState> {
    std::size_t operator()(UsageState s) const noexcept { return std::hash<int>()(int(s)); }
};
