#pragma once

#include <AppUsage.h>

#include <QString>

#include <cstddef>
#include <functional>

// Traffic-light classification of an AppUsage.
enum class UsageState { idle, healthy, warning, critical, resetting };

// A colour as the views need it: either fixed sRGB components (0..1) or one of
// the desktop's own colours, which the GUI resolves from the current palette
// so that it follows light and dark themes.
struct StateColor {
    enum class Role { fixed, secondaryLabel, systemBlue, standardGray, standardBlue };
    Role role = Role::fixed;
    double red = 0, green = 0, blue = 0, alpha = 1;

    friend bool operator==(const StateColor &, const StateColor &) = default;
};

// Linear gradient from the leading to the trailing edge.
struct StateGradient {
    StateColor color;            // both stops use this colour
    double leadingOpacity = 0.75;
    double trailingOpacity = 1.0;

    friend bool operator==(const StateGradient &, const StateGradient &) = default;
};

StateColor statusBarColor(UsageState state);  // the tray ring
StateColor color(UsageState state);           // the views
StateGradient gradient(UsageState state);     // the progress bar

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
