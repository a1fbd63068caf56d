#pragma once

#include "EntryVisitor.h"
#include "ModelPricing.h"

#include <DataSourceStatus.h>
#include <EntrySource.h>
#include <FoldRule.h>
#include <VantrelEntry.h>
#include <WallClock.h>

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one way into the agent's local data, "~/.local/share/vantrel". Finds
// out once per object which layout the directory holds (database, message
// files or logs) and returns the entries that the matching reader produces,
// unchanged. fetchEntryList reads only what changed since its last call,
// keeping what it read in this object. It and detectFormat are safe to call from several
// threads at once, the first detection included.
class VantrelDataSource : public EntrySource {
public:
    struct Config {
        QString home;                          // the user's home directory; empty: QDir::homePath()
        Clock clock;                           // the time of reading; empty: the wall clock
        std::string sqliteProgram = "/usr/bin/sqlite3";
        // Receives the SQLite failure line (without its line feed); empty:
        // the line goes to standard output.
        std::function<void(std::string_view line)> diagnostic;
        // A file or directory changed less than this long ago is read again
        // next time even if it looks unchanged (its times may not yet show a
        // second change within the same clock tick). Files on network file
        // systems may carry a server's clock: the margin absorbs some skew.
        std::int64_t settleMarginNs = 1000000000;
        // The incremental log read reads this many bytes at a time, so that
        // a huge log does not sit in memory whole. Each reading thread's
        // buffer is fresh memory, which costs more than the reads a larger
        // one saves.
        std::size_t logPieceBytes = std::size_t(64) << 10;
        // The user's price file (see PriceFile); empty: none, the built-in
        // table alone. Looked at (one stat) at the start of every fetch: when
        // it changed, it is read again, each of its problems goes to
        // priceDiagnostic once, and when the prices it gives changed, every
        // kept entry is dropped so that the fetch reads and prices all again.
        QString priceFile;
        // Receives each price file problem line (without its line feed);
        // empty: standard error.
        std::function<void(std::string_view line)> priceDiagnostic;
        // Above 0 (incremental reads only): the lists keep whole only the
        // records of about this many seconds before the time of reading and
        // the undated ones, and hold older ones as sums per 15-minute slice
        // and model (see EntryList), which is what a program that runs for
        // days needs for today and the history. The database layout keeps
        // only recent sessions anyway. 0: every record is kept whole.
        double keepWholeSeconds = 0;
    };

    // What a program that runs for days keeps whole (Config::keepWholeSeconds).
    static constexpr double kResidentKeepWholeSeconds = FoldRule::kResidentKeepWholeSeconds;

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

    ~VantrelDataSource() override;

    // The entries of the detected layout: the same entries, in the same
    // order, as a full read at the same time. Overlapping calls take turns; each still reads
    // the current state of the files. The list shares what did not change
    // with the lists of earlier calls instead of copying it. changes (see
    // EntrySource) lets the message-file read look only where something
    // changed; without it, every file is stamped.
    EntryList fetchEntryList(const FileChanges &changes) override;
    EntryList fetchEntryList() { return fetchEntryList(FileChanges::unknown()); }
    // The entries the history of the period from `from` on needs: for the
    // database, the history query's sessions (read afresh, not kept; not the
    // 48-hour query's); for the other layouts, fetchEntryList's list.
    EntryList fetchHistoryList(Instant from);
    // fetchEntryList's entries and fetchHistoryList's, handed to onEntry one
    // at a time in the same order and read afresh, for a command that folds
    // them as they come: message files one at a time, logs a piece at a time
    // (Config::logPieceBytes), the database's rows as the tool prints them.
    // Nothing read is kept; fetchEntryList's kept entries are not used (a
    // changed price file drops them, as a fetch would). False when onEntry
    // stopped the read.
    bool visitEntries(const EntryVisitor &onEntry);
    bool visitHistory(Instant from, const EntryVisitor &onEntry);

    // The prices the last fetch used (the built-in table before the first).
    std::shared_ptr<const ModelPricing::PriceTable> prices() const;
    // The price file's state as of the last fetch: see PriceFile::summary
    // ("none" before the first, and without a price file).
    QString priceFileSummary() const;

private:
    DataSourceStatus detect() const;
    // Looks at the price file; true when the prices changed.
    bool refreshPrices();
    // The prices a read starts with: the price file looked at, and the kept
    // entries dropped when its prices changed.
    std::shared_ptr<const ModelPricing::PriceTable> pricesForRead();
    Instant now() const;
    std::int64_t settledBeforeNs() const;

    struct Caches;

    Config m_config;
    QString m_vantrelDirText;
    std::string m_vantrelDir;  // native bytes

    std::once_flag m_detectOnce;
    std::optional<DataSourceStatus> m_cachedFormat;  // written once, inside m_detectOnce
    mutable std::mutex m_statusMutex;
    DataSourceStatus m_status = DataSourceStatus::noData();

    mutable std::mutex m_readMutex;  // serialises incremental reads
    std::unique_ptr<Caches> m_caches;  // guarded by m_readMutex

    struct PriceState;
    mutable std::mutex m_priceMutex;
    std::unique_ptr<PriceState> m_priceState;  // guarded by m_priceMutex
};
