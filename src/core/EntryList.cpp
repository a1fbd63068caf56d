#include "EntryList.h"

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

void EntryList::Chunk::append(const Chunk &other)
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
