// The settings file parser on arbitrary bytes.
#include "FuzzCheck.h"

#include <SettingsFile.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Compares doubles with exact ==, so a NaN would differ even from itself. A field added to
// SettingsValues must be added here too, or the checks below would not notice its loss.
bool sameValues(const SettingsValues &a, const SettingsValues &b)
{
    return a.notificationsEnabled == b.notificationsEnabled && a.dailyBudgetUSD == b.dailyBudgetUSD
        && a.warningThreshold == b.warningThreshold && a.criticalThreshold == b.criticalThreshold
        && a.hasRegisteredLaunchAtLogin == b.hasRegisteredLaunchAtLogin;
}

// Holds for damaged input as well as valid. The budget must be above zero, while the thresholds
// need only be finite: their range and order are not checked.
void checkUsable(const SettingsValues &v)
{
    FUZZ_CHECK(std::isfinite(v.dailyBudgetUSD) && v.dailyBudgetUSD > 0.0);
    FUZZ_CHECK(std::isfinite(v.warningThreshold));
    FUZZ_CHECK(std::isfinite(v.criticalThreshold));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const SettingsFile::Contents contents = SettingsFile::parse(bytes);

    FUZZ_CHECK(contents.state != SettingsFile::Contents::State::missing);
    checkUsable(contents.values);
    // Damaged input must leave an explanation, an empty object and exactly the defaults. The round
    // trip below is for the other states.
    if (contents.state == SettingsFile::Contents::State::damaged) {
        FUZZ_CHECK(!contents.problem.isEmpty());
        FUZZ_CHECK(contents.object.isEmpty());
        FUZZ_CHECK(sameValues(contents.values, SettingsFile::defaults()));
        return 0;
    }
    FUZZ_CHECK(sameValues(contents.values, SettingsFile::valuesOf(contents.object)));

    // What is loaded is written with every value in its kind, and reads back
    // as the same values.
    const QJsonObject written = SettingsFile::objectOf(contents.values);
    for (const SettingsFile::Setting &setting : SettingsFile::settings) {
        if (setting.where != SettingsFile::StoredIn::file)
            continue;  // the login-item service holds it, not the file
        const QJsonValue v = written.value(setting.key);
        // A key that objectOf left out gives an undefined value, which is neither bool nor double,
        // so an omitted setting fails here too.
        FUZZ_CHECK(std::holds_alternative<SettingsFile::Field<bool>>(setting.field) ? v.isBool() : v.isDouble());
    }
    const SettingsFile::Contents reread = SettingsFile::parse(QJsonDocument(written).toJson());
    FUZZ_CHECK(reread.state == SettingsFile::Contents::State::valid);
    // The comparison is exact, so a double that lost digits in the JSON text would fail.
    FUZZ_CHECK(sameValues(reread.values, contents.values));
    return 0;
}
