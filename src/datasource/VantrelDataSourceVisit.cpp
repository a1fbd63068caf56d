// The visiting reads of VantrelDataSource: the same records as its fetches,
// handed over one at a time and never held together.

#include "VantrelDataSource.h"

#include "JsonMessageReader.h"
#include "LocalFiles.h"
#include "LogReader.h"
#include "SQLiteSessionReader.h"

// Both visits pick one store by what detectFormat reports, and only the first connected one is
// read, in the order SQLite, JSON messages, logs. The chosen reader's bool is passed back
// unchanged. With no store connected, visitEntries returns true without calling onEntry, so an
// empty visit counts as a success.
bool VantrelDataSource::visitEntries(const EntryVisitor &onEntry)
{
    const DataSourceStatus format = detectFormat();
    const std::shared_ptr<const ModelPricing::PriceTable> table = pricesForRead();
    const Instant readAt = now();
    if (format.isConnected(kSQLite)) {
        const SQLiteSessionReader::Options options{m_config.sqliteProgram, m_config.diagnostic, table};
        return SQLiteSessionReader::visit(LocalFiles::join(m_vantrelDir, "vantrel.db"), readAt, options, onEntry);
    }
    if (format.isConnected(kJSON))
        return JsonMessageReader::visit(LocalFiles::join(m_vantrelDir, "storage/message"), readAt, *table, onEntry);
    if (format.isConnected(kLogs))
        return LogReader::visit(LocalFiles::join(m_vantrelDir, "log"), readAt, *table, m_config.logPieceBytes, onEntry);
    return true;
}

bool VantrelDataSource::visitHistory(Instant from, const EntryVisitor &onEntry)
{
    // Only the SQLite reader is given from. For the other formats visitEntries runs without it, so
    // here the visitor cannot count on from having limited what it receives.
    if (!detectFormat().isConnected(kSQLite))
        return visitEntries(onEntry);
    const SQLiteSessionReader::Options options{m_config.sqliteProgram, m_config.diagnostic, pricesForRead()};
    return SQLiteSessionReader::visitHistory(LocalFiles::join(m_vantrelDir, "vantrel.db"), from, options, onEntry);
}
