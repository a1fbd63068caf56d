#include "SettingsFile.h"

#include "XdgConfigHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsFile {

namespace {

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
    if (rule == DefaultWhen::notPositive && !(value > 0.0))
        return field.defaultValue;
    return value;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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
    const QByteArray nativePath = QFile::encodeName(filePath);
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            Contents contents;
            contents.values = defaults();
            return contents;
        }
        return damaged(QStringLiteral("cannot open: %1").arg(errnoText(error)));
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return damaged(QStringLiteral("cannot inspect: %1").arg(errnoText(errno)));
    if (!S_ISREG(status.st_mode))
        return damaged(QStringLiteral("not a regular file"));

    // Read up to one byte past the limit: the size may change while we read.
    QByteArray bytes;
    bytes.resize(maximumSize + 1);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return damaged(QStringLiteral("cannot read: %1").arg(errnoText(errno)));
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > maximumSize)
        return damaged(QStringLiteral("larger than %1 bytes").arg(maximumSize));
    bytes.truncate(filled);
    return parse(bytes);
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
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

QString defaultPath()
{
    return XdgConfigHome::path() + QStringLiteral("/meterlark/settings.json");
}

} // namespace SettingsFile
