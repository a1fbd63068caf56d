#include "UsageFormat.h"

#include <UsageState.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

const QString kDash = QStringLiteral("\u2014");

UsageState stateFromName(const QString &name)
{
    for (UsageState s : {UsageState::idle, UsageState::healthy, UsageState::warning,
                         UsageState::critical, UsageState::resetting}) {
        if (usageStateName(s) == name)
            return s;
    }
    return UsageState::idle;
}

// trunc(fraction * 100) as an integer. A hand-built usage may carry NaN or a
// huge number; those must not reach an out-of-range float-to-int conversion.
long long truncatedPercent(double fraction)
{
    const double p = fraction * 100.0;
    if (std::isnan(p))
        return 0;
    return static_cast<long long>(std::trunc(std::clamp(p, -1.0e12, 1.0e12)));
}

// "%.2f" exactly as printf in the C locale (ties of the binary value round
// to even: 0.125 gives 0.12), whatever LC_NUMERIC the process runs under.
// QString::asprintf rounds such ties up and would differ.
QString twoDecimals(double value)
{
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return QString::fromLatin1(buf, r.ec == std::errc() ? r.ptr - buf : 0);
}

} // namespace

QString UsageFormat::stateName(const AppUsage &usage)
{
    return usageStateName(usageState(usage));
}

QString UsageFormat::percentText(const AppUsage &usage)
{
    return usage.hasLimit ? wholePercent(usage.percentUsed) : kDash;
}

QString UsageFormat::wholePercent(double fraction)
{
    return QString::asprintf("%lld%%", truncatedPercent(fraction));
}

QString UsageFormat::dollars(double costUSD)
{
    return QLatin1Char('$') + twoDecimals(costUSD);
}

QString UsageFormat::costText(double costUSD)
{
    return dollars(costUSD) + QStringLiteral(" \u00b7 today");
}

QString UsageFormat::budgetText(double budgetUSD)
{
    return QLatin1Char('$') + twoDecimals(budgetUSD) + QStringLiteral(" / day");
}

QString UsageFormat::countdownText(const AppUsage &usage)
{
    return usage.hasLimit ? resetCountdownText(usage) : kDash;
}

QString UsageFormat::countdownCaption(const AppUsage &usage)
{
    return usage.hasLimit ? QStringLiteral("until reset") : QStringLiteral("no limit set");
}

double UsageFormat::barFraction(const AppUsage &usage)
{
    return usage.hasLimit ? usage.percentUsed : 0.5;
}

double UsageFormat::fillWidth(double width, double percent)
{
    if (std::isnan(percent))
        return 0.0;
    const double w = width * std::min(percent, 1.0);
    return std::isnan(w) || w < 0 ? 0.0 : w;
}

QString UsageFormat::providerText(const AppUsage &usage)
{
    if (usage.provider.isEmpty() && usage.model.isEmpty())
        return {};
    return usage.provider.isEmpty() ? QStringLiteral("Unknown") : usage.provider;
}

QColor UsageFormat::stateColor(const QString &state)
{
    const StateColor c = color(stateFromName(state));
    switch (c.role) {
    case StateColor::Role::fixed: return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
    case StateColor::Role::standardGray: return QColor(Qt::gray);
    case StateColor::Role::standardBlue: return QColor(Qt::blue);
    // Not used by `color`; the tray resolves these itself.
    case StateColor::Role::secondaryLabel: return QColor(Qt::gray);
    case StateColor::Role::systemBlue: return QColor(Qt::blue);
    }
    return QColor(Qt::gray);
}

QString UsageFormat::guidanceText(const QString &state)
{
    switch (stateFromName(state)) {
    case UsageState::idle: return QStringLiteral("No recent activity");
    case UsageState::healthy: return QStringLiteral("Safe to continue coding");
    case UsageState::warning: return QStringLiteral("Usage is climbing quickly");
    case UsageState::critical: return QStringLiteral("Large tasks may exceed remaining capacity");
    case UsageState::resetting: return QStringLiteral("Usage window appears to have reset");
    }
    return {};
}

QColor UsageFormat::labelColor(const QColor &text, int level)
{
    switch (level) {
    case 2: return withOpacity(text, kSecondaryAlpha);
    case 3: return withOpacity(text, kTertiaryAlpha);
    default: return text;
    }
}

QColor UsageFormat::withOpacity(const QColor &color, double opacity)
{
    QColor c = color;
    c.setAlphaF(float(color.alphaF() * opacity));
    return c;
}
