#pragma once

#include <FoldRule.h>
#include <VantrelEntry.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The entries of one read, in the order the data source defines: a list of
// read-only chunks that the data source keeps between reads and shares with
// every list it returns. A chunk keeps its records packed, and a visit makes
// each VantrelEntry it hands out from one; the texts travel as UTF-8 (a
// QString that UTF-8 cannot hold, a lone surrogate, comes back as
// QString::fromUtf8 makes its UTF-8). A refresh that finds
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

    class Chunk;
    // A chunk's sums, in order, each made as it is read (a chunk keeps them
    // packed).
    class Sums {
    public:
        class iterator {
        public:
            Sum operator*() const;
            iterator &operator++() { ++m_i; return *this; }
            friend bool operator==(const iterator &, const iterator &) = default;

        private:
            friend class Sums;
            iterator(const Chunk *c, std::size_t i) : m_chunk(c), m_i(i) {}
            const Chunk *m_chunk;
            std::size_t m_i;
        };
        std::size_t size() const;
        bool empty() const { return size() == 0; }
        Sum operator[](std::size_t i) const;
        iterator begin() const { return iterator(m_chunk, 0); }
        iterator end() const { return iterator(m_chunk, size()); }

    private:
        friend class Chunk;
        explicit Sums(const Chunk *c) : m_chunk(c) {}
        const Chunk *m_chunk;
    };

    class Chunk {
    public:
        // A record as a reader that parsed it hands it over, without making
        // a VantrelEntry first: its provider/model as this chunk's name
        // index (nameIndex), its session as the record's UTF-8 text.
        struct Parsed {
            std::uint32_t name = 0;
            Instant timestamp = 0;
            Instant lastActivity = 0;
            qint64 inputTokens = 0;
            qint64 outputTokens = 0;
            double cost = 0;
            PriceSource priceSource = PriceSource::builtin;
            bool hasSession = false;
            std::string_view session;  // valid UTF-8
            bool undated = false;      // the record's time did not parse; its times are then ignored
        };

        void reserve(std::size_t n);
        // undated: the record's time did not parse; e's times are then ignored.
        void add(const VantrelEntry &e, bool undated = false);
        void add(const Parsed &p);
        // The number of a provider/model pair in this chunk (see Parsed::name).
        std::uint32_t nameIndex(const QString &provider, const QString &model)
        {
            return m_names.indexOf(provider, model);
        }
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
        // those already there; the others stay whole. The records before
        // from are known to stay whole (a read folding as it goes checks
        // each record once).
        void fold(const FoldRule &rule, std::size_t from = 0);
        // Whether rule folds some record kept whole: a chunk needs folding
        // again once the cutoff passes its earliest.
        bool hasFoldable(const FoldRule &rule) const;

        // The records kept whole.
        std::size_t size() const { return m_records.size(); }
        bool empty() const { return m_records.empty(); }
        bool isUndated(std::size_t i) const { return !m_undated.empty() && m_undated[i]; }
        // The entry as stored; an undated one still carries its parsed times.
        VantrelEntry stored(std::size_t i) const;
        // The sums of the folded records, ordered by slice, then name index.
        Sums sums() const { return Sums(this); }
        const std::vector<Name> &names() const { return m_names.names(); }

    private:
        friend class EntryList;
        friend class Sums;
        // A sum as a chunk keeps it: 24 bytes where its figures fit the
        // narrower fields, as those of any slice of real use do (a long
        // history holds hundreds of thousands of sums); otherwise only its
        // slice, and the sum itself in m_wideSums.
        struct PackedSum {
            std::int32_t slice = 0;
            std::uint16_t name = 0;  // kWide: the sum is m_wideSums[inputTokens]
            std::uint16_t records = 0;
            double cost = 0;
            std::uint32_t inputTokens = 0;
            std::uint32_t outputTokens = 0;
        };
        static_assert(sizeof(PackedSum) == 24);
        static constexpr std::uint16_t kWide = 0xFFFF;

        // A record kept whole, as a chunk keeps it: 32 bytes (with its
        // lastActivity in m_activity, 40), where a VantrelEntry takes 152
        // and a text of its own on the heap. A history is read by the
        // million records, and each byte a record takes is fresh memory the
        // first read writes; the names and texts are the chunk's, shared by
        // its records and copied with them as one block. Counts that do not
        // fit 32 bits unsigned (hostile or huge ones) are kept whole beside,
        // never rounded.
        struct Record {
            std::uint32_t inputTokens = 0;   // wideTokens: the counts are m_wideTokens[inputTokens]
            std::uint32_t outputTokens = 0;
            double cost = 0;
            std::uint32_t name = 0;           // in m_names
            std::uint32_t session = kNoText;  // in m_texts
            std::uint32_t project = kNoText;  // in m_texts; kNoText: empty
            PriceSource priceSource = PriceSource::builtin;
            bool wideTokens = false;
        };
        static_assert(sizeof(void *) != 8 || sizeof(Record) <= 32, "a kept record grew");
        void setTokens(Record &r, qint64 input, qint64 output);
        std::pair<qint64, qint64> tokensOf(const Record &r) const
        {
            if (r.wideTokens)
                return m_wideTokens[r.inputTokens];
            return {r.inputTokens, r.outputTokens};
        }
        static constexpr std::uint32_t kNoText = 0xFFFFFFFF;

        Sum sumAt(std::size_t i) const
        {
            const PackedSum &p = m_sums[i];
            if (p.name == kWide)
                return m_wideSums[p.inputTokens];
            return Sum{p.slice, p.name, p.cost, p.inputTokens, p.outputTokens, p.records};
        }
        // Keeps s after the sums there.
        void pushSum(const Sum &s);
        std::vector<Sum> unpackedSums() const;
        void appendWhole(const Chunk &other);
        // Adds sums named in names to these.
        void appendSums(const std::vector<Sum> &sums, const ModelNames &names);
        // Adds sums (ordered as the chunk's) to the chunk's.
        void mergeSums(std::vector<Sum> sums);
        // The number of a text kept after the others (the last one's again
        // when it is the same).
        std::uint32_t keepText(std::string_view utf8);
        std::string_view textAt(std::uint32_t i) const
        {
            const std::size_t from = i == 0 ? 0 : m_textEnds[i - 1];
            return std::string_view(m_textBytes).substr(from, m_textEnds[i] - from);
        }
        void pushRecord(const Record &r, Instant timestamp, Instant lastActivity, bool undated);
        Instant timestampAt(std::size_t i) const { return m_started.empty() ? m_activity[i] : m_started[i]; }
        // Keeps only the texts the records name.
        void dropUnusedTexts();

        std::vector<Record> m_records;
        std::vector<std::pair<qint64, qint64>> m_wideTokens;  // input, output
        // Every record's lastActivity, packed, so that finding today's few
        // entries among years of them reads 8 bytes per entry.
        std::vector<Instant> m_activity;
        // Every record's timestamp; empty while each is its lastActivity
        // (as in every log record).
        std::vector<Instant> m_started;
        std::vector<bool> m_undated;  // empty while no entry is undated
        std::vector<PackedSum> m_sums;
        std::vector<Sum> m_wideSums;
        ModelNames m_names;  // of the records and the sums
        // The sessions' and projects' texts, UTF-8, one after the other.
        std::string m_textBytes;
        std::vector<std::size_t> m_textEnds;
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
            for (std::size_t i = 0; i < c->m_records.size(); ++i) {
                if (c->isUndated(i))
                    f(dated(c->stored(i)));
                else
                    f(c->stored(i));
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
            const std::size_t n = c->m_records.size();
            const Instant *activity = c->m_activity.data();
            if (c->m_undated.empty()) {
                for (std::size_t i = 0; i < n; ++i) {
                    if (activity[i] >= from && activity[i] <= to)
                        f(c->stored(i));
                }
                continue;
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (c->m_undated[i]) {
                    if (m_readAt >= from && m_readAt <= to)
                        f(dated(c->stored(i)));
                } else if (activity[i] >= from && activity[i] <= to) {
                    f(c->stored(i));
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
            for (std::size_t i = 0; i < c->m_sums.size(); ++i) {
                const Instant start = FoldRule::sliceStart(c->m_sums[i].slice);
                if (start >= from && start <= to) {
                    const Sum s = c->sumAt(i);
                    const Name &name = c->m_names[s.name];
                    f(s, name.first, name.second);
                }
            }
        }
    }
    // Whether some records are kept only as sums.
    bool hasSums() const;

private:
    VantrelEntry dated(VantrelEntry e) const
    {
        return datedAtReading(std::move(e), m_readAt);
    }

    std::shared_ptr<const Chunks> m_chunks = std::make_shared<const Chunks>();
    Instant m_readAt = 0;
};

inline EntryList::Sum EntryList::Sums::iterator::operator*() const { return m_chunk->sumAt(m_i); }
inline std::size_t EntryList::Sums::size() const { return m_chunk->m_sums.size(); }
inline EntryList::Sum EntryList::Sums::operator[](std::size_t i) const { return m_chunk->sumAt(i); }
