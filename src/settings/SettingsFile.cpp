/*
 * Loads and saves settings by walking the `settings` table, so a new row needs no new code here.
 * Reading goes from the file's bytes through parse to valuesOf, which picks a stored value or the
 * default for each row; a failure on the way ends in damaged with a reason. Writing takes a
 * finished object and does not look at the old file, so a caller that wants to keep unknown
 * members must pass them in.
 */
#include "SettingsFile.h"

#include "SmallFile.h"
#include "XdgConfigHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <cmath>


namespace SettingsFile {

namespace {

// A stored 1 or "true" is not a boolean and gives the default. The load rule is unused, but the
// parameter lets valuesOf call both overloads in the same way.
bool readValue(const QJsonValue &stored, const Field<bool> &field, DefaultWhen)
{
    return stored.isBool() ? stored.toBool() : field.defaultValue;
}

double readValue(const QJsonValue &stored, const Field<double> &field, DefaultWhen rule)
{
    // JSON has no infinities, but the parser turns a number beyond the double
    // range into one; such a value is no usable budget or threshold either.
    if (!stored.isDouble() || !std::isfinite(stored.toDouble()))
        return field.defaultValue;
    const double value = stored.toDouble();
    // Under notPositive a stored 0.0 or -5 gives the default; under wrongKind both are kept as
    // they are.
    if (rule == DefaultWhen::notPositive && !(value > 0.0))
        return field.defaultValue;
    return value;
}

Contents damaged(QString problem)
{
    Contents contents;
    contents.state = Contents::State::damaged;
    contents.values = defaults();
    contents.problem = std::move(problem);
    return contents;
}

} // namespace

SettingsValues defaults()
{
    return valuesOf(QJsonObject());
}

SettingsValues valuesOf(const QJsonObject &object)
{
    SettingsValues values{};
    for (const Setting &setting : settings) {
        // A row kept elsewhere gets a null value, which is of neither kind, so its default is used
        // even if the file has a member of that name.
        const QJsonValue stored = setting.where == StoredIn::file ? object.value(setting.key) : QJsonValue();
        std::visit([&](const auto &field) { values.*field.member = readValue(stored, field, setting.rule); },
                   setting.field);
    }
    return values;
}

QJsonObject objectOf(const SettingsValues &values)
{
    QJsonObject object;
    for (const Setting &setting : settings) {
        if (setting.where == StoredIn::file)
            std::visit([&](const auto &field) { object.insert(setting.key, values.*field.member); }, setting.field);
    }
    return object;
}

Contents parse(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return damaged(QStringLiteral("not JSON (%1 at offset %2)").arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        return damaged(QStringLiteral("not a JSON object"));
    Contents contents;
    contents.state = Contents::State::valid;
    contents.object = document.object();
    contents.values = valuesOf(contents.object);
    return contents;
}

Contents read(const QString &filePath)
{
    SmallFile::Read file = SmallFile::read(filePath, maximumSize);
    switch (file.state) {
    // An absent file is not damage: the state stays missing and no problem is reported, so callers
    // can tell a first run from an unreadable file.
    case SmallFile::Read::State::absent: {
        Contents contents;
        contents.values = defaults();
        return contents;
    }
    case SmallFile::Read::State::failed: return damaged(std::move(file.problem));
    case SmallFile::Read::State::read: break;
    }
    return parse(file.bytes);
}

std::optional<QString> write(const QString &filePath, const QJsonObject &object)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    if (!XdgConfigHome::makePrivateFolders(folder))
        return QStringLiteral("cannot create the folder %1").arg(folder);
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    // The result of write needs no check of its own, because QSaveFile remembers a failed write
    // and commit then returns false. Until commit succeeds the old file is untouched.
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

QString defaultPath()
{
    return XdgConfigHome::path() + QStringLiteral("/meterlark/settings.json");
}

} // namespace SettingsFile
