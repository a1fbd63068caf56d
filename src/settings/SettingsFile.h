#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <optional>
#include <variant>

// The persisted settings as they are loaded: every field already holds its
// default when the file does not hold a usable value for it.
struct SettingsValues {
    bool notificationsEnabled;
    double dailyBudgetUSD;
    double warningThreshold;
    double criticalThreshold;
    bool hasRegisteredLaunchAtLogin;  // the first-run marker; never cleared
};

// The per-user settings file: one JSON object whose members keep their value
// kinds (booleans as true/false, the rest as numbers). Members this program
// does not know are kept when the file is rewritten.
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

struct Setting {
    QLatin1StringView key;
    DefaultWhen rule;
    std::variant<Field<bool>, Field<double>> field;
};

// Every persisted key with its kind, default and load rule.
inline constexpr Setting settings[] = {
    {QLatin1StringView("notificationsEnabled"), DefaultWhen::wrongKind,
     Field<bool>{&SettingsValues::notificationsEnabled, true}},
    {QLatin1StringView("dailyBudgetUSD"), DefaultWhen::notPositive,
     Field<double>{&SettingsValues::dailyBudgetUSD, 20.0}},
    {QLatin1StringView("warningThreshold"), DefaultWhen::wrongKind,
     Field<double>{&SettingsValues::warningThreshold, 0.8}},
    {QLatin1StringView("criticalThreshold"), DefaultWhen::wrongKind,
     Field<double>{&SettingsValues::criticalThreshold, 0.95}},
    {QLatin1StringView("hasRegisteredLaunchAtLogin"), DefaultWhen::wrongKind,
     Field<bool>{&SettingsValues::hasRegisteredLaunchAtLogin, false}},
};

inline constexpr QLatin1StringView notificationsEnabledKey = settings[0].key;
inline constexpr QLatin1StringView dailyBudgetUSDKey = settings[1].key;
inline constexpr QLatin1StringView warningThresholdKey = settings[2].key;
inline constexpr QLatin1StringView criticalThresholdKey = settings[3].key;
inline constexpr QLatin1StringView hasRegisteredLaunchAtLoginKey = settings[4].key;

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

// The load rules applied to one object.
SettingsValues valuesOf(const QJsonObject &object);

// The object holding every persisted setting of values.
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
