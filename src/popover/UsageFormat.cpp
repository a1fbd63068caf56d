/*
 * Turns usage figures and state names into the texts, widths and colours that QML shows. Functions
 * taking an AppUsage read its fields or hand it to core's free functions; the state colours and
 * the guidance start from a state name, which is first mapped back to the enum. Nothing is kept
 * between calls, so their order does not matter.
 */
#include "UsageFormat.h"

#include <StatusText.h>
#include <UsageState.h>

#include <algorithm>
#include <cmath>

namespace {

const QString kDash = QStringLiteral("\u2014");

// Compares the name with usageStateName of each listed state, so no spelling is repeated here. A
// name that matches none becomes idle, and so would a state left out of the list.
UsageState stateFromName(const QString &name)
{
    for (UsageState s : {UsageState::idle, UsageState::healthy, UsageState::warning,
                         UsageState::critical, UsageState::resetting}) {
        if (usageStateName(s) == name)
            return s;
    }
    return UsageState::idle;
}

} // namespace

QString UsageFormat::stateName(const AppUsage &usage)
{
    return usageStateName(usageState(usage));
}

QString UsageFormat::percentText(const AppUsage &usage)
{
    return budgetPercentText(usage);
}

QString UsageFormat::wholePercent(double fraction)
{
    return wholePercentText(fraction);
}

QString UsageFormat::dollars(double costUSD)
{
    return dollarText(costUSD);
}

QString UsageFormat::costText(double costUSD)
{
    return tr("%1 \u00b7 today").arg(dollarText(costUSD));
}

QString UsageFormat::budgetText(double budgetUSD)
{
    return tr("%1 / day").arg(dollarText(budgetUSD));
}

QString UsageFormat::countdownText(const AppUsage &usage)
{
    return usage.hasLimit ? resetCountdownText(usage) : kDash;
}

QString UsageFormat::countdownCaption(const AppUsage &usage)
{
    return usage.hasLimit ? tr("until reset") : tr("no limit set");
}

double UsageFormat::barFraction(const AppUsage &usage)
{
    return usage.hasLimit ? usage.percentUsed : 0.5;
}

double UsageFormat::fillWidth(double width, double percent)
{
    if (std::isnan(percent))
        return 0.0;
    // A width of 200 gives 50 at 0.25, 200 at 1.3, and -40 at -0.2, which the next line turns into
    // 0. That line also catches an infinite width times zero, which is NaN.
    const double w = width * std::min(percent, 1.0);
    return std::isnan(w) || w < 0 ? 0.0 : w;
}

QString UsageFormat::providerText(const AppUsage &usage)
{
    if (usage.provider.isEmpty() && usage.model.isEmpty())
        return {};
    return usage.provider.isEmpty() ? tr("Unknown") : usage.provider;
}

QString UsageFormat::estimatedText(const AppUsage &usage)
{
    // The leading :: picks the free function; without it the name would find this method, which
    // would call itself endlessly.
    return ::estimatedText(usage);
}

QString UsageFormat::paceText(const AppUsage &usage)
{
    return ::paceText(usage);
}

QString UsageFormat::estimatedModelsText(const AppUsage &usage)
{
    return usage.defaultPricedModels.join(u'\n');
}

QColor UsageFormat::stateColor(const QString &state)
{
    const StateColor c = resolvedColor(stateFromName(state));
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

QColor UsageFormat::gradientColor(const QString &state, int edge)
{
    const StateGradient g = gradient(stateFromName(state));
    return withOpacity(stateColor(state), edge == 0 ? g.leadingOpacity : g.trailingOpacity);
}

QString UsageFormat::guidanceText(const QString &state)
{
    return ::guidanceText(stateFromName(state));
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
    // Multiplying keeps a translucent colour translucent: alpha 0.5 at opacity 0.6 becomes 0.3.
    c.setAlphaF(float(color.alphaF() * opacity));
    return c;
}
