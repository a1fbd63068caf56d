#pragma once

#include <QByteArray>
#include <QString>

// The user's configuration folder as the XDG Base Directory rules define it:
// $XDG_CONFIG_HOME when it is set to an absolute path, otherwise ~/.config.
// (A relative or empty value is ignored, as those rules require.)
namespace XdgConfigHome {

// The rule itself, with the environment value and the home folder passed in.
QString resolve(const QByteArray &xdgConfigHomeValue, const QString &homePath);

// The rule applied to this process's environment.
QString path();

// The user's price file, $XDG_CONFIG_HOME/meterlark/prices.json (read, never
// written, by Meterlark).
QString priceFilePath();

// Creates the folder and its missing parents, each with mode 0700 as the XDG
// rules ask of folders made below the configuration folder. True when the
// folder exists afterwards.
bool makePrivateFolders(const QString &folderPath);

} // namespace XdgConfigHome
