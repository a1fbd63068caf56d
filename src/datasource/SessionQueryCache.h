#pragma once

#include "LocalFiles.h"
#include "SQLiteSessionReader.h"

#include <VantrelEntry.h>

#include <optional>
#include <string>
#include <vector>

// The database layout read incrementally: starts sqlite3 only when the
// database or its write-ahead log changed since the last query (or the clock
// went back); otherwise returns the rows of the last query that are still in
// the moving 48-hour window, which is exactly what a new query would return.
//
// Why filtering is exact: let W0 be the rows inside the window at the last
// query's time t0 and R0 its newest 500 (what the query returned). At a later
// t1 with the same data, the window W1 is W0 without its oldest rows (those
// created at or before t1 - 48 h), a tail of W0 in newest-first order. If
// that tail reaches into R0, W1 has fewer than 500 rows and all of them lie in
// R0; otherwise the newest 500 of W1 are R0 itself. Either way the newest 500
// of W1 are R0 filtered by the window, in R0's order.
//
// A failure to start the tool, a query that did not end cleanly or a row whose
// time is not an SQL integer (compared by SQLite's own type rules) is never
// reused: the next call asks the tool again, and a start failure prints its
// line each time.
//
// Not thread-safe: the owner serialises calls.
class SessionQueryCache {
public:
    std::vector<VantrelEntry> read(const std::string &databasePath, Instant now,
                                   const SQLiteSessionReader::Options &options, std::int64_t settledBeforeNs);

private:
    struct Files {
        std::optional<LocalFiles::Stamp> database, log;
        friend bool operator==(const Files &, const Files &) = default;
    };
    static Files stamps(const std::string &databasePath);

    bool m_valid = false;
    Files m_files;
    qint64 m_queriedAtMs = 0;
    SQLiteSessionReader::QueryResult m_result;
};
