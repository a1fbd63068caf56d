#pragma once

#include "LoginItemService.h"
#include "SettingsFile.h"

#include <SettingsSource.h>

#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

// The one settings object of the process: every row of SettingsFile's table
// is a setting here, with one change signal for the whole store (changed()),
// the setting's own value signal (its property's NOTIFY) and a value
// publisher (subscribe).
//
// The rows kept in the file persist in the per-user settings file;
// launchAtLogin is not stored there at all: it is read from the login-item
// service at construction and pushed to it on every set.
//
// Every set, also to the value already held, does in this order: store the
// value; emit changed(), then the setting's own signal, then the publishers'
// callbacks (observers read the new value); then write the file, or for
// launchAtLogin ask the login-item service. No value is clamped or compared
// with another.
//
// A new setting is its row in SettingsFile::settings and, here, the
// one-liners moc needs spelled out: the property, its signal, getter and
// setter, each naming the row's field. Everything they do comes from the row.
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
    // Loads launchAtLogin (from loginItems) and the file's settings without
    // any signal; then runs the first-run registration. filePath is normally
    // SettingsFile::defaultPath().
    SettingsStore(const QString &filePath, std::unique_ptr<LoginItemService> loginItems, QObject *parent = nullptr);
    ~SettingsStore() override;

    // The budget a store on filePath would load, for one-shot use: reads the
    // file only, writes nothing and registers nothing.
    static double storedBudget(const QString &filePath);

    QString filePath() const { return m_filePath; }

    bool launchAtLogin() const { return m_values.launchAtLogin; }
    bool notificationsEnabled() const { return m_values.notificationsEnabled; }
    double dailyBudgetUSD() const override;
    double warningThreshold() const { return m_values.warningThreshold; }
    double criticalThreshold() const { return m_values.criticalThreshold; }

    void setLaunchAtLogin(bool value) { set(&SettingsValues::launchAtLogin, value); }
    void setNotificationsEnabled(bool value) { set(&SettingsValues::notificationsEnabled, value); }
    void setDailyBudgetUSD(double value) { set(&SettingsValues::dailyBudgetUSD, value); }
    void setWarningThreshold(double value) { set(&SettingsValues::warningThreshold, value); }
    void setCriticalThreshold(double value) { set(&SettingsValues::criticalThreshold, value); }

    // The value publisher of a setting: calls back at once with the current
    // value, then with every value set, until the connection is disconnected
    // or context is destroyed. Callbacks run synchronously inside the setter.
    template<typename T>
    QMetaObject::Connection subscribe(T SettingsValues::*field, QObject *context, std::function<void(T)> callback)
    {
        callback(m_values.*field);
        const QLatin1StringView key = SettingsFile::settingOf(field).key;
        return connect(
            this, &SettingsStore::settingSet, context,
            [this, field, key, callback = std::move(callback)](QLatin1StringView set) {
                if (set == key)
                    callback(m_values.*field);
            },
            Qt::DirectConnection);
    }

Q_SIGNALS:
    void launchAtLoginChanged(bool launchAtLogin);
    void notificationsEnabledChanged(bool notificationsEnabled);
    void dailyBudgetUSDChanged(double dailyBudgetUSD);
    void warningThresholdChanged(double warningThreshold);
    void criticalThresholdChanged(double criticalThreshold);
    // After the setting's own signal: drives the publishers.
    void settingSet(QLatin1StringView key);

private:
    template<typename T>
    void set(T SettingsValues::*field, T value);
    // The setting's own value signal: the NOTIFY signal of its property.
    template<typename T>
    void emitValueSignal(QLatin1StringView key, T value);
    void persist(QLatin1StringView key, const QJsonValue &value);
    void applyLaunchAtLogin();
    void registerLaunchAtLoginIfNeeded();

    QString m_filePath;
    std::unique_ptr<LoginItemService> m_loginItems;
    // Written on the main thread under m_valuesMutex; read there freely, and
    // elsewhere (the budget) under the mutex.
    SettingsValues m_values{};
    mutable std::mutex m_valuesMutex;
};
