#pragma once

#include "Notification.h"

#include <AppUsage.h>
#include <UsageDefaults.h>

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QtGlobal>

// Decides when the user hears about usage: approaching the limit (warning),
// critical usage, a burn spike and a reset of the usage window. Each threshold
// notification goes out at most once per usage window. Before any of them,
// "Budget in Reach" says when the pace would spend the budget within the
// hour, at most once per usage window; it leaves the other four untouched
// (when and how they are posted). Delivery belongs to the
// Notifier it is given; the manager only decides. Main thread only.
class NotificationManager {
public:
    // notifier may be null (decide, deliver nothing); it must outlive the
    // manager otherwise.
    explicit NotificationManager(Notifier *notifier);

    // Called with the current usage every status tick (about every 15 s).
    // Reads percentUsed and costUSD, and budgetReachedAt and resetCountdown
    // for "Budget in Reach"; now names the reset and spike notifications.
    void evaluate(const AppUsage &usage, const QDateTime &now);

    // Mirrors of the settings of the same names, assigned by the owner.
    bool notificationsEnabled = true;
    double warningThreshold = UsageDefaults::warningThreshold;  // fraction of the budget
    double criticalThreshold = UsageDefaults::criticalThreshold;

private:
    void post(const QString &identifier, const QString &title, const QString &body, bool withSound);
    void checkBurn(double cost, qint64 nowSeconds);
    void checkReach(const AppUsage &usage, double nowSeconds);

    Notifier *m_notifier;
    QSet<QString> m_firedThresholds;  // "warning", "critical" posted this window
    double m_lastKnownPercent = 0.0;
    double m_lastKnownCost = 0.0;     // burn-spike baseline
    bool m_hasCostBaseline = false;
    qint64 m_burnCheckCount = 0;      // evaluations since the last burn check
    // The end (reset) of the window "Budget in Reach" was posted in; it is
    // not posted again before then.
    double m_reachWindowEnd = -1.0;
};
