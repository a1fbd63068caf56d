#pragma once

#include <LoginItemService.h>

#include <QString>

// Launch at login through an XDG autostart entry: the desktop entry
// <autostart folder>/<application id>.desktop, which the desktop session
// starts when the user logs in. The entry is ours alone; unregistering
// removes it.
//
// Status: enabled when the entry is a readable file whose [Desktop Entry]
// group neither says Hidden=true nor X-GNOME-Autostart-enabled=false;
// notRegistered otherwise.
class XdgAutostart : public LoginItemService {
public:
    // autostartFolder defaults to $XDG_CONFIG_HOME/autostart, executable to
    // this program's own path.
    explicit XdgAutostart(QString autostartFolder = defaultFolder(), QString executable = QString());

    static QString defaultFolder();

    QString entryPath() const;

    Status status() const override;
    std::optional<QString> registerApp() override;
    std::optional<QString> unregisterApp() override;

    // The whole entry that starts executable, with its Exec line quoted so
    // that any path (blanks, quotes, backslashes, $, backticks, %, newlines)
    // reaches the program unchanged.
    static QByteArray entryText(const QString &executable);

    // Is the entry text one that the session starts (the status rule above)?
    static bool startsAtLogin(const QByteArray &entryText);

private:
    QString m_folder;
    QString m_executable;
};
