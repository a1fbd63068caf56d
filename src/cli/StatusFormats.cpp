/*
 * Renders one usage snapshot for a terminal, for JSON readers and for three status bars.
 * renderStatus picks the renderer. Text and polybar share textLine, which takes the cleaning of
 * the agent's texts as a parameter; the other three append the members of a JSON object in a fixed
 * order. State names, percentages and titles come from the same helpers throughout, so the formats
 * agree with each other. Each result ends with one line feed, which --follow relies on when it
 * writes results one after another.
 */
#include "StatusFormats.h"

#include "JsonText.h"

#include <StatusText.h>
#include <UsageState.h>

#include <algorithm>
#include <functional>

using namespace JsonText;

namespace {

// Text for Pango markup (waybar): the five markup characters as entities.
QString pangoText(const QString &s)
{
    QString out;
    out.reserve(s.size());
    // A single pass over the source: replacing one markup character after another in the whole
    // string could escape the ampersands of entities already written.
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

// Agent text for a polybar line: "%{" would open a formatting tag, so a
// zero-width space goes between the two. (Polybar 3.7 also reads "%%" as one
// "%", which can then no longer be followed by "{".)
QString polybarText(const QString &s)
{
    // The split works on plainText's result and comes last, so no later cleaning can bring the two
    // characters together again.
    QString out = plainText(s);
    out.replace(QLatin1String("%{"), QStringLiteral("%\u200b{"));
    return out;
}

// "provider/model", "provider", "model" or "".
QString modelText(const AppUsage &usage)
{
    QString model = usage.provider;
    if (!usage.provider.isEmpty() && !usage.model.isEmpty())
        model += u'/';
    return model + usage.model;
}

// Returned untrimmed: text and JSON use the title as it is, while the bar formats trim it.
QString titleOf(const AppUsage &usage)
{
    return statusTitle(usageState(usage), wholePercent(usage.percentUsed));
}

// The terminal line without its line feed; agentText makes the agent's texts
// safe for the consumer.
QString textLine(const AppUsage &usage, const QString &title, const std::function<QString(const QString &)> &agentText)
{
    // Each optional part brings its own separator, so a missing rate or model leaves no doubled
    // dot. Only the model goes through agentText; the other parts are built from numbers and fixed
    // words.
    QString line = title + QStringLiteral(" · ") + dollarText(usage.costUSD) + QStringLiteral(" today");
    if (const QString rate = paceRateText(usage); !rate.isEmpty())
        line += QStringLiteral(" · ") + rate;
    line += QStringLiteral(" · resets in ") + resetCountdownText(usage);
    const QString model = modelText(usage);
    if (!model.isEmpty())
        line += QStringLiteral(" · ") + agentText(model);
    line += usage.isActive ? QStringLiteral(" · active") : QStringLiteral(" · idle");
    // Marks a cost that includes models priced at the default price.
    if (!usage.defaultPricedModels.isEmpty())
        line += QStringLiteral(" · estimated");
    return line;
}

std::string utf8Line(const QString &line)
{
    return (line + u'\n').toUtf8().toStdString();
}

// Gives the raw values next to the texts shown to people: percentUsed keeps its fraction, while
// the title carries the whole percentage.
std::string renderJson(const StatusSnapshot &s)
{
    const AppUsage &usage = s.usage;
    const UsageState state = usageState(usage);
    std::string out;
    out += '{';
    appendKey(out, "percentUsed", true);
    appendNumber(out, usage.percentUsed);
    appendKey(out, "costUSD");
    appendNumber(out, usage.costUSD);
    appendKey(out, "provider");
    appendString(out, usage.provider);
    appendKey(out, "model");
    appendString(out, usage.model);
    appendKey(out, "isActive");
    out += usage.isActive ? "true" : "false";
    appendKey(out, "hasLimit");
    out += usage.hasLimit ? "true" : "false";
    appendKey(out, "resetCountdown");
    // In seconds with their fraction, or null when not finite. Under --follow the line is compared
    // as a whole, so this value alone can make it differ while the minute text stays the same.
    appendNumber(out, usage.resetCountdown);
    appendKey(out, "totalTokens");
    appendInteger(out, usage.totalTokens);
    appendKey(out, "state");
    appendString(out, usageStateName(state));
    appendKey(out, "resetCountdownText");
    appendString(out, resetCountdownText(usage));
    appendKey(out, "title");
    appendString(out, titleOf(usage));
    appendKey(out, "dataSource");
    appendString(out, s.dataSource);
    appendKey(out, "dailyBudgetUSD");
    appendNumber(out, s.budgetUSD);
    appendKey(out, "defaultPricedModels");
    out += '[';
    // Array elements get their commas here, as appendKey handles only object members. Without such
    // models the array is empty, not absent.
    for (qsizetype i = 0; i < usage.defaultPricedModels.size(); ++i) {
        if (i > 0)
            out += ',';
        appendString(out, usage.defaultPricedModels[i]);
    }
    out += ']';
    appendKey(out, "burnRateUSDPerHour");
    appendNumber(out, usage.burnRateUSDPerHour);
    appendKey(out, "budgetReachedAt");
    // null stands for two cases: no time is known, or the time has no text form and
    // localRfc3339Text returned an empty string.
    if (const QString at = usage.budgetReachedAt ? localRfc3339Text(*usage.budgetReachedAt) : QString(); !at.isEmpty())
        appendString(out, at);
    else
        out += "null";
    out += "}\n";
    return out;
}

// Agent text passes two layers here: pangoText for the markup waybar reads, then appendString for
// the JSON around it. Both are needed, in this order.
std::string renderWaybar(const StatusSnapshot &s)
{
    const AppUsage &usage = s.usage;
    const UsageState state = usageState(usage);
    const qint64 percent = wholePercent(usage.percentUsed);
    QStringList tooltip;
    // The budget is named only when a limit applies; otherwise the cost stands alone.
    tooltip << (usage.hasLimit ? dollarText(usage.costUSD) + QStringLiteral(" of ") + dollarText(s.budgetUSD) + QStringLiteral(" today")
                               : dollarText(usage.costUSD) + QStringLiteral(" today, no daily limit"));
    tooltip << QStringLiteral("Resets in ") + resetCountdownText(usage);
    if (const QString pace = paceText(usage); !pace.isEmpty())
        tooltip << pangoText(pace);
    const QString model = modelText(usage);
    // plainText goes first, so that the entities pangoText adds are not touched afterwards.
    if (!model.isEmpty())
        tooltip << pangoText(plainText(model));
    if (const QString estimated = estimatedText(usage); !estimated.isEmpty())
        tooltip << estimated;
    tooltip << guidanceText(state);

    std::string out;
    out += '{';
    appendKey(out, "text", true);
    appendString(out, pangoText(statusTitle(state, percent).trimmed()));
    appendKey(out, "alt");
    appendString(out, usageStateName(state));
    appendKey(out, "class");
    appendString(out, usageStateName(state));
    appendKey(out, "percentage");
    // Only this member is clamped: at 137 percent it reads 100, while the title above is still
    // built from 137.
    appendInteger(out, std::clamp<qint64>(percent, 0, 100));
    appendKey(out, "tooltip");
    // The line feeds between the tooltip's lines become \n escapes in appendString, so the object
    // stays on one output line.
    appendString(out, tooltip.join(u'\n'));
    out += "}\n";
    return out;
}

// Needs no Pango entities: the object sets no markup member, and the texts come from the state and
// the percentage, not from the agent. i3bar falls back to short_text when the bar runs out of
// room.
std::string renderI3blocks(const StatusSnapshot &s)
{
    const AppUsage &usage = s.usage;
    const UsageState state = usageState(usage);
    const qint64 percent = wholePercent(usage.percentUsed);
    std::string out;
    out += '{';
    appendKey(out, "full_text", true);
    appendString(out, statusTitle(state, percent).trimmed());
    appendKey(out, "short_text");
    appendString(out, budgetPercentText(usage));
    appendKey(out, "color");
    appendString(out, statusBarColorHex(state));
    out += "}\n";
    return out;
}

std::string renderPolybar(const StatusSnapshot &s)
{
    const UsageState state = usageState(s.usage);
    const QString line = textLine(s.usage, titleOf(s.usage).trimmed(), polybarText);
    // The colour tags are put around the finished line, after polybarText has run, which would
    // otherwise split them too. The closing tag resets the colour for whatever follows in the bar.
    return utf8Line(QStringLiteral("%{F") + statusBarColorHex(state) + u'}' + line + QStringLiteral("%{F-}"));
}

} // namespace

// The payload is read only for a connected source; each other kind gives the same fixed name.
QString statusSourceName(const DataSourceStatus &status)
{
    return status.kind == DataSourceStatus::Kind::connected ? status.payload : QStringLiteral("noData");
}

std::string renderStatus(StatusFormat format, const StatusSnapshot &snapshot)
{
    switch (format) {
    case StatusFormat::text: return utf8Line(textLine(snapshot.usage, titleOf(snapshot.usage), plainText));
    case StatusFormat::json: return renderJson(snapshot);
    case StatusFormat::waybar: return renderWaybar(snapshot);
    case StatusFormat::i3blocks: return renderI3blocks(snapshot);
    case StatusFormat::polybar: return renderPolybar(snapshot);
    }
    // Reached only by a value outside the enum; an empty string has no line feed, so nothing would
    // be written.
    return {};
}
