#pragma once

#include "EntryVisitor.h"
#include "LocalFiles.h"
#include "ModelPricing.h"

#include <EntryList.h>
#include <VantrelEntry.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reads the log layout: every "*.jsonl" and "*.log" file directly in the log
// directory (hidden entries skipped, bytewise name order), one JSON object per
// line, one entry per object, priced from its tokens.
namespace LogReader {

// The bytes of a log read a piece at a time: what was read and not yet
// parsed (an unfinished line is carried to the next piece), always with
// StrictJson::kPadding readable bytes behind it, so that its lines are
// parsed where they lie. Grows without first filling what a read then
// overwrites.
class Pieces {
public:
    // Reads up to length bytes of file at offset behind the text; how many,
    // or nothing on a read error (the text then unchanged).
    std::optional<std::size_t> readMore(const LocalFiles::OpenFile &file, std::int64_t offset, std::size_t length);
    // Room for n bytes of text in all without growing again.
    void reserve(std::size_t n);
    // Drops the first n bytes of the text.
    void dropFront(std::size_t n);

    std::string_view text() const { return {m_data.get(), m_size}; }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;  // of text, the padding not counted
};

// now dates the lines whose time is missing or does not parse; prices
// prices each line's tokens.
std::vector<VantrelEntry> read(const std::string &logDir, Instant now,
                               const ModelPricing::PriceTable &prices = *ModelPricing::PriceTable::builtin());

// read's entries handed to onEntry one at a time, in read's order, without
// holding them: each log is read pieceBytes at a time (a line longer than a
// piece is read on until it ends) and a line is parsed once it is complete or
// is the log's last. A log that cannot be opened is skipped; one whose read
// fails part way ends there (no cut line is parsed). False when onEntry
// stopped the read.
bool visit(const std::string &logDir, Instant now, const ModelPricing::PriceTable &prices, std::size_t pieceBytes,
           const EntryVisitor &onEntry);

// Appends the entries of one file's text. Each line stands alone: a line that
// is not valid UTF-8 or not a JSON object (such as a last line still being
// written) costs only that line.
void appendEntries(std::string_view text, Instant now, std::vector<VantrelEntry> &entries,
                   const ModelPricing::PriceTable &prices = *ModelPricing::PriceTable::builtin());
// The same into a chunk, with unparsed times marked rather than filled in.
// An empty chunk is reserved at once for as many entries as the text's first
// lines suggest it holds; one that already holds entries grows as it goes.
void appendParsed(std::string_view text, EntryList::Chunk &chunk,
                  const ModelPricing::PriceTable &prices = *ModelPricing::PriceTable::builtin());
// The same for the first length bytes of pieces, parsed where they lie.
void appendParsed(const Pieces &pieces, std::size_t length, EntryList::Chunk &chunk,
                  const ModelPricing::PriceTable &prices);

} // namespace LogReader
