/*
 * Serves a read by filtering the last query's rows while the file stamps match; otherwise queries
 * again, replaces the cached state as a whole and decides whether that result may be reused.
 */
#include "SessionQueryCache.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSessionCache, "meterlark.datasource.sqlite.cache", QtWarningMsg)

namespace {

// Must equal the span subtracted in the query's own text, or filtered and queried rows would
// differ.
constexpr qint64 kWindowMs = 172800000;

// An absent file counts as settled, so a missing log does not prevent reuse; read tests for the
// database separately.
bool settled(const std::optional<LocalFiles::Stamp> &s, std::int64_t settledBeforeNs)
{
    return !s || LocalFiles::isSettled(*s, settledBeforeNs);
}

} // namespace

SessionQueryCache::Files SessionQueryCache::stamps(const std::string &databasePath)
{
    // The write-ahead log holds committed rows that the database file does
    // not yet; a checkpoint moves them and changes the database's stamp.
    return Files{LocalFiles::stampOf(databasePath), LocalFiles::stampOf(databasePath + "-wal")};
}

std::vector<VantrelEntry> SessionQueryCache::read(const std::string &databasePath, Instant now,
                                                  const SQLiteSessionReader::Options &options,
                                                  std::int64_t settledBeforeNs)
{
    const qint64 nowMs = SQLiteSessionReader::nowMillis(now);
    const Files files = stamps(databasePath);
    if (m_valid && files == m_files && nowMs >= m_queriedAtMs) {
        std::vector<VantrelEntry> entries;
        entries.reserve(m_result.entries.size());
        for (std::size_t i = 0; i < m_result.entries.size(); ++i) {
            // Dereferenced unchecked because m_valid requires a time in each row. Strict like the
            // query: at nowMs 172800500, a row created at 500 is dropped and 501 kept.
            if (*m_result.createdMs[i] > nowMs - kWindowMs)
                entries.push_back(m_result.entries[i]);
        }
        return entries;
    }

    // Stamped before the query, so that a change during it shows next time.
    m_result = SQLiteSessionReader::query(databasePath, nowMs, options);
    m_files = files;
    m_queriedAtMs = nowMs;
    m_valid = m_result.exitedCleanly && files.database && settled(files.database, settledBeforeNs)
        && settled(files.log, settledBeforeNs);
    // One row without an integer time bars reuse of the whole result; having no rows does not.
    for (const std::optional<qint64> &created : m_result.createdMs)
        m_valid = m_valid && created.has_value();
    qCDebug(lcSessionCache) << "queried sqlite3:" << m_result.entries.size() << "rows, reusable:" << m_valid;
    return m_result.entries;
}
