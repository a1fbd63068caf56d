#pragma once

#include <FoldRule.h>
#include <VantrelEntry.h>

#include <QString>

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
// A program that runs for days need not keep every record whole: a chunk may
// fold the records that FoldRule folds into sums per 15-minute UTC slice and
// provider/model (see Chunk::fold). forEach and forEachActiveBetween visit
// the records kept whole; forEachSumBetween visits the sums.
//
// Lists and chunks are immutable once built and safe to read from any thread.
class EntryList {
public:
    // The sums of the folded records of one slice and one provider/model.
    struct Sum {
        std::int32_t slice = 0;  // see FoldRule::sliceStart
        std::uint32_t name = 0;  // the provider/model, an index into the chunk's names()
        double cost = 0;         // added in the records' order, as a full read adds them
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
        qint64 records = 0;
    };
    using Name = ModelNames::Name;

    class Chunk {
    public:
        void reserve(std::size_t n);
        // undated: the record's time did not parse; e's times are then ignored.
        void add(VantrelEntry e, bool undated = false);
        // Appends other's records kept whole, and adds its sums to these.
        void append(const Chunk &other);
        // Adds sums to these, in their order; each names a provider/model
        // by its index in names.
        void addSums(std::vector<Sum> sums, const std::vector<Name> &names);
        // Adds this chunk's sums to other's and leaves this one without any.
        void moveSumsTo(Chunk &other);
        // Adds other's sums to these (not its records kept whole).
        void addSumsOf(const Chunk &other);
        // Adds a folded record (or several) to the sums, after those already
        // there.
        void addSum(std::int32_t slice, const QString &provider, const QString &model, double cost,
                    qint64 inputTokens, qint64 outputTokens, qint64 records = 1);
        // Folds every record that rule folds into the sums, in order, after
        // those already there; the others stay whole.
        void fold(const FoldRule &rule);
        // Whether rule folds some record kept whole: a chunk needs folding
        // again once the cutoff passes its earliest.
        bool hasFoldable(const FoldRule &rule) const;

        // The records kept whole.
        std::size_t size() const { return m_entries.size(); }
        bool empty() const { return m_entries.empty(); }
        bool isUndated(std::size_t i) const { return !m_undated.empty() && m_undated[i]; }
        // The entry as stored; an undated one still carries its parsed times.
        const VantrelEntry &stored(std::size_t i) const { return m_entries[i]; }
        // The sums of the folded records, ordered by slice, then name index.
        const std::vector<Sum> &sums() const { return m_sums; }
        const std::vector<Name> &names() const { return m_names.names(); }

    private:
        friend class EntryList;
        void appendWhole(const Chunk &other);
        // Adds sums named in names to these.
        void appendSums(const std::vector<Sum> &sums, const ModelNames &names);
        // Adds sums (ordered as m_sums) to m_sums.
        void mergeSums(std::vector<Sum> sums);

        std::vector<VantrelEntry> m_entries;
        // Every entry's lastActivity again, packed, so that finding today's
        // few entries among years of them reads 8 bytes per entry.
        std::vector<Instant> m_activity;
        std::vector<bool> m_undated;  // empty while no entry is undated
        std::vector<Sum> m_sums;
        ModelNames m_names;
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

    // In order, the sums of the slices that begin within from..to, with
    // their provider and model: f(const Sum &, const QString &provider,
    // const QString &model).
    template <typename F>
    void forEachSumBetween(Instant from, Instant to, F &&f) const
    {
        for (const ChunkPtr &c : *m_chunks) {
            if (!c)
                continue;
            for (const Sum &s : c->m_sums) {
                const Instant start = FoldRule::sliceStart(s.slice);
                if (start >= from && start <= to) {
                    const Name &name = c->m_names[s.name];
                    f(s, name.first, name.second);
                }
            }
        }
    }
    // Whether some records are kept only as sums.
    bool hasSums() const;

private:
    VantrelEntry dated(const VantrelEntry &e) const
    {
        return datedAtReading(e, m_readAt);
    }

    std::shared_ptr<const Chunks> m_chunks = std::make_shared<const Chunks>();
    Instant m_readAt = 0;
};
