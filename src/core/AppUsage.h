#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The figures of the current day. Built whole by the calculator (or as the
// zero usage); never changed in place.
struct AppUsage {
    Q_GADGET
    Q_PROPERTY(double percentUsed MEMBER percentUsed)
    Q_PROPERTY(double costUSD MEMBER costUSD)
    Q_PROPERTY(QString provider MEMBER provider)
    Q_PROPERTY(QString model MEMBER model)
    Q_PROPERTY(bool isActive MEMBER isActive)
    Q_PROPERTY(bool hasLimit MEMBER hasLimit)
    Q_PROPERTY(double resetCountdown MEMBER resetCountdown)
    Q_PROPERTY(qint64 totalTokens MEMBER totalTokens)
    Q_PROPERTY(QStringList defaultPricedModels MEMBER defaultPricedModels)
    Q_PROPERTY(double burnRateUSDPerHour MEMBER burnRateUSDPerHour)

public:
    double percentUsed = 0;     // share of the budget, 1.0 == 100 %, never above 1.0
    double costUSD = 0;         // total cost of today's records
    QString provider;           // of today's most recently active record
    QString model;
    bool isActive = false;      // a counted record was active in the last 300 s
    bool hasLimit = false;      // the budget is greater than 0
    double resetCountdown = 0;  // seconds to the window reset; finite, >= 0
    qint64 totalTokens = 0;
    // The price keys ("provider/model") of today's records priced at the
    // default price, sorted, each once; empty when every record is priced.
    QStringList defaultPricedModels;
    // The pace: the cost of today's records last active in the last 60
    // minutes, per hour (over the time since the day began when that is
    // shorter); 0 when there is none: no such cost, or a day begun less than
    // 5 minutes ago.
    double burnRateUSDPerHour = 0;
    // When the budget runs out at this pace (seconds since 1970): only with
    // a limit, a pace, today's cost below the budget, the agent active and
    // the moment before the next reset; nothing otherwise.
    std::optional<double> budgetReachedAt;

    // Every number 0, texts empty, flags false.
    static AppUsage zero() { return {}; }

    friend bool operator==(const AppUsage &, const AppUsage &) = default;
};

Q_DECLARE_METATYPE(AppUsage)
