#pragma once

#include <DataSourceStatus.h>
#include <EntrySource.h>
#include <VantrelEntry.h>

#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one way into the agent's local data, "~/.local/share/vantrel". Finds
// out once per object which layout the directory holds (database, message
// files or logs) and returns the entries that the matching reader produces,
// unchanged. fetchEntries and detectFormat are safe to call from several
// threads at once, the first detection included.
class VantrelDataSource : public EntrySource {
public:
    struct Config {
        QString home;                          // the user's home directory; empty: QDir::homePath()
        std::function<Instant()> clock;        // the time of reading; empty: the wall clock
        std::string sqliteProgram = "/usr/bin/sqlite3";
        // Receives the SQLite failure line (without its line feed); empty:
        // the line goes to standard output.
        std::function<void(std::string_view line)> diagnostic;
    };

    static inline const QString kSQLite = QStringLiteral("SQLite");
    static inline const QString kJSON = QStringLiteral("JSON");
    static inline const QString kLogs = QStringLiteral("Logs");

    VantrelDataSource();
    explicit VantrelDataSource(const QString &home);
    explicit VantrelDataSource(Config config);

    // home + "/.local/share/vantrel" (the engine watches the same path).
    static QString dataDirectory(const QString &home);
    QString vantrelDir() const { return m_vantrelDirText; }

    // The layout, detected on the first call and cached for the object's
    // life; later calls do not touch the file system.
    DataSourceStatus detectFormat();
    // The last detection's result; noData before the first.
    DataSourceStatus status() const;

    std::vector<VantrelEntry> fetchEntries() override;

    std::vector<VantrelEntry> readSQLiteEntries() const;
    std::vector<VantrelEntry> readJSONEntries() const;
    std::vector<VantrelEntry> readLogEntries() const;

private:
    DataSourceStatus detect() const;
    Instant now() const;

    Config m_config;
    QString m_vantrelDirText;
    std::string m_vantrelDir;  // native bytes

    std::once_flag m_detectOnce;
    std::optional<DataSourceStatus> m_cachedFormat;  // written once, inside m_detectOnce
    mutable std::mutex m_statusMutex;
    DataSourceStatus m_status = DataSourceStatus::noData();
};
