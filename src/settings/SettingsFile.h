#pragma once

#include <UsageDefaults.h>

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <optional>
#include <variant>

// Every setting's value: as loaded, every field already holds its default
// when its store does not hold a usable value for it.
struct SettingsValues {
    bool launchAtLogin;  // held by the login-item service, not by the file
    bool notificationsEnabled;
    double dailyBudgetUSD;
    double warningThreshold;
    double criticalThreshold;
    bool hasRegisteredLaunchAtLogin;  // the first-run marker; never cleared
};

// The per-user settings file: one JSON object whose members keep their value
// kinds (booleans as true/false, the rest as numbers). Members this program
// does not know are kept when the file is rewritten.
//
// Its table `settings` is the one description of every setting: key, where it
// is kept, JSON kind (the field's type), default and load rule. The file's
// reading and writing and the settings store's set, change signal and value
// publisher all work from it (see SettingsStore).
namespace SettingsFile {

// When a stored value is replaced by its field's default.
enum class DefaultWhen {
    wrongKind,    // absent or not of the field's kind; a stored 0.0 or false stays
    notPositive,  // absent, not a number, or at or below 0.0
};

template<typename T>
struct Field {
    T SettingsValues::*member;
    T defaultValue;
};

// Where a setting's value is kept.
enum class StoredIn {
    file,        // a member of the settings file
    loginItems,  // the login-item service: never in the file
};

struct Setting {
    // The file's member and the settings store's property of the same name.
    QLatin1StringView key;
    StoredIn where;
    DefaultWhen rule;
    std::variant<Field<bool>, Field<double>> field;
    // A user's setting (a store property with its change signal), or a
    // record the program keeps for itself.
    bool userSetting = true;
};

// Every setting, one row each.
inline constexpr Setting settings[] = {
    {QLatin1StringView("launchAtLogin"), StoredIn::loginItems, DefaultWhen::wrongKind,
     Field<bool>{&SettingsValues::launchAtLogin, false}},
    {QLatin1StringView("notificationsEnabled"), StoredIn::file, DefaultWhen::wrongKind,
     Field<bool>{&SettingsValues::notificationsEnabled, true}},
    {QLatin1StringView("dailyBudgetUSD"), StoredIn::file, DefaultWhen::notPositive,
     Field<double>{&SettingsValues::dailyBudgetUSD, UsageDefaults::dailyBudgetUSD}},
    {QLatin1StringView("warningThreshold"), StoredIn::file, DefaultWhen::wrongKind,
     Field<double>{&SettingsValues::warningThreshold, UsageDefaults::warningThreshold}},
    {QLatin1StringView("criticalThreshold"), StoredIn::file, DefaultWhen::wrongKind,
     Field<double>{&SettingsValues::criticalThreshold, UsageDefaults::criticalThreshold}},
    // The first-run marker; never cleared.
    {QLatin1StringView("hasRegisteredLaunchAtLogin"), StoredIn::file, DefaultWhen::wrongKind,
     Field<bool>{&SettingsValues::hasRegisteredLaunchAtLogin, false}, false},
};

// The row of a field; a field without a row does not compile where the
// row is looked up at compile time.
template<typename T>
constexpr const Setting &settingOf(T SettingsValues::*member)
{
    for (const Setting &s : settings) {
        if (const auto *f = std::get_if<Field<T>>(&s.field); f && f->member == member)
            return s;
    }
    throw "a field of SettingsValues without a row in SettingsFile::settings";
}

// Larger files are not settings files of ours; they count as damaged.
inline constexpr qint64 maximumSize = 64 * 1024;

struct Contents {
    enum class State {
        missing,  // no file: a fresh installation
        valid,    // one JSON object
        damaged,  // anything else: not JSON, not an object, not a regular file, unreadable, too large
    };
    State state = State::missing;
    QJsonObject object;       // the whole object when valid, else empty
    SettingsValues values{};  // always complete: defaults where nothing usable is stored
    QString problem;          // why the file is damaged, for the log
};

SettingsValues defaults();

// The load rules applied to one object; the fields kept elsewhere than in
// the file get their defaults.
SettingsValues valuesOf(const QJsonObject &object);

// The object holding every setting of values that the file keeps.
QJsonObject objectOf(const SettingsValues &values);

// Pure: the settings held by the bytes of a file. Never fails: text that is
// not one JSON object gives the damaged state with the defaults.
Contents parse(const QByteArray &bytes);

// Reads the file without ever blocking (FIFOs and devices count as damaged)
// and without writing anything.
Contents read(const QString &filePath);

// Replaces the file atomically (a temporary file in the same folder, then a
// rename), creating missing folders with mode 0700. Returns why it failed.
std::optional<QString> write(const QString &filePath, const QJsonObject &object);

// $XDG_CONFIG_HOME/meterlark/settings.json, see XdgConfigHome.
QString defaultPath();

} // namespace SettingsFile
