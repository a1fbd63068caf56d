#pragma once

#include <QObject>

// What the usage engine needs of the settings: the daily budget, readable from
// any thread, and one change signal for every set of any setting. The
// settings store implements it; the engine knows nothing else of it.
class SettingsSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Safe to call from any thread.
    virtual double dailyBudgetUSD() const = 0;

Q_SIGNALS:
    // Sent once per set of any setting, on the setting (main) thread, after
    // the new value is in place.
    void changed();
};
