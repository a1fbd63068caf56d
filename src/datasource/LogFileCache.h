#pragma once

#include "LocalFiles.h"
#include "ModelPricing.h"

#include <EntryList.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The log layout read incrementally: returns exactly what LogReader::read
// returns for the same directory, in the same order, but while a log keeps
// its identity and only grows, parses only the bytes appended since the last
// call. A log that shrank, was replaced (rotation renames it and creates a new
// one) or was rewritten in place at the same size is read again whole.
//
// Per log it keeps the offset just past the last line feed read, the entries
// of the complete lines before it, and the entries of the unfinished last
// line after it, which the full read parses as a line too; that piece is
// parsed again whenever the log changes, until its line feed arrives.
//
// The complete lines' entries are kept as chunks shared with the lists
// handed out: each read that finds new lines adds one chunk, and the last two
// are merged while the older is not larger than the newer, so a log has a
// few chunks (about log2 of its appends) and each entry is copied about log2
// times over its life.
//
// With keepWholeSeconds above 0, a read keeps whole only the records of the
// last keepWholeSeconds before its time of reading (see
// FoldRule) and the undated ones, and folds the older ones,
// sixteen pieces at a time as it parses, into a chunk of sums of its own (handed out
// after its lines); a later read folds the records that have aged past the
// cutoff since. A log that is rewritten, shrunk or removed (a rotation) takes
// its sums with it, and a log read again whole makes them anew, so no other
// log is read again and no sum is ever subtracted from.
//
// A read that finds several logs to read reads them side by side on the
// global thread pool (the calling thread takes its share), and a log read
// whole that is large is cut into stretches read side by side too (each
// takes the lines that begin in it); the result is the same as reading them
// one after the other, in the same chunks' order. Should the stretches not
// join up (the log changed while it was read), the log is read again whole,
// one stretch.
//
// Not thread-safe: the owner serialises calls.
class LogFileCache {
public:
    // pieceBytes: how much is read at a time (at least 1).
    // prices: prices the lines' tokens for the cache's life.
    explicit LogFileCache(std::size_t pieceBytes = std::size_t(1) << 20,
                          std::shared_ptr<const ModelPricing::PriceTable> prices = ModelPricing::PriceTable::builtin(),
                          double keepWholeSeconds = 0)
        : m_pieceBytes(std::max<std::size_t>(pieceBytes, 1))
        , m_prices(std::move(prices))
        , m_keepWhole(keepWholeSeconds)
    {
    }

    // settledBeforeNs: see LocalFiles::isSettled.
    EntryList read(const std::string &logDir, Instant now, std::int64_t settledBeforeNs);

private:
    struct File {
        LocalFiles::Stamp stamp;  // of the descriptor the last read used
        bool settled = false;
        std::int64_t readEnd = 0;       // bytes read: the end of the unfinished line
        std::int64_t lineEnd = 0;       // just past the last line feed read
        std::string head, tail;         // the first and last bytes before lineEnd
        std::vector<EntryList::ChunkPtr> lines;  // the complete lines' entries, oldest first
        EntryList::ChunkPtr unfinished;          // the last, unfinished line's
        std::shared_ptr<EntryList::Chunk> older; // its folded records' sums
    };

    // What one read does with one log.
    struct Job {
        std::string name, path;
        File file;  // as the last read left it; the read's own once read
        enum class Read { unchanged, whole, appended } read;
        bool ok;  // false: the log could not be read and is left out
        std::int64_t size = 0;  // as listed
    };

    // One stretch of a log read whole, read on its own: the lines that begin
    // in [from, until), until the end of the log for the last stretch.
    struct Stretch {
        std::size_t job;  // the log's
        std::int64_t from, until;
        File file;  // its lines' entries and sums; lineEnd begins at its first line
        std::int64_t firstLine = 0;  // where the first line beginning in it begins
        bool ok = false;
    };
    static constexpr std::int64_t kToTheEnd = std::numeric_limits<std::int64_t>::max();
    // A log is cut into stretches of at least sixteen pieces (1 MiB): below
    // that, a second thread's fresh memory (its own piece buffer, its own
    // chunk grown from the first piece) costs more processor time than the
    // second core gives back.
    std::int64_t leastStretch() const { return 16 * std::int64_t(m_pieceBytes); }

    // The reads of logs below touch nothing but their File, so that several
    // logs can be read at once.
    // Reads the file again whole; false when it cannot be read.
    bool readWhole(const std::string &path, File &file) const;
    // Parses what was appended; false when the file no longer starts with
    // what was read, so that it must be read whole.
    bool readAppended(const std::string &path, File &file) const;
    // Reads and parses from file.lineEnd to the end; false on a read error.
    // With until, parses only the lines that begin before until, and is
    // false too when the log ends before the last of them does.
    bool readOn(File &file, const LocalFiles::OpenFile &open, std::int64_t until = kToTheEnd) const;
    // Reads one stretch; false when it cannot be read.
    bool readStretch(const std::string &path, Stretch &stretch) const;
    // The stretches of one log, in order, joined into file; false when they
    // do not join up.
    static bool join(std::vector<Stretch *> stretches, File &file);
    // Moves file.lineEnd past lines (complete lines that begin there),
    // keeping the probes up to date.
    static void consume(File &file, const LocalFiles::OpenFile &open, std::string_view lines);

    // Folds the records of file's complete lines that aged past m_fold's cutoff.
    void foldAged(File &file) const;
    // Folds chunk's records that m_fold folds into file's sums; those
    // before from were checked already.
    void fold(File &file, EntryList::Chunk &chunk, std::size_t from = 0) const;
    // file's sums, to be changed: copied first while a list shares them.
    static EntryList::Chunk &older(File &file);

    std::size_t m_pieceBytes;
    std::shared_ptr<const ModelPricing::PriceTable> m_prices;
    double m_keepWhole;
    FoldRule m_fold;  // of the current read
    std::map<std::string, File> m_files;
};
