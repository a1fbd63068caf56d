#include "VantrelDataSource.h"

#include "JsonMessageReader.h"
#include "LocalFiles.h"
#include "LogFileCache.h"
#include "LogReader.h"
#include "MessageFileCache.h"
#include "ReaderSupport.h"
#include "SQLiteSessionReader.h"
#include "SessionQueryCache.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>

Q_LOGGING_CATEGORY(lcDataSource, "meterlark.datasource", QtWarningMsg)

namespace {

void writeToStandardOutput(std::string_view line)
{
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

struct VantrelDataSource::Caches {
    explicit Caches(std::size_t logPieceBytes) : logs(logPieceBytes) {}
    SessionQueryCache sessions;
    MessageFileCache messages;
    LogFileCache logs;
};

VantrelDataSource::VantrelDataSource()
    : VantrelDataSource(Config{})
{
}

VantrelDataSource::VantrelDataSource(const QString &home)
    : VantrelDataSource(Config{.home = home})
{
}

VantrelDataSource::VantrelDataSource(Config config)
    : m_config(std::move(config))
    , m_caches(std::make_unique<Caches>(m_config.logPieceBytes))
{
    if (m_config.home.isEmpty())
        m_config.home = QDir::homePath();
    if (!m_config.clock)
        m_config.clock = &ReaderSupport::wallClockNow;
    if (!m_config.diagnostic)
        m_config.diagnostic = &writeToStandardOutput;
    m_vantrelDirText = dataDirectory(m_config.home);
    m_vantrelDir = QFile::encodeName(m_vantrelDirText).toStdString();
}

VantrelDataSource::~VantrelDataSource() = default;

QString VantrelDataSource::dataDirectory(const QString &home)
{
    // Absolute, so that the database path handed to the tool can never be
    // taken for one of its options.
    return QDir::cleanPath(QDir(home).absolutePath() + QStringLiteral("/.local/share/vantrel"));
}

DataSourceStatus VantrelDataSource::detect() const
{
    if (!LocalFiles::isDirectory(m_vantrelDir))
        return DataSourceStatus::noData();
    if (LocalFiles::exists(LocalFiles::join(m_vantrelDir, "vantrel.db")))
        return DataSourceStatus::connected(kSQLite);
    if (LocalFiles::exists(LocalFiles::join(m_vantrelDir, "storage/message")))
        return DataSourceStatus::connected(kJSON);
    if (LocalFiles::exists(LocalFiles::join(m_vantrelDir, "log")))
        return DataSourceStatus::connected(kLogs);
    return DataSourceStatus::noData();
}

DataSourceStatus VantrelDataSource::detectFormat()
{
    std::call_once(m_detectOnce, [this] {
        const DataSourceStatus found = detect();
        qCDebug(lcDataSource) << "layout of" << m_vantrelDirText << "is" << (found.payload.isEmpty() ? QStringLiteral("noData") : found.payload);
        m_cachedFormat = found;
        std::lock_guard lock(m_statusMutex);
        m_status = found;
    });
    // call_once orders the write above before every return from it.
    return *m_cachedFormat;
}

DataSourceStatus VantrelDataSource::status() const
{
    std::lock_guard lock(m_statusMutex);
    return m_status;
}

EntryList VantrelDataSource::fetchEntryList()
{
    const DataSourceStatus format = detectFormat();
    if (m_config.incremental) {
        // The time of reading is taken inside the lock, so that a caller who
        // waited gets entries dated at its own read.
        std::lock_guard lock(m_readMutex);
        if (format.isConnected(kSQLite)) {
            const SQLiteSessionReader::Options options{m_config.sqliteProgram, m_config.diagnostic};
            return EntryList(m_caches->sessions.read(LocalFiles::join(m_vantrelDir, "vantrel.db"), now(), options, settledBeforeNs()));
        }
        if (format.isConnected(kJSON))
            return m_caches->messages.read(LocalFiles::join(m_vantrelDir, "storage/message"), now(), settledBeforeNs());
        if (format.isConnected(kLogs))
            return m_caches->logs.read(LocalFiles::join(m_vantrelDir, "log"), now(), settledBeforeNs());
        return {};
    }
    if (format.isConnected(kSQLite))
        return EntryList(readSQLiteEntries());
    if (format.isConnected(kJSON))
        return EntryList(readJSONEntries());
    if (format.isConnected(kLogs))
        return EntryList(readLogEntries());
    return {};
}

EntryList VantrelDataSource::fetchHistoryList(Instant from)
{
    if (!detectFormat().isConnected(kSQLite))
        return fetchEntryList();
    const SQLiteSessionReader::Options options{m_config.sqliteProgram, m_config.diagnostic};
    return EntryList(SQLiteSessionReader::readHistory(LocalFiles::join(m_vantrelDir, "vantrel.db"), from, options));
}

Instant VantrelDataSource::now() const
{
    return m_config.clock();
}

std::int64_t VantrelDataSource::settledBeforeNs() const
{
    return LocalFiles::coarseWallClockNs() - m_config.settleMarginNs;
}

int VantrelDataSource::sqliteQueries() const
{
    std::lock_guard lock(m_readMutex);
    return m_caches->sessions.queries();
}

std::vector<VantrelEntry> VantrelDataSource::readSQLiteEntries() const
{
    const SQLiteSessionReader::Options options{m_config.sqliteProgram, m_config.diagnostic};
    return SQLiteSessionReader::read(LocalFiles::join(m_vantrelDir, "vantrel.db"), now(), options);
}

std::vector<VantrelEntry> VantrelDataSource::readJSONEntries() const
{
    return JsonMessageReader::read(LocalFiles::join(m_vantrelDir, "storage/message"), now());
}

std::vector<VantrelEntry> VantrelDataSource::readLogEntries() const
{
    return LogReader::read(LocalFiles::join(m_vantrelDir, "log"), now());
}
