/*
 * Works out the configuration folder from the environment, builds the price file's path on it, and
 * creates missing folders parent first.
 */
#include "XdgConfigHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace XdgConfigHome {

QString resolve(const QByteArray &xdgConfigHomeValue, const QString &homePath)
{
    const QString value = QFile::decodeName(xdgConfigHomeValue);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(homePath + QStringLiteral("/.config"));
}

QString path()
{
    return resolve(qgetenv("XDG_CONFIG_HOME"), QDir::homePath());
}

bool makePrivateFolders(const QString &folderPath)
{
    const QFileInfo info(folderPath);
    if (info.isDir())
        return true;
    // Something other than a folder holds the name; isSymLink() also catches a dangling link, for
    // which exists() is false.
    if (info.exists() || info.isSymLink())
        return false;
    const QString parent = info.absolutePath();
    // The root is its own parent, which ends the recursion; a parent that cannot be made fails the
    // whole call.
    if (parent != info.absoluteFilePath() && !makePrivateFolders(parent))
        return false;
    // Another process may create it between the test above and here.
    return QDir().mkdir(folderPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
        || QFileInfo(folderPath).isDir();
}

QString priceFilePath()
{
    return path() + QStringLiteral("/meterlark/prices.json");
}

} // namespace XdgConfigHome
