#include "LogReader.h"

#include "FieldRules.h"
#include "LineSplitter.h"
#include "LocalFiles.h"
#include "ModelPricing.h"
#include "ReaderSupport.h"
#include "Rfc3339.h"
#include "StrictJson.h"

#include <FreshPages.h>

#include <QLoggingCategory>

#include <algorithm>
#include <array>
#include <utility>
#include <cstring>
#include <optional>

Q_LOGGING_CATEGORY(lcLogs, "meterlark.datasource.logs", QtWarningMsg)

namespace LogReader {

std::optional<std::size_t> Pieces::readMore(const LocalFiles::OpenFile &file, std::int64_t offset, std::size_t length)
{
    if (m_capacity - m_size < length)
        reserve(m_size + length);
    const auto got = file.readUpTo(offset, length, m_data.get() + m_size);
    if (got)
        m_size += *got;
    return got;
}

void Pieces::reserve(std::size_t n)
{
    if (n <= m_capacity)
        return;
    auto data = std::make_unique_for_overwrite<char[]>(n + StrictJson::kPadding);
    // Read into at once: a piece's pages in one call rather than a fault each.
    FreshPages::populate(data.get() + m_size, n - m_size);
    if (m_size > 0)
        std::memcpy(data.get(), m_data.get(), m_size);
    m_data = std::move(data);
    m_capacity = n;
}

void Pieces::dropFront(std::size_t n)
{
    n = std::min(n, m_size);
    if (n < m_size)
        std::memmove(m_data.get(), m_data.get() + n, m_size - n);
    m_size -= n;
}

namespace {

// The provider and model texts and the price of each pair met in one read:
// a log names a handful of pairs on almost every line. A known pair is found
// by its bytes, without decoding, hashing or building a price key; its
// texts are shared by every entry that names it. The first kCapacity pairs
// are remembered; any others are decoded and looked up each time.
class ModelMemo {
public:
    explicit ModelMemo(const ModelPricing::PriceTable &prices)
        : m_prices(prices)
    {
        m_known.reserve(kCapacity);
    }

    struct Model {
        QString provider, model;
        ModelPricing::Quote quote;
        int slot = -1;  // its place among the first kCapacity pairs; -1 beyond them
    };
    static constexpr std::size_t kCapacity = 16;

    // provider and model: the records' UTF-8 texts (empty when absent).
    const Model &find(std::string_view provider, std::string_view model)
    {
        for (const Known &k : m_known) {
            if (k.provider == provider && k.model == model)
                return k.found;
        }
        Model found;
        found.provider = QString::fromUtf8(provider.data(), qsizetype(provider.size()));
        found.model = QString::fromUtf8(model.data(), qsizetype(model.size()));
        found.quote = m_prices.quote(ModelPricing::pricingKey(found.provider, found.model));
        if (m_known.size() < kCapacity) {
            found.slot = int(m_known.size());
            m_known.push_back({std::string(provider), std::string(model), std::move(found)});
            return m_known.back().found;
        }
        m_other = std::move(found);
        return m_other;
    }

private:
    struct Known {
        std::string provider, model;
        Model found;
    };
    const ModelPricing::PriceTable &m_prices;
    std::vector<Known> m_known;  // never beyond kCapacity: references stay valid
    Model m_other;
};

// What one line says, before it becomes an entry: its texts as the parse
// left them (valid until the next line).
struct Line {
    const ModelMemo::Model *model = nullptr;
    qint64 inputTokens = 0;
    qint64 outputTokens = 0;
    double cost = 0;
    Instant when = 0;  // 0 when undated
    bool undated = false;
    const std::string *session = nullptr;  // UTF-8; nullptr when the line names none
};

// Reads the lines of one text. Per line it parses into one reused object, so
// a log whose lines look alike is read with few allocations.
class EntryReader {
public:
    explicit EntryReader(const ModelPricing::PriceTable &prices)
        : m_models(prices)
    {
    }

    // The entry a line makes, its session text from texts.
    static VantrelEntry entryOf(const Line &line, ReaderSupport::StringPool &texts)
    {
        VantrelEntry e;
        e.provider = line.model->provider;
        e.model = line.model->model;
        e.inputTokens = line.inputTokens;
        e.outputTokens = line.outputTokens;
        if (line.session)
            e.sessionID = texts.text(*line.session);
        e.cost = line.cost;
        e.priceSource = line.model->quote.source;
        e.timestamp = e.lastActivity = line.when;
        return e;
    }

    // Calls onLine(const Line &) per line that makes an entry, in order.
    // Before the bulk of a large text, reserve(n) is told about how many more
    // entries to expect, judged from the density of entries in its first
    // lines: growing storage entry by entry would move every entry read so far
    // at each regrowth. A text whose first lines hold no entries reserves
    // nothing, and no text reserves much more than its own size, so a damaged
    // file cannot make a reader hold storage for entries it never finds.
    // padded: text lies in a buffer with StrictJson::kPadding readable
    // bytes behind it, and its lines are parsed where they lie.
    template <typename Reserve, typename OnEntry>
    void read(std::string_view text, Reserve &&reserve, OnEntry &&onEntry, bool padded = false)
    {
        std::size_t entries = 0;
        const auto onLine = [&](std::string_view text) {
            Line line;
            if (lineOf(text, padded, line)) {
                ++entries;
                onEntry(std::as_const(line));
            }
        };
        // The sample ends just after a line feed, so both parts cut into the
        // same lines as the whole text.
        std::size_t sampleEnd = text.size();
        if (text.size() > kSampleBytes) {
            const std::size_t lf = text.find('\n', kSampleBytes);
            sampleEnd = lf == std::string_view::npos ? text.size() : lf + 1;
        }
        LineSplitter::forEachLine(text.substr(0, sampleEnd), onLine);
        if (sampleEnd == text.size())
            return;
        if (entries > 0) {
            const std::size_t rest = text.size() - sampleEnd;
            const double perByte = double(entries) / double(sampleEnd);
            // At most one entry per kMinBytesPerEntry bytes still to read, so
            // that the storage asked for stays within about the text's own
            // size: first lines of tiny records before a long damaged tail
            // would otherwise ask for many times that.
            reserve(std::min(std::size_t(perByte * double(rest) * 1.1), rest / kMinBytesPerEntry) + 16);
        }
        LineSplitter::forEachLine(text.substr(sampleEnd), onLine);
    }

private:
    static constexpr std::size_t kSampleBytes = 64 * 1024;
    static constexpr std::size_t kMinBytesPerEntry = 128;

    // The keys the fields below are taken from: only these members are
    // kept when a line is parsed. Where a field has two keys, the first
    // whose value passes the field's rule wins (FieldRules).
    enum Key { provider, source, model, inputTokens, input, outputTokens, output, sessionID, timestamp, time, keys };
    static constexpr std::string_view kKeys[keys] = {"provider", "source",        "model",  "input_tokens", "input",
                                                     "output_tokens", "output", "session_id", "timestamp",  "time"};

    bool lineOf(std::string_view text, bool padded, Line &line)
    {
        // The parse refuses invalid UTF-8 anywhere in the line (trailing
        // white space is ASCII), so the line is not checked twice.
        static const StrictJson::KeySet kept(kKeys);
        if (!StrictJson::parseObject(text, m_object, {.padded = padded, .keep = &kept, .numberValues = false}))
            return false;
        // Each key's member in one pass, the last occurrence winning as
        // with StrictJson::Object::find.
        const StrictJson::Value *at[keys] = {};
        for (const auto &member : m_object.members)
            at[member.second.keptAs] = &member.second;
        const auto string = [&](Key first, Key second) {
            const std::string *t = FieldRules::asString(at[first]);
            return t ? t : FieldRules::asString(at[second]);
        };
        const auto integer = [&](Key first, Key second) {
            std::optional<qint64> n = FieldRules::asInteger(at[first]);
            return n ? *n : FieldRules::asInteger(at[second]).value_or(0);
        };

        const std::string *providerText = string(provider, source);
        const std::string *modelText = FieldRules::asString(at[model]);
        line.model = &m_models.find(providerText ? *providerText : std::string_view(),
                                    modelText ? *modelText : std::string_view());
        line.inputTokens = integer(inputTokens, input);
        line.outputTokens = integer(outputTokens, output);
        line.session = FieldRules::asString(at[sessionID]);
        line.cost = ModelPricing::estimatedCost(line.inputTokens, line.outputTokens, line.model->quote.price);

        std::optional<Instant> when;
        if (const std::string *stamp = string(timestamp, time))
            when = Rfc3339::parseEither(*stamp, m_date);
        line.when = when.value_or(0);
        line.undated = !when;
        return true;
    }

    StrictJson::Object m_object;
    ModelMemo m_models;
    Rfc3339::DateMemo m_date;
};

// Lines into a chunk, by the chunk's own numbers for the models met.
class ChunkFiller {
public:
    explicit ChunkFiller(EntryList::Chunk &chunk)
        : m_chunk(chunk)
    {
        m_names.fill(kUnknown);
    }

    void add(const Line &line)
    {
        const ModelMemo::Model &m = *line.model;
        std::uint32_t name = m.slot >= 0 ? m_names[std::size_t(m.slot)] : kUnknown;
        if (name == kUnknown) {
            name = m_chunk.nameIndex(m.provider, m.model);
            if (m.slot >= 0)
                m_names[std::size_t(m.slot)] = name;
        }
        EntryList::Chunk::Parsed p;
        p.name = name;
        p.timestamp = p.lastActivity = line.when;
        p.inputTokens = line.inputTokens;
        p.outputTokens = line.outputTokens;
        p.cost = line.cost;
        p.priceSource = m.quote.source;
        p.hasSession = line.session != nullptr;
        if (line.session)
            p.session = *line.session;
        p.undated = line.undated;
        m_chunk.add(p);
    }

private:
    static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
    EntryList::Chunk &m_chunk;
    std::array<std::uint32_t, ModelMemo::kCapacity> m_names;
};

} // namespace

void appendEntries(std::string_view text, Instant now, std::vector<VantrelEntry> &entries,
                   const ModelPricing::PriceTable &prices)
{
    ReaderSupport::StringPool texts;
    const auto reserve = [&](std::size_t more) {
        // Geometric, so that reading many files into one list stays linear.
        const std::size_t needed = entries.size() + more;
        if (needed > entries.capacity())
            entries.reserve(std::max(needed, 2 * entries.capacity()));
    };
    EntryReader(prices).read(text, reserve, [&](const Line &line) {
        VantrelEntry e = EntryReader::entryOf(line, texts);
        if (line.undated)
            e = datedAtReading(std::move(e), now);
        entries.push_back(std::move(e));
    });
}

void appendParsed(std::string_view text, EntryList::Chunk &chunk, const ModelPricing::PriceTable &prices)
{
    // A chunk does not tell its capacity: only an empty one is reserved for.
    const bool fresh = chunk.empty();
    const auto reserve = [&](std::size_t more) {
        if (fresh)
            chunk.reserve(chunk.size() + more);
    };
    ChunkFiller filler(chunk);
    EntryReader(prices).read(text, reserve, [&](const Line &line) { filler.add(line); });
}

void appendParsed(const Pieces &pieces, std::size_t length, EntryList::Chunk &chunk,
                  const ModelPricing::PriceTable &prices)
{
    ChunkFiller filler(chunk);
    EntryReader(prices).read(
        pieces.text().substr(0, length), [](std::size_t) {}, [&](const Line &line) { filler.add(line); }, true);
}

namespace {

// One log's entries to onEntry, a piece at a time; false when it stopped.
bool visitFile(const LocalFiles::OpenFile &open, std::size_t pieceBytes, Instant now, EntryReader &reader,
               ReaderSupport::StringPool &texts, const EntryVisitor &onEntry)
{
    bool going = true;
    const auto noReserve = [](std::size_t) {};
    const auto deliver = [&](const Line &line) {
        if (!going)
            return;
        VantrelEntry e = EntryReader::entryOf(line, texts);
        going = onEntry(line.undated ? datedAtReading(std::move(e), now) : e);
    };
    Pieces text;  // complete lines are cut off; an unfinished one is carried
    std::int64_t offset = 0;
    for (;;) {
        const std::size_t carried = text.size();
        // No more than the log is expected to hold, so that a small log costs
        // a small buffer (it is read on to its end should it grow meanwhile),
        // and no more than fills the piece beside what was carried, so that
        // the buffer keeps its size instead of doubling.
        const std::int64_t expected = std::max<std::int64_t>(open.stamp().size - offset, 0) + 1;
        const std::size_t room = carried < pieceBytes ? pieceBytes - carried : pieceBytes;
        const auto got = text.readMore(open, offset, std::min<std::size_t>(room, std::size_t(expected)));
        if (!got)
            return going;  // a read error: what was carried may be a cut line
        if (*got == 0)
            break;
        offset += std::int64_t(*got);
        // Only the new bytes can hold a line feed: what was carried has none.
        const void *lf = ::memrchr(text.text().data() + carried, '\n', *got);
        if (!lf) {
            // A line longer than a piece: room for the rest of the log at
            // once rather than regrowing, which would hold two copies.
            const std::int64_t rest = std::max<std::int64_t>(open.stamp().size - offset, 0);
            text.reserve(text.size() + std::size_t(rest) + 1);
            continue;
        }
        const std::size_t cut = std::size_t(static_cast<const char *>(lf) - text.text().data()) + 1;
        reader.read(text.text().substr(0, cut), noReserve, deliver, true);
        if (!going)
            return false;
        text.dropFront(cut);
    }
    // The last line without its line feed, which a whole read parses too.
    reader.read(text.text(), noReserve, deliver, true);
    return going;
}

} // namespace

bool visit(const std::string &logDir, Instant now, const ModelPricing::PriceTable &prices, std::size_t pieceBytes,
           const EntryVisitor &onEntry)
{
    const auto names = LocalFiles::listVisible(logDir);
    if (!names)
        return true;
    ReaderSupport::StringPool texts;
    EntryReader reader(prices);
    for (const std::string &name : *names) {
        if (!LocalFiles::hasExtension(name, "jsonl") && !LocalFiles::hasExtension(name, "log"))
            continue;
        // Opens regular files only: a FIFO or device named like a log is
        // never opened.
        const LocalFiles::OpenFile open(LocalFiles::join(logDir, name));
        if (!open.isOpen()) {
            qCDebug(lcLogs) << "skipped a log that is not a readable regular file:" << name.c_str();
            continue;
        }
        if (!visitFile(open, std::max<std::size_t>(pieceBytes, 1), now, reader, texts, onEntry))
            return false;
    }
    return true;
}

std::vector<VantrelEntry> read(const std::string &logDir, Instant now, const ModelPricing::PriceTable &prices)
{
    std::vector<VantrelEntry> entries;
    const auto names = LocalFiles::listVisible(logDir);
    if (!names)
        return entries;
    for (const std::string &name : *names) {
        if (!LocalFiles::hasExtension(name, "jsonl") && !LocalFiles::hasExtension(name, "log"))
            continue;
        // A subdirectory, FIFO or device named like a log is not read.
        const auto text = LocalFiles::readRegularFile(LocalFiles::join(logDir, name));
        if (!text) {
            qCDebug(lcLogs) << "skipped a log that is not a readable regular file:" << name.c_str();
            continue;
        }
        appendEntries(*text, now, entries, prices);
    }
    return entries;
}

} // namespace LogReader
