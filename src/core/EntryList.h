#pragma once

#include <VantrelEntry.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The entries of one read, in the order the data source defines, handed out
// without copying them: a list of read-only chunks that the data source keeps
// between reads and shares with every list it returns. A refresh that finds
// nothing changed hands out the same chunks again; one that finds a log grew
// adds a chunk for the new lines.
//
// A record whose time did not parse is kept undated and takes the list's
// time of reading (both its times) wherever the list shows it, so the same
// chunk serves every read.
//
// Lists and chunks are immutable once built and safe to read from any thread.
class EntryList {
public:
    class Chunk {
    public:
        void reserve(std::size_t n);
        // undated: the record's time did not parse; e's times are then ignored.
        void add(VantrelEntry e, bool undated = false);
        void append(const Chunk &other);

        std::size_t size() const { return m_entries.size(); }
        bool empty() const { return m_entries.empty(); }
        bool isUndated(std::size_t i) const { return !m_undated.empty() && m_undated[i]; }
        // The entry as stored; an undated one still carries its parsed times.
        const VantrelEntry &stored(std::size_t i) const { return m_entries[i]; }

    private:
        friend class EntryList;
        std::vector<VantrelEntry> m_entries;
        // Every entry's lastActivity again, packed, so that finding today's
        // few entries among years of them reads 8 bytes per entry.
        std::vector<Instant> m_activity;
        std::vector<bool> m_undated;  // empty while no entry is undated
    };
    using ChunkPtr = std::shared_ptr<const Chunk>;
    using Chunks = std::vector<ChunkPtr>;  // null and empty chunks are skipped

    EntryList() = default;
    // One chunk holding entries as they are (all dated).
    explicit EntryList(std::vector<VantrelEntry> entries);
    EntryList(Chunks chunks, Instant readAt);
    // Shares the list of chunks too: for a source whose list of chunks
    // rarely changes. It must not change while this list exists.
    EntryList(std::shared_ptr<const Chunks> chunks, Instant readAt);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    Instant readAt() const { return m_readAt; }

    // Every entry, in order.
    template <typename F>
    void forEach(F &&f) const
    {
        for (const ChunkPtr &c : *m_chunks) {
            if (!c)
                continue;
            for (std::size_t i = 0; i < c->m_entries.size(); ++i) {
                if (c->isUndated(i))
                    f(dated(c->m_entries[i]));
                else
                    f(c->m_entries[i]);
            }
        }
    }

    // In order, exactly the entries with from <= lastActivity <= to (so never
    // one whose lastActivity is NaN).
    template <typename F>
    void forEachActiveBetween(Instant from, Instant to, F &&f) const
    {
        for (const ChunkPtr &c : *m_chunks) {
            if (!c)
                continue;
            const std::size_t n = c->m_entries.size();
            const Instant *activity = c->m_activity.data();
            if (c->m_undated.empty()) {
                for (std::size_t i = 0; i < n; ++i) {
                    if (activity[i] >= from && activity[i] <= to)
                        f(c->m_entries[i]);
                }
                continue;
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (c->m_undated[i]) {
                    if (m_readAt >= from && m_readAt <= to)
                        f(dated(c->m_entries[i]));
                } else if (activity[i] >= from && activity[i] <= to) {
                    f(c->m_entries[i]);
                }
            }
        }
    }

private:
    VantrelEntry dated(const VantrelEntry &e) const
    {
        return datedAtReading(e, m_readAt);
    }

    std::shared_ptr<const Chunks> m_chunks = std::make_shared<const Chunks>();
    Instant m_readAt = 0;
};
