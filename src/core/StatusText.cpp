/*
 * Turns a usage, a state or a moment into the short strings shown to the user. The functions keep
 * no state and build on each other: the pace line uses the rate and the clock time, and the rate
 * uses the dollar text. A missing pace or an unusable moment gives an empty string, and paceText
 * drops its whole line when the rate is empty. Both time texts go through localDateTime, which
 * rejects moments out of range.
 */
#include "StatusText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

QString plainText(QString s)
{
    for (QChar &c : s) {
        // Surrogates match none of these ranges, so characters stored as two UTF-16 units stay
        // whole. Tab and newline are replaced too, and the length does not change.
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            c = QChar(0xfffd);
    }
    return s;
}

qint64 wholePercent(double percentUsed)
{
    // Checked first because clamp passes a NaN through, and converting that to an integer is
    // undefined. An infinite share gives 0 too, not the cap.
    if (!std::isfinite(percentUsed))
        return 0;
    // The cap keeps the conversion to an integer defined.
    constexpr double kCap = 1.0e12;
    return qint64(std::trunc(std::clamp(percentUsed * 100.0, -kCap, kCap)));
}

QString wholePercentText(double percentUsed)
{
    return QString::number(wholePercent(percentUsed)) + QLatin1Char('%');
}

QString budgetPercentText(const AppUsage &usage)
{
    // Without a limit the calculator sets percentUsed to 0, which would read as an untouched
    // budget.
    return usage.hasLimit ? wholePercentText(usage.percentUsed) : QStringLiteral("\u2014");
}

QString statusTitle(UsageState state, qint64 percent)
{
    switch (state) {
    case UsageState::healthy:
    case UsageState::warning:
        return QStringLiteral(" Vantrel %1%").arg(percent);
    case UsageState::idle:
        return QStringLiteral(" Vantrel \u2014");
    case UsageState::critical:
    case UsageState::resetting:
        return QStringLiteral(" Vantrel !");
    }
    return QStringLiteral(" Vantrel \u2014");
}

QString dollarText(double amountUSD)
{
    // std::to_chars is locale-independent and rounds the exact binary value;
    // QString::asprintf rounds such ties up and would differ.
    char buf[400];
    // The longest finite amount takes 313 characters: a sign, 309 digits, the point and two
    // decimals. On an error only the dollar sign remains.
    const auto r = std::to_chars(buf, buf + sizeof buf, amountUSD, std::chars_format::fixed, 2);
    return QLatin1Char('$') + QString::fromLatin1(buf, r.ec == std::errc() ? r.ptr - buf : 0);
}

QString guidanceText(UsageState state)
{
    switch (state) {
    case UsageState::idle: return QCoreApplication::translate("StatusText", "No recent activity");
    case UsageState::healthy: return QCoreApplication::translate("StatusText", "Safe to continue coding");
    case UsageState::warning: return QCoreApplication::translate("StatusText", "Usage is climbing quickly");
    case UsageState::critical: return QCoreApplication::translate("StatusText", "Large tasks may exceed remaining capacity");
    case UsageState::resetting: return QCoreApplication::translate("StatusText", "Usage window appears to have reset");
    }
    return {};
}

QString statusBarColorHex(UsageState state)
{
    const StateColor c = resolvedColor(state);
    // 0.5 gives 127.5, which lround takes to 128, written as 80. The zero fill below keeps small
    // values at two digits, 5 as 05.
    const auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return QStringLiteral("#%1%2%3")
        .arg(byte(c.red), 2, 16, QLatin1Char('0'))
        .arg(byte(c.green), 2, 16, QLatin1Char('0'))
        .arg(byte(c.blue), 2, 16, QLatin1Char('0'));
}

QString estimatedText(const AppUsage &usage)
{
    const qsizetype n = usage.defaultPricedModels.size();
    if (n == 0)
        return {};
    // English has its own word for one; every other count takes the
    // translation's plural forms.
    return n == 1 ? QCoreApplication::translate("StatusText", "Estimated: 1 model at the default price")
                  : QCoreApplication::translate("StatusText", "Estimated: %n models at the default price", nullptr, int(n));
}

QString paceRateText(const AppUsage &usage)
{
    // Negated so that a NaN rate gives no text either.
    if (!(usage.burnRateUSDPerHour > 0))
        return {};
    return QCoreApplication::translate("StatusText", "%1/h").arg(dollarText(usage.burnRateUSDPerHour));
}

namespace {

// The moment as a local date and time, whole seconds (floored, so that a
// forecast never reads earlier than the second it falls in).
std::optional<QDateTime> localDateTime(Instant t)
{
    // QDateTime covers far more than this; beyond it a moment is no forecast.
    if (!std::isfinite(t) || std::abs(t) > 1.0e13)
        return std::nullopt;
    const QDateTime local = QDateTime::fromSecsSinceEpoch(qint64(std::floor(t)));
    if (!local.isValid())
        return std::nullopt;
    return local;
}

} // namespace

QString clockTimeText(Instant t)
{
    const auto local = localDateTime(t);
    if (!local)
        return {};
    // The locale's short time without seconds (the C locale's has them): a
    // forecast is an approximate minute.
    const QLocale locale;
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Drops the seconds with the separator before them: HH:mm:ss becomes HH:mm, and h:mm:ss AP
    // becomes h:mm AP.
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    return locale.toString(local->time(), format);
}

QString paceText(const AppUsage &usage)
{
    const QString rate = paceRateText(usage);
    if (rate.isEmpty())
        return {};
    if (usage.budgetReachedAt)
        return QCoreApplication::translate("StatusText", "At this pace: %1 \u00b7 budget reached around %2")
            .arg(rate, clockTimeText(*usage.budgetReachedAt));
    // The calculator caps percentUsed at 1.0, so a spent budget fails this test and gets the rate
    // alone, as does an inactive usage, for which the calculator makes no forecast.
    if (usage.hasLimit && usage.isActive && usage.percentUsed < 1.0)
        return QCoreApplication::translate("StatusText", "At this pace: %1 \u00b7 the budget lasts the day").arg(rate);
    return QCoreApplication::translate("StatusText", "At this pace: %1").arg(rate);
}

QString localRfc3339Text(Instant t)
{
    const auto local = localDateTime(t);
    if (!local)
        return {};
    // The sign comes from offset and the digits from its absolute value, since dividing a negative
    // number would put a minus in both parts: -12600 seconds gives 210 minutes, then -03:30.
    const int offset = local->offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local->toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + (offset < 0 ? u'-' : u'+')
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
