#pragma once

#include "FileChanges.h"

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
    // The engine's change report (see FileWatcher), shown on the main thread
    // at the start of each refresh, before the budget is read: settings kept
    // in a watched file read it anew when the report names it, and the
    // refresh then reads their new value (without a changed(): the refresh
    // that would ask for is this one). Nothing by default.
    virtual void reviewChanges(const FileChanges &changes) { Q_UNUSED(changes); }

Q_SIGNALS:
    // Sent once per set of any setting, on the setting (main) thread, after
    // the new value is in place.
    void changed();
};
