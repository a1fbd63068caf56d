#include "NotificationManager.h"

#include <StatusText.h>

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAlerts, "meterlark.alerts", QtWarningMsg)

namespace {
// A window counts as reset when usage falls from above the first bound to
// below the second while a threshold notification was posted in it.
constexpr double kResetFromAbove = 0.1;
constexpr double kResetBelow = 0.05;
// The burn check runs every fourth evaluation (about once a minute at the
// 15 s tick) and fires on more than this growth in US dollars.
constexpr qint64 kBurnCheckEvery = 4;
constexpr double kBurnSpikeUSD = 2.0;
// "Budget in Reach" looks this far ahead (seconds).
constexpr double kReachAhead = 3600.0;

const QString kWarning = QStringLiteral("warning");
const QString kCritical = QStringLiteral("critical");

// The titles use the em dash (U+2014) with a blank on each side.
QString title(const QString &what) { return QString::fromUtf16(u"Meterlark \u2014 ") + what; }
} // namespace

NotificationManager::NotificationManager(Notifier *notifier)
    : m_notifier(notifier)
{
}

void NotificationManager::evaluate(const AppUsage &usage, const QDateTime &now)
{
    const double p = usage.percentUsed;
    const double c = usage.costUSD;
    // Whole seconds since 1970, truncated toward zero.
    const qint64 nowSeconds = now.toMSecsSinceEpoch() / 1000;

    if (m_lastKnownPercent > kResetFromAbove && p < kResetBelow && !m_firedThresholds.isEmpty()) {
        // A reset empties the window even while notifications are off, so
        // that switching them back on starts from the new window.
        m_firedThresholds.clear();
        if (!notificationsEnabled) {
            m_lastKnownPercent = p;
            return;
        }
        post(QStringLiteral("reset-") + QString::number(nowSeconds), title(QCoreApplication::translate("NotificationManager", "Window Reset")),
             QCoreApplication::translate("NotificationManager", "Your usage window appears to have reset. Good to go."), false);
    } else if (!notificationsEnabled) {
        // Off: only follow the figures. The burn baseline keeps up with the
        // cost so that switching on later does not report the growth made
        // while off as a spike; the check count pauses.
        m_lastKnownPercent = p;
        m_lastKnownCost = c;
        m_hasCostBaseline = true;
        return;
    }

    if (p >= criticalThreshold && !m_firedThresholds.contains(kCritical)) {
        post(kCritical, title(QCoreApplication::translate("NotificationManager", "Usage Critical")),
             QCoreApplication::translate("NotificationManager", "Usage is critically high. Consider pausing large tasks."), true);
        // A user already told "critical" is not told "approaching" afterwards
        // in the same window: the warning counts as fired too. Without this the
        // next tick (p still above the warning threshold) would post it.
        m_firedThresholds.insert(kCritical);
        m_firedThresholds.insert(kWarning);
    } else if (p >= warningThreshold && !m_firedThresholds.contains(kWarning)) {
        post(kWarning, title(QCoreApplication::translate("NotificationManager", "Approaching Limit")),
             QCoreApplication::translate("NotificationManager", "You've used %1 of your daily budget.").arg(wholePercentText(p)), true);
        m_firedThresholds.insert(kWarning);
    }

    checkReach(usage, double(now.toMSecsSinceEpoch()) / 1000.0);
    checkBurn(c, nowSeconds);
    m_lastKnownPercent = p;
}

void NotificationManager::checkReach(const AppUsage &usage, double nowSeconds)
{
    if (!usage.budgetReachedAt || nowSeconds < m_reachWindowEnd)
        return;
    // Below the warning threshold only: from there on the warning speaks.
    if (!(usage.percentUsed < warningThreshold) || *usage.budgetReachedAt - nowSeconds > kReachAhead)
        return;
    post(QStringLiteral("reach"),
         QString::fromUtf16(u"Meterlark \u2014 ") + QCoreApplication::translate("NotificationManager", "Budget in Reach"),
         QCoreApplication::translate("NotificationManager", "At this pace you will reach your daily budget around %1.")
             .arg(clockTimeText(*usage.budgetReachedAt)),
         false);
    m_reachWindowEnd = nowSeconds + usage.resetCountdown;
}

void NotificationManager::checkBurn(double cost, qint64 nowSeconds)
{
    // The first evaluation only takes the baseline and starts the count, so
    // that a launch in the middle of a busy day does not report the whole
    // day's cost so far as a spike.
    if (!m_hasCostBaseline) {
        m_hasCostBaseline = true;
        m_lastKnownCost = cost;
        m_burnCheckCount = 0;
        return;
    }
    if (++m_burnCheckCount < kBurnCheckEvery)
        return;
    if (cost - m_lastKnownCost > kBurnSpikeUSD) {
        post(QStringLiteral("spike-") + QString::number(nowSeconds), title(QCoreApplication::translate("NotificationManager", "Burn Spike")),
             QCoreApplication::translate("NotificationManager", "Current burn rate is unusually high. Check active provider/model."), true);
    }
    m_burnCheckCount = 0;
    m_lastKnownCost = cost;
}

void NotificationManager::post(const QString &identifier, const QString &title, const QString &body, bool withSound)
{
    qCDebug(lcAlerts) << "posting" << identifier;
    if (m_notifier)
        m_notifier->post({identifier, title, body, withSound});
}
