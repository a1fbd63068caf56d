/*
 * Turns start at login on and off by writing, reading and removing one desktop entry in the
 * autostart folder. Whether it is on is kept nowhere but in that file: status() reads it afresh on
 * each call and lets startsAtLogin() judge the text, so a change made by the user or the desktop
 * shows at the next call. registerApp() replaces the whole entry with entryText(), and
 * unregisterApp() deletes it. Both return an empty optional on success and the error text on
 * failure.
 */
#include "XdgAutostart.h"

#include <XdgConfigHome.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

Q_LOGGING_CATEGORY(lcAutostart, "meterlark.autostart", QtWarningMsg)

namespace {

// An autostart entry is a few hundred bytes; anything much larger is not one.
constexpr qint64 maximumEntrySize = 64 * 1024;

// One argument of an Exec key: always quoted, with ", `, $ and \ escaped by a
// backslash, and % doubled because field codes are expanded after unquoting.
QString quoteExecArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('%')) {
            quoted += QStringLiteral("%%");
            continue;
        }
        // The path /opt/a$b becomes "/opt/a\$b" here, and escapeStringValue() then doubles that
        // backslash. A backslash in the path itself ends up as four.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// The escapes of a value of type string: applied to the Exec line after its
// quoting, which doubles every backslash of the quoted text once more.
QString escapeStringValue(const QString &value)
{
    QString escaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A raw newline would end the key's line and turn the rest of the path into a line of its
        // own. A blank needs its escape only in first place, where a reader drops it as padding
        // after the equals sign; that can happen to TryExec, since the Exec value starts with a
        // quote.
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            escaped += QStringLiteral("\\s");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

// An empty executable is resolved once, here, so the application object must exist by then.
XdgAutostart::XdgAutostart(QString autostartFolder, QString executable)
    : m_folder(std::move(autostartFolder))
    , m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executable))
{
}

QString XdgAutostart::defaultFolder()
{
    return XdgConfigHome::path() + QStringLiteral("/autostart");
}

QString XdgAutostart::entryPath() const
{
    return m_folder + QStringLiteral("/" METERLARK_APP_ID ".desktop");
}

QByteArray XdgAutostart::entryText(const QString &executable)
{
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Version=1.5\n");
    text += QStringLiteral("Name=Meterlark\n");
    text += QStringLiteral("Comment=Daily cost of the Vantrel coding agent in the system tray\n");
    // The order matters: a reader undoes the string escapes first and the quoting second. TryExec
    // below holds a plain path, not a command line, so it gets the escapes without quotes or
    // doubled percent signs.
    text += QStringLiteral("Exec=") + escapeStringValue(quoteExecArgument(executable)) + QLatin1Char('\n');
    // A moved or removed program makes the session skip the entry quietly.
    text += QStringLiteral("TryExec=") + escapeStringValue(executable) + QLatin1Char('\n');
    text += QStringLiteral("Icon=" METERLARK_APP_ID "\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool XdgAutostart::startsAtLogin(const QByteArray &entryText)
{
    bool inMainGroup = false;
    bool sawMainGroup = false;
    bool hidden = false;
    for (QByteArray line : entryText.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // A group header decides whether the keys after it count; the same key in another group,
        // or before the first header, is ignored.
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        // One such line is enough: a later Hidden=false does not switch the entry back on.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            hidden = true;
    }
    return sawMainGroup && !hidden;
}

LoginItemService::Status XdgAutostart::status() const
{
    const QString path = entryPath();
    // Only a regular file is read: a FIFO or device there must not block us.
    const QFileInfo info(path);
    // isFile() follows symbolic links, so a link to a regular file counts, while a missing entry
    // or a dangling link does not.
    if (!info.isFile() || info.size() > maximumEntrySize)
        return Status::notRegistered;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcAutostart) << "cannot read" << path << file.errorString();
        return Status::notRegistered;
    }
    // The limit on the read holds even if the file has grown since its size was checked.
    return startsAtLogin(file.read(maximumEntrySize)) ? Status::enabled : Status::notRegistered;
}

std::optional<QString> XdgAutostart::registerApp()
{
    if (!XdgConfigHome::makePrivateFolders(m_folder))
        return QStringLiteral("cannot create the autostart folder %1").arg(m_folder);
    const QString path = entryPath();
    // The text goes to a temporary file that replaces the entry only in commit(), so a failure
    // leaves an earlier entry intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    // The result needs no check here, because commit() fails after any failed write.
    file.write(entryText(m_executable));
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    qCDebug(lcAutostart) << "registered" << path;
    return std::nullopt;
}

std::optional<QString> XdgAutostart::unregisterApp()
{
    const QString path = entryPath();
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, hence the second test: such a link
    // is still removed. With no entry at all there is nothing to do, and that counts as success.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile file(path);
    if (!file.remove())
        return QStringLiteral("cannot remove %1: %2").arg(path, file.errorString());
    qCDebug(lcAutostart) << "unregistered" << path;
    return std::nullopt;
}
