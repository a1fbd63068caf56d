#include "VantrelDataSource.h"

#include "FreedMemory.h"
#include "JsonMessageReader.h"
#include "LocalFiles.h"
#include "LogFileCache.h"
#include "MessageFileCache.h"
#include "PriceFile.h"
#include "ReaderSupport.h"
#include "SQLiteSessionReader.h"
#include "SessionQueryCache.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>

Q_LOGGING_CATEGORY(lcDataSource, "meterlark.datasource", QtWarningMsg)

namespace {

void writeToStandardError(std::string_view line)
{
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void writeToStandardOutput(std::string_view line)
{
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace

// The caches keep entries priced with one table: a new table gets new caches.
struct VantrelDataSource::Caches {
    Caches(const Config &config, const std::shared_ptr<const ModelPricing::PriceTable> &prices)
        : messages(prices, config.keepWholeSeconds)
        , logs(config.logPieceBytes, prices, config.keepWholeSeconds)
    {
    }
    SessionQueryCache sessions;
    MessageFileCache messages;
    LogFileCache logs;
};

struct VantrelDataSource::PriceState {
    std::optional<LocalFiles::Stamp> stamp;  // of the last look; nothing: absent
    bool settled = false;
    bool looked = false;
    PriceFile::Contents contents;            // of the last read
    std::shared_ptr<const ModelPricing::PriceTable> table = ModelPricing::PriceTable::builtin();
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
    , m_caches(std::make_unique<Caches>(m_config, ModelPricing::PriceTable::builtin()))
    , m_priceState(std::make_unique<PriceState>())
{
    if (m_config.home.isEmpty())
        m_config.home = QDir::homePath();
    if (!m_config.clock)
        m_config.clock = &wallClock;
    if (!m_config.diagnostic)
        m_config.diagnostic = &writeToStandardOutput;
    if (!m_config.priceDiagnostic)
        m_config.priceDiagnostic = &writeToStandardError;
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

bool VantrelDataSource::refreshPrices()
{
    if (m_config.priceFile.isEmpty())
        return false;
    std::lock_guard lock(m_priceMutex);
    PriceState &s = *m_priceState;
    const std::string path = QFile::encodeName(m_config.priceFile).toStdString();
    const std::optional<LocalFiles::Stamp> stamp = LocalFiles::stampOf(path);
    if (s.looked && s.settled && s.stamp == stamp)
        return false;
    // Stamped before reading: a change after the stamp shows in the next one.
    PriceFile::Contents contents = PriceFile::read(m_config.priceFile);
    s.looked = true;
    s.stamp = stamp;
    s.settled = !stamp || LocalFiles::isSettled(*stamp, settledBeforeNs());
    // A file read again unchanged (its stamp was too recent to trust, or
    // only its times changed) repeats none of its problems.
    const bool changed = contents.state != s.contents.state || contents.bytes != s.contents.bytes
        || contents.problems != s.contents.problems;
    if (changed) {
        for (const PriceFile::Problem &p : contents.problems)
            m_config.priceDiagnostic(PriceFile::problemLine(m_config.priceFile, p).toUtf8().toStdString());
    }
    const bool pricesChanged = contents.entries != s.table->userEntries();
    if (pricesChanged)
        s.table = contents.entries.empty() ? ModelPricing::PriceTable::builtin()
                                           : std::make_shared<const ModelPricing::PriceTable>(contents.entries);
    s.contents = std::move(contents);
    return pricesChanged;
}

std::shared_ptr<const ModelPricing::PriceTable> VantrelDataSource::prices() const
{
    std::lock_guard lock(m_priceMutex);
    return m_priceState->table;
}

QString VantrelDataSource::priceFileSummary() const
{
    std::lock_guard lock(m_priceMutex);
    return PriceFile::summary(m_priceState->contents);
}

EntryList VantrelDataSource::fetchEntryList(const FileChanges &changes)
{
    const DataSourceStatus format = detectFormat();
    // The time of reading is taken inside the lock, so that a caller who
    // waited gets entries dated at its own read.
    std::lock_guard lock(m_readMutex);
    // Entries kept from earlier reads carry the old prices: dropping the
    // caches makes this read a full one, priced with the new table.
    if (refreshPrices())
        m_caches = std::make_unique<Caches>(m_config, prices());
    if (format.isConnected(kSQLite)) {
        const SQLiteSessionReader::Options options{m_config.sqliteProgram, m_config.diagnostic, prices()};
        return EntryList(m_caches->sessions.read(LocalFiles::join(m_vantrelDir, "vantrel.db"), now(), options, settledBeforeNs()));
    }
    EntryList list;
    if (format.isConnected(kJSON))
        list = m_caches->messages.read(LocalFiles::join(m_vantrelDir, "storage/message"), changes, now(), settledBeforeNs());
    else if (format.isConnected(kLogs))
        list = m_caches->logs.read(LocalFiles::join(m_vantrelDir, "log"), now(), settledBeforeNs());
    // A program that runs for days gives back what a big read left free.
    if (m_config.keepWholeSeconds > 0)
        FreedMemory::release();
    return list;
}

EntryList VantrelDataSource::fetchHistoryList(Instant from)
{
    if (!detectFormat().isConnected(kSQLite))
        return fetchEntryList();
    // Priced with the table in effect now, as today's read would be.
    const SQLiteSessionReader::Options options{m_config.sqliteProgram, m_config.diagnostic, pricesForRead()};
    return EntryList(SQLiteSessionReader::readHistory(LocalFiles::join(m_vantrelDir, "vantrel.db"), from, options));
}

std::shared_ptr<const ModelPricing::PriceTable> VantrelDataSource::pricesForRead()
{
    std::lock_guard lock(m_readMutex);
    if (refreshPrices())
        m_caches = std::make_unique<Caches>(m_config, prices());
    return prices();
}

Instant VantrelDataSource::now() const
{
    return m_config.clock();
}

std::int64_t VantrelDataSource::settledBeforeNs() const
{
    return LocalFiles::coarseWallClockNs() - m_config.settleMarginNs;
}
