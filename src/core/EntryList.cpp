#include "EntryList.h"

#include "Saturating.h"

#include <algorithm>
#include <limits>

namespace {

using Sum = EntryList::Sum;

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
    m_sums.push_back(PackedSum{s.slice, kWide, 0, 0, std::uint32_t(m_wideSums.size()), 0});
    m_wideSums.push_back(s);
}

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
    m_entries.reserve(n);
    m_activity.reserve(n);
}

void EntryList::Chunk::add(VantrelEntry e, bool undated)
{
    if (undated || !m_undated.empty()) {
        m_undated.resize(m_entries.size(), false);
        m_undated.push_back(undated);
    }
    m_activity.push_back(e.lastActivity);
    m_entries.push_back(std::move(e));
}

void EntryList::Chunk::appendWhole(const Chunk &other)
{
    if (!other.m_undated.empty() || !m_undated.empty()) {
        m_undated.resize(m_entries.size(), false);
        if (other.m_undated.empty())
            m_undated.resize(m_undated.size() + other.size(), false);
        else
            m_undated.insert(m_undated.end(), other.m_undated.begin(), other.m_undated.end());
    }
    m_entries.insert(m_entries.end(), other.m_entries.begin(), other.m_entries.end());
    m_activity.insert(m_activity.end(), other.m_activity.begin(), other.m_activity.end());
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
    std::stable_sort(sums.begin(), sums.end(), keyLess);
    mergeSums(std::move(sums));
}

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

void EntryList::Chunk::moveSumsTo(Chunk &other)
{
    other.appendSums(unpackedSums(), m_names);
    m_sums.clear();
    m_wideSums.clear();
    m_names = ModelNames();
}

void EntryList::Chunk::mergeSums(std::vector<Sum> sums)
{
    if (sums.empty())
        return;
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
            out.push_back(*a++);
            addTo(out.back(), *b++);
        }
    }
    m_sums.clear();
    m_sums.reserve(out.size());
    m_wideSums.clear();
    for (const Sum &s : out)
        pushSum(s);
}

void EntryList::Chunk::addSum(std::int32_t slice, const QString &provider, const QString &model, double cost,
                              qint64 inputTokens, qint64 outputTokens, qint64 records)
{
    mergeSums({Sum{slice, m_names.indexOf(provider, model), cost, inputTokens, outputTokens, records}});
}

void EntryList::Chunk::fold(const FoldRule &rule)
{
    std::vector<Sum> folded;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Instant t = m_activity[i];
        if (rule.folds(t, isUndated(i))) {
            const VantrelEntry &e = m_entries[i];
            folded.push_back(Sum{FoldRule::sliceOf(t), m_names.indexOf(e.provider, e.model), e.cost, e.inputTokens,
                                 e.outputTokens, 1});
            continue;
        }
        if (kept != i) {
            m_entries[kept] = std::move(m_entries[i]);
            m_activity[kept] = t;
            if (!m_undated.empty())
                m_undated[kept] = m_undated[i];
        }
        ++kept;
    }
    if (folded.empty())
        return;
    m_entries.resize(kept);
    m_activity.resize(kept);
    if (!m_undated.empty())
        m_undated.resize(kept);
    if (m_entries.capacity() > 2 * kept + 16) {
        m_entries.shrink_to_fit();
        m_activity.shrink_to_fit();
    }
    mergeSums(combined(std::move(folded)));
}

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
    return std::any_of(m_chunks->begin(), m_chunks->end(), [](const ChunkPtr &c) { return c && !c->m_sums.empty(); });
}

EntryList::EntryList(std::vector<VantrelEntry> entries)
{
    if (entries.empty())
        return;
    auto chunk = std::make_shared<Chunk>();
    chunk->m_activity.reserve(entries.size());
    for (const VantrelEntry &e : entries)
        chunk->m_activity.push_back(e.lastActivity);
    chunk->m_entries = std::move(entries);
    m_chunks = std::make_shared<const Chunks>(Chunks{std::move(chunk)});
}

EntryList::EntryList(Chunks chunks, Instant readAt)
    : m_chunks(std::make_shared<const Chunks>(std::move(chunks)))
    , m_readAt(readAt)
{
}

EntryList::EntryList(std::shared_ptr<const Chunks> chunks, Instant readAt)
    : m_chunks(chunks ? std::move(chunks) : std::make_shared<const Chunks>())
    , m_readAt(readAt)
{
}

std::size_t EntryList::size() const
{
    std::size_t n = 0;
    for (const ChunkPtr &c : *m_chunks)
        n += c ? c->size() : 0;
    return n;
}
