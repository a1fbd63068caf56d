/*
 * Packs usage records into chunks of parallel columns and condenses those a rule selects into sums
 * per slice and model. Records enter through add or appendWhole; fold takes them out again and
 * passes their figures to mergeSums, which keeps a chunk's sums sorted with one per key. Names,
 * texts and figures too large for the packed fields live in side tables and are referred to by
 * index. Such an index means something only inside its own chunk, so whatever moves to another
 * chunk is renumbered on the way.
 */
#include "EntryList.h"

#include "FreshPages.h"
#include "Saturating.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <tuple>

namespace {

using Sum = EntryList::Sum;

// Names compare by their index in the chunk, not by their text, so sums of two chunks can be
// compared only after one side is renumbered.
bool keyLess(const Sum &a, const Sum &b)
{
    return a.slice != b.slice ? a.slice < b.slice : a.name < b.name;
}

bool sameKey(const Sum &a, const Sum &b)
{
    return a.slice == b.slice && a.name == b.name;
}

// b's figures added after a's.
void addTo(Sum &a, const Sum &b)
{
    a.cost = Saturating::add(a.cost, b.cost);
    a.inputTokens = Saturating::add(a.inputTokens, b.inputTokens);
    a.outputTokens = Saturating::add(a.outputTokens, b.outputTokens);
    a.records = Saturating::add(a.records, b.records);
}

// Sorts sums by key, keeping the order of equal keys, and adds up each run of
// equal keys in that order.
std::vector<Sum> combined(std::vector<Sum> sums)
{
    // Stable, because adding doubles in another order can round to a different cost.
    std::stable_sort(sums.begin(), sums.end(), keyLess);
    std::vector<Sum> out;
    out.reserve(sums.size());
    for (const Sum &s : sums) {
        if (!out.empty() && sameKey(out.back(), s))
            addTo(out.back(), s);
        else
            out.push_back(s);
    }
    return out;
}

} // namespace

// Appends without checking the order: the caller passes a key above the last one stored. Negative
// figures fail the range test as well and take the wide path, instead of wrapping round in the
// unsigned fields. For example, 65535 records still fit the packed form, 65536 do not.
void EntryList::Chunk::pushSum(const Sum &s)
{
    constexpr auto fits = [](qint64 v, qint64 most) { return v >= 0 && v <= most; };
    if (s.name < kWide && fits(s.records, std::numeric_limits<std::uint16_t>::max())
        && fits(s.inputTokens, std::numeric_limits<std::uint32_t>::max())
        && fits(s.outputTokens, std::numeric_limits<std::uint32_t>::max())) {
        m_sums.push_back(PackedSum{s.slice, std::uint16_t(s.name), std::uint16_t(s.records), s.cost,
                                   std::uint32_t(s.inputTokens), std::uint32_t(s.outputTokens)});
        return;
    }
    // The slice stays readable in the packed entry, while its input token field holds the index of
    // the full sum. With two wide sums stored this writes 2, so the entry must be made before the
    // sum is pushed.
    m_sums.push_back(PackedSum{s.slice, kWide, 0, 0, std::uint32_t(m_wideSums.size()), 0});
    m_wideSums.push_back(s);
}

// A copy in stored order, so that callers can clear and rebuild the chunk's own sums while they
// read it.
std::vector<EntryList::Sum> EntryList::Chunk::unpackedSums() const
{
    std::vector<Sum> out;
    out.reserve(m_sums.size());
    for (std::size_t i = 0; i < m_sums.size(); ++i)
        out.push_back(sumAt(i));
    return out;
}

void EntryList::Chunk::reserve(std::size_t n)
{
    // n is the total number of records wanted, not the number to come.
    if (n <= m_records.size())
        return;
    // Texts at the density of those kept so far, so that a chunk reserved
    // after its first piece does not move them as it grows either.
    if (!m_records.empty() && !m_textBytes.empty()) {
        // With 100 records holding 2,000 bytes of text, reserving for 1,000 records gives 20 bytes
        // each and room for about 21,000, the last 5 % being spare.
        const double perRecord = double(m_textBytes.size()) / double(m_records.size());
        m_textBytes.reserve(std::size_t(perRecord * double(n) * 1.05));
        m_textEnds.reserve(m_textEnds.size() * n / m_records.size() + 1);
    }
    m_records.reserve(n);
    m_activity.reserve(n);
    // While m_started is empty, every record started at the moment of its last activity, and the
    // column needs no room.
    if (!m_started.empty())
        m_started.reserve(n);
    // A reserved chunk is about to be filled: its room in one call.
    const auto populate = [](auto &v) {
        FreshPages::populate(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(*v.data()));
    };
    populate(m_records);
    populate(m_activity);
    populate(m_textBytes);
    populate(m_textEnds);
}

// Looks only at the last text kept, which is enough for a run of records that repeat one text. A
// text that returns after another is stored again: A, A, B, A gives the numbers 0, 0, 1, 2.
std::uint32_t EntryList::Chunk::keepText(std::string_view utf8)
{
    if (!m_textEnds.empty() && textAt(std::uint32_t(m_textEnds.size() - 1)) == utf8)
        return std::uint32_t(m_textEnds.size() - 1);
    // Each record names at most two texts: a chunk never holds kNoText of
    // them (that many records would take hundreds of gigabytes).
    m_textBytes.append(utf8);
    // Each text is known by where it ends: after texts of 2 and 3 bytes the ends are 2 and 5.
    m_textEnds.push_back(m_textBytes.size());
    return std::uint32_t(m_textEnds.size() - 1);
}

void EntryList::Chunk::pushRecord(const Record &r, Instant timestamp, Instant lastActivity, bool undated)
{
    // The same bits (a NaN too), or kept apart.
    if (std::bit_cast<std::uint64_t>(timestamp) != std::bit_cast<std::uint64_t>(lastActivity) || !m_started.empty()) {
        // At the first record whose two times differ, the column is filled in for the records
        // before it. That has to happen before this record's activity is pushed, or m_started
        // would end up one longer than m_records.
        if (m_started.empty())
            m_started.assign(m_activity.begin(), m_activity.end());
        m_started.push_back(timestamp);
    }
    if (undated || !m_undated.empty()) {
        // Gives the records before the first undated one their false. In later calls the column
        // already has this length and the resize changes nothing.
        m_undated.resize(m_records.size(), false);
        m_undated.push_back(undated);
    }
    m_activity.push_back(lastActivity);
    m_records.push_back(r);
}

// Both counts move to the side table when either does not fit: an input of 5,000,000,000 takes an
// output of 10 along. From then on inputTokens is an index, so a record's counts must be read
// through tokensOf.
void EntryList::Chunk::setTokens(Record &r, qint64 input, qint64 output)
{
    constexpr auto fits = [](qint64 v) { return v >= 0 && v <= qint64(std::numeric_limits<std::uint32_t>::max()); };
    if (fits(input) && fits(output)) {
        r.inputTokens = std::uint32_t(input);
        r.outputTokens = std::uint32_t(output);
        return;
    }
    r.wideTokens = true;
    r.inputTokens = std::uint32_t(m_wideTokens.size());
    m_wideTokens.emplace_back(input, output);
}

void EntryList::Chunk::add(const VantrelEntry &e, bool undated)
{
    Record r;
    setTokens(r, e.inputTokens, e.outputTokens);
    r.cost = e.cost;
    r.name = m_names.indexOf(e.provider, e.model);
    const auto keep = [this](const QString &text) {
        const QByteArray utf8 = text.toUtf8();
        return keepText(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    };
    // A session that is set is kept even when its text is empty, so that stored can tell it from
    // no session. An empty project is not kept.
    if (e.sessionID)
        r.session = keep(*e.sessionID);
    if (!e.projectID.isEmpty())
        r.project = keep(e.projectID);
    r.priceSource = e.priceSource;
    pushRecord(r, e.timestamp, e.lastActivity, undated);
}

// The name is taken over as it is, so it must already be an index into this chunk's names.
void EntryList::Chunk::add(const Parsed &p)
{
    Record r;
    setTokens(r, p.inputTokens, p.outputTokens);
    r.cost = p.cost;
    r.name = p.name;
    if (p.hasSession)
        r.session = keepText(p.session);
    r.priceSource = p.priceSource;
    pushRecord(r, p.timestamp, p.lastActivity, p.undated);
}

// Undoes the packing of one record; i must be below the number of records. The undated flag is not
// part of the entry and has to be asked for separately.
VantrelEntry EntryList::Chunk::stored(std::size_t i) const
{
    const Record &r = m_records[i];
    const Name &name = m_names[r.name];
    VantrelEntry e;
    e.provider = name.first;
    e.model = name.second;
    e.timestamp = timestampAt(i);
    e.lastActivity = m_activity[i];
    std::tie(e.inputTokens, e.outputTokens) = tokensOf(r);
    e.cost = r.cost;
    const auto text = [this](std::uint32_t t) {
        const std::string_view utf8 = textAt(t);
        return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    };
    if (r.session != kNoText)
        e.sessionID = text(r.session);
    if (r.project != kNoText)
        e.projectID = text(r.project);
    e.priceSource = r.priceSource;
    return e;
}

// Takes over the records only; append adds the sums afterwards. other must be a different chunk,
// because its columns are read while these grow.
void EntryList::Chunk::appendWhole(const Chunk &other)
{
    if (other.m_records.empty())
        return;
    if (!other.m_undated.empty() || !m_undated.empty()) {
        // Brings the column to this chunk's present length first, so it must run before m_records
        // grows.
        m_undated.resize(m_records.size(), false);
        if (other.m_undated.empty())
            m_undated.resize(m_undated.size() + other.size(), false);
        else
            m_undated.insert(m_undated.end(), other.m_undated.begin(), other.m_undated.end());
    }
    // other's names and texts by their numbers here: its texts follow these.
    std::vector<std::uint32_t> names;
    names.reserve(other.m_names.size());
    for (const Name &n : other.m_names.names())
        names.push_back(m_names.indexOf(n.first, n.second));
    // Both bases are taken before anything is appended. With 3 texts of 40 bytes in all here,
    // other's text 0 becomes 3 and its end at 12 becomes 52.
    const std::uint32_t textBase = std::uint32_t(m_textEnds.size());
    const std::size_t byteBase = m_textBytes.size();
    m_textBytes.append(other.m_textBytes);
    m_textEnds.reserve(m_textEnds.size() + other.m_textEnds.size());
    for (const std::size_t end : other.m_textEnds)
        m_textEnds.push_back(byteBase + end);
    const std::uint32_t wideBase = std::uint32_t(m_wideTokens.size());
    m_wideTokens.insert(m_wideTokens.end(), other.m_wideTokens.begin(), other.m_wideTokens.end());
    const std::size_t first = m_records.size();
    m_records.insert(m_records.end(), other.m_records.begin(), other.m_records.end());
    for (std::size_t i = first; i < m_records.size(); ++i) {
        Record &r = m_records[i];
        r.name = names[r.name];
        // Only a wide record holds an index here; shifting an ordinary count would falsify it.
        if (r.wideTokens)
            r.inputTokens += wideBase;
        if (r.session != kNoText)
            r.session += textBase;
        if (r.project != kNoText)
            r.project += textBase;
    }
    if (!other.m_started.empty() || !m_started.empty()) {
        // m_activity still holds just this chunk's records at this point, which is why other's
        // activity is appended last.
        if (m_started.empty())
            m_started.assign(m_activity.begin(), m_activity.end());
        const auto &started = other.m_started.empty() ? other.m_activity : other.m_started;
        m_started.insert(m_started.end(), started.begin(), started.end());
    }
    m_activity.insert(m_activity.end(), other.m_activity.begin(), other.m_activity.end());
}

// Keeps the texts that records still name, numbered by first use: references to 4, 1, 4 become 0,
// 1, 0. Records that are to go must be gone before this runs, or their texts survive.
void EntryList::Chunk::dropUnusedTexts()
{
    if (m_textEnds.empty())
        return;
    std::string bytes;
    std::vector<std::size_t> ends;
    std::vector<std::uint32_t> renumbered(m_textEnds.size(), kNoText);
    const auto keep = [&](std::uint32_t &t) {
        if (t == kNoText)
            return;
        if (renumbered[t] == kNoText) {
            bytes.append(textAt(t));
            ends.push_back(bytes.size());
            renumbered[t] = std::uint32_t(ends.size() - 1);
        }
        t = renumbered[t];
    };
    for (Record &r : m_records) {
        keep(r.session);
        keep(r.project);
    }
    // Replaced only now, since textAt reads the old tables throughout the loop.
    m_textBytes = std::move(bytes);
    m_textEnds = std::move(ends);
}

void EntryList::Chunk::append(const Chunk &other)
{
    appendWhole(other);
    addSumsOf(other);
}

void EntryList::Chunk::addSumsOf(const Chunk &other)
{
    appendSums(other.unpackedSums(), other.m_names);
}

void EntryList::Chunk::appendSums(const std::vector<Sum> &from, const ModelNames &names)
{
    if (from.empty())
        return;
    std::vector<Sum> sums = from;
    std::vector<std::uint32_t> mine;
    mine.reserve(names.size());
    for (const Name &n : names.names())
        mine.push_back(m_names.indexOf(n.first, n.second));
    for (Sum &s : sums)
        s.name = mine[s.name];
    // Renumbering can upset the order: names 0 and 1 of one slice may have become 3 and 2 here,
    // and mergeSums needs sorted input.
    std::stable_sort(sums.begin(), sums.end(), keyLess);
    mergeSums(std::move(sums));
}

// Unlike appendSums, this accepts sums in any order and with repeated keys. A name is looked up
// when the first sum uses it, so names without a sum never enter this chunk; the largest index
// marks those not looked up yet.
void EntryList::Chunk::addSums(std::vector<Sum> sums, const std::vector<Name> &names)
{
    std::vector<std::uint32_t> mine(names.size(), std::numeric_limits<std::uint32_t>::max());
    for (Sum &s : sums) {
        std::uint32_t &index = mine[s.name];
        if (index == std::numeric_limits<std::uint32_t>::max())
            index = m_names.indexOf(names[s.name].first, names[s.name].second);
        s.name = index;
    }
    mergeSums(combined(std::move(sums)));
}

// other must be a different chunk, as this one's sums are cleared after the copy.
void EntryList::Chunk::moveSumsTo(Chunk &other)
{
    other.appendSums(unpackedSums(), m_names);
    m_sums.clear();
    m_wideSums.clear();
    if (m_records.empty())
        m_names = ModelNames();  // the records kept whole name theirs
}

// Expects sums sorted by keyLess with each key once, and leaves the stored sums in that state too.
void EntryList::Chunk::mergeSums(std::vector<Sum> sums)
{
    if (sums.empty())
        return;
    // If the new keys all lie above the last stored one, say slices from 8 on after a last slice
    // of 7, appending keeps the order and nothing needs unpacking.
    if (m_sums.empty() || keyLess(sumAt(m_sums.size() - 1), sums.front())) {
        if (m_sums.empty())
            m_sums.reserve(sums.size());
        for (const Sum &s : sums)
            pushSum(s);
        return;
    }
    const std::vector<Sum> mine = unpackedSums();
    std::vector<Sum> out;
    out.reserve(mine.size() + sums.size());
    auto a = mine.begin();
    auto b = sums.begin();
    while (a != mine.end() || b != sums.end()) {
        if (b == sums.end() || (a != mine.end() && keyLess(*a, *b))) {
            out.push_back(*a++);
        } else if (a == mine.end() || keyLess(*b, *a)) {
            out.push_back(*b++);
        } else {
            // Neither key is less, so they are equal: both sides advance, and the stored figures
            // come first in the addition.
            out.push_back(*a++);
            addTo(out.back(), *b++);
        }
    }
    m_sums.clear();
    m_sums.reserve(out.size());
    // Cleared along with the packed sums, because pushSum numbers wide sums from this table's
    // size.
    m_wideSums.clear();
    for (const Sum &s : out)
        pushSum(s);
}

void EntryList::Chunk::addSum(std::int32_t slice, const QString &provider, const QString &model, double cost,
                              qint64 inputTokens, qint64 outputTokens, qint64 records)
{
    mergeSums({Sum{slice, m_names.indexOf(provider, model), cost, inputTokens, outputTokens, records}});
}

// Closes the gaps in place: kept records slide down over folded ones in their old order, and the
// columns are cut to length afterwards. Records before from are kept without being tested.
void EntryList::Chunk::fold(const FoldRule &rule, std::size_t from)
{
    std::vector<Sum> folded;
    // A from beyond the end folds nothing.
    from = std::min(from, m_records.size());
    std::size_t kept = from;
    // At most: texts shared by several records count for each, and those
    // before from as two each.
    std::size_t textsKept = 2 * from;
    for (std::size_t i = from; i < m_records.size(); ++i) {
        const Instant t = m_activity[i];
        if (rule.folds(t, isUndated(i))) {
            const Record &r = m_records[i];
            const auto [input, output] = tokensOf(r);
            // The slice follows the last activity, not the start, so a record that ran across a
            // boundary counts where it ended.
            folded.push_back(Sum{FoldRule::sliceOf(t), r.name, r.cost, input, output, 1});
            continue;
        }
        textsKept += (m_records[i].session != kNoText) + (m_records[i].project != kNoText);
        // Of kept, folded, kept, the third record moves to slot 1. Until something has been
        // folded, each record is already in place.
        if (kept != i) {
            m_records[kept] = m_records[i];
            m_activity[kept] = t;
            if (!m_started.empty())
                m_started[kept] = m_started[i];
            if (!m_undated.empty())
                m_undated[kept] = m_undated[i];
        }
        ++kept;
    }
    if (folded.empty())
        return;
    m_records.resize(kept);
    m_activity.resize(kept);
    if (!m_started.empty())
        m_started.resize(kept);
    if (!m_undated.empty())
        m_undated.resize(kept);
    // With 100 records kept, memory is given back only when there is room for more than 216, so
    // small folds do not reallocate.
    if (m_records.capacity() > 2 * kept + 16) {
        m_records.shrink_to_fit();
        m_activity.shrink_to_fit();
        m_started.shrink_to_fit();
    }
    // The folded records' texts go once they are most of the texts, so that
    // a chunk folded piece by piece as it is read copies its texts a few
    // times, not at every piece.
    if (m_textEnds.size() > 2 * textsKept + 1024)
        dropUnusedTexts();
    // Folded records may share a slice and name, so they are added up first to give mergeSums each
    // key once.
    mergeSums(combined(std::move(folded)));
}

// Puts the same question to the records as fold does, from the first one on, but changes nothing
// and stops at the first match.
bool EntryList::Chunk::hasFoldable(const FoldRule &rule) const
{
    if (!rule.foldsAny())
        return false;
    for (std::size_t i = 0; i < m_activity.size(); ++i) {
        if (rule.folds(m_activity[i], isUndated(i)))
            return true;
    }
    return false;
}

bool EntryList::hasSums() const
{
    // A null chunk is allowed in the list and counts as having no sums.
    return std::any_of(m_chunks->begin(), m_chunks->end(), [](const ChunkPtr &c) { return c && !c->m_sums.empty(); });
}

EntryList::EntryList(std::vector<VantrelEntry> entries)
{
    // Without entries no chunk is made.
    if (entries.empty())
        return;
    auto chunk = std::make_shared<Chunk>();
    chunk->reserve(entries.size());
    for (const VantrelEntry &e : entries)
        chunk->add(e);
    // Read-only from here on, so lists can share the chunks without copying them.
    m_chunks = std::make_shared<const Chunks>(Chunks{std::move(chunk)});
}

EntryList::EntryList(Chunks chunks, Instant readAt)
    : m_chunks(std::make_shared<const Chunks>(std::move(chunks)))
    , m_readAt(readAt)
{
}

// A null pointer becomes an empty list of chunks, because size and hasSums dereference m_chunks
// without testing it.
EntryList::EntryList(std::shared_ptr<const Chunks> chunks, Instant readAt)
    : m_chunks(chunks ? std::move(chunks) : std::make_shared<const Chunks>())
    , m_readAt(readAt)
{
}

// Counts the records kept whole; those folded into sums are not included.
std::size_t EntryList::size() const
{
    std::size_t n = 0;
    for (const ChunkPtr &c : *m_chunks)
        n += c ? c->size() : 0;
    return n;
}
