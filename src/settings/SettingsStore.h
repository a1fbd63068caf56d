#pragma once

#include "LoginItemService.h"
#include "SettingsFile.h"

#include <SettingsSource.h>

#include <QMetaObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// The one settings object of the process: five settings, one change signal for
// the whole store (changed()), a value signal and a publisher per setting.
//
// Four settings persist in the per-user settings file; launchAtLogin is not
// stored here at all: it is read from the login-item service at construction
// and pushed to it on every set.
//
// Every set, also to the value already held, does in this order: store the
// value; emit changed(), then the setting's own signal (observers read the new
// value); then write the file, or for launchAtLogin ask the login-item service.
// No value is clamped or compared with another.
//
// Main thread only, except dailyBudgetUSD(), which any thread may read.
class SettingsStore : public SettingsSource {
    Q_OBJECT
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY
                   notificationsEnabledChanged)
    Q_PROPERTY(double dailyBudgetUSD READ dailyBudgetUSD WRITE setDailyBudgetUSD NOTIFY dailyBudgetUSDChanged)
    Q_PROPERTY(double warningThreshold READ warningThreshold WRITE setWarningThreshold NOTIFY warningThresholdChanged)
    Q_PROPERTY(
        double criticalThreshold READ criticalThreshold WRITE setCriticalThreshold NOTIFY criticalThresholdChanged)

public:
    // Loads launchAtLogin (from loginItems), notificationsEnabled, the two
    // thresholds and the budget, in that order, without any signal; then runs
    // the first-run registration. filePath is normally SettingsFile::defaultPath().
    SettingsStore(const QString &filePath, std::unique_ptr<LoginItemService> loginItems, QObject *parent = nullptr);
    ~SettingsStore() override;

    // The budget a store on filePath would load, for one-shot use: reads the
    // file only, writes nothing and registers nothing.
    static double storedBudget(const QString &filePath);

    QString filePath() const { return m_filePath; }

    bool launchAtLogin() const { return m_launchAtLogin; }
    bool notificationsEnabled() const { return m_notificationsEnabled; }
    double dailyBudgetUSD() const override { return m_dailyBudgetUSD.load(std::memory_order_relaxed); }
    double warningThreshold() const { return m_warningThreshold; }
    double criticalThreshold() const { return m_criticalThreshold; }

    void setLaunchAtLogin(bool value);
    void setNotificationsEnabled(bool value);
    void setDailyBudgetUSD(double value);
    void setWarningThreshold(double value);
    void setCriticalThreshold(double value);

    // Value publishers: call back at once with the current value, then with
    // every value set, until the connection is disconnected or context is
    // destroyed. Callbacks run synchronously inside the setter.
    QMetaObject::Connection subscribeLaunchAtLogin(QObject *context, std::function<void(bool)> callback);
    QMetaObject::Connection subscribeNotificationsEnabled(QObject *context, std::function<void(bool)> callback);
    QMetaObject::Connection subscribeDailyBudgetUSD(QObject *context, std::function<void(double)> callback);
    QMetaObject::Connection subscribeWarningThreshold(QObject *context, std::function<void(double)> callback);
    QMetaObject::Connection subscribeCriticalThreshold(QObject *context, std::function<void(double)> callback);

Q_SIGNALS:
    void launchAtLoginChanged(bool launchAtLogin);
    void notificationsEnabledChanged(bool notificationsEnabled);
    void dailyBudgetUSDChanged(double dailyBudgetUSD);
    void warningThresholdChanged(double warningThreshold);
    void criticalThresholdChanged(double criticalThreshold);

private:
    template<typename T>
    QMetaObject::Connection subscribe(void (SettingsStore::*signal)(T), T current, QObject *context,
                                      std::function<void(T)> callback);
    void persist(QLatin1StringView key, const QJsonValue &value);
    void applyLaunchAtLogin();
    void registerLaunchAtLoginIfNeeded();
    SettingsValues currentValues() const;

    QString m_filePath;
    std::unique_ptr<LoginItemService> m_loginItems;
    bool m_launchAtLogin = false;
    bool m_notificationsEnabled = true;
    std::atomic<double> m_dailyBudgetUSD{20.0};
    double m_warningThreshold = 0.8;
    double m_criticalThreshold = 0.95;
    bool m_hasRegisteredLaunchAtLogin = false;
};
