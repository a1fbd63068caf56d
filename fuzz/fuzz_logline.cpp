// The log reader's path from a file's bytes to entries, on arbitrary bytes.
#include "FuzzCheck.h"

#include <LogReader.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The time of reading: it dates the lines without a usable time.
constexpr Instant kNow = 1'741'000'000.25;

std::vector<VantrelEntry> entriesOf(std::string_view text)
{
    std::vector<VantrelEntry> entries;
    LogReader::appendEntries(text, kNow, entries);
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::vector<VantrelEntry> entries = entriesOf(text);

    // At most one entry per line feed-separated piece.
    const std::size_t pieces = std::size_t(std::count(text.begin(), text.end(), '\n')) + 1;
    FUZZ_CHECK(entries.size() <= pieces);
    for (const VantrelEntry &e : entries) {
        FUZZ_CHECK(e.timestamp == e.lastActivity);
        FUZZ_CHECK(std::isfinite(e.timestamp));
        FUZZ_CHECK(std::isfinite(e.cost));
        FUZZ_CHECK((e.inputTokens < 0 || e.outputTokens < 0) || e.cost >= 0);
    }

    // Lines stand alone: cutting the text after any line feed and reading
    // the two parts one after the other gives the same entries.
    const void *lf = std::memchr(text.data(), '\n', text.size());
    if (lf) {
        const std::size_t cut = std::size_t(static_cast<const char *>(lf) - text.data()) + 1;
        std::vector<VantrelEntry> parts;
        LogReader::appendEntries(text.substr(0, cut), kNow, parts);
        LogReader::appendEntries(text.substr(cut), kNow, parts);
        FUZZ_CHECK(parts == entries);
    }

    // The incremental read's path keeps the same entries packed in a chunk:
    // the list made from it shows them exactly.
    auto chunk = std::make_shared<EntryList::Chunk>();
    LogReader::appendParsed(text, *chunk);
    std::vector<VantrelEntry> listed;
    EntryList(EntryList::Chunks{chunk}, kNow).forEach([&](const VantrelEntry &e) { listed.push_back(e); });
    FUZZ_CHECK(listed == entries);
    return 0;
}
