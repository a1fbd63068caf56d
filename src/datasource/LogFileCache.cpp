#include "LogFileCache.h"

#include "LogReader.h"

#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cstring>

Q_LOGGING_CATEGORY(lcLogCache, "meterlark.datasource.logs.cache", QtWarningMsg)

namespace {

// How much of the start and of the end of the consumed part is read back to
// tell an append from a rewrite that also grew the file.
constexpr std::size_t kProbe = 256;


} // namespace

void LogFileCache::consume(File &file, const LocalFiles::OpenFile &open, std::string_view lines)
{
    // lines starts at file.lineEnd and ends just past a line feed.
    const std::int64_t newLineEnd = file.lineEnd + std::int64_t(lines.size());
    // Probes of the consumed part, kept from the text where it holds them.
    const std::size_t headLength = std::size_t(std::min<std::int64_t>(newLineEnd, kProbe));
    if (file.head.size() < headLength) {
        if (file.lineEnd == 0) {
            file.head.assign(lines.substr(0, headLength));
        } else if (auto head = open.readExactly(0, headLength)) {
            file.head = std::move(*head);
        } else {
            file.head.clear();  // checked again next time, read whole if it differs
        }
    }
    const std::size_t tailLength = std::size_t(std::min<std::int64_t>(newLineEnd, kProbe));
    if (lines.size() >= tailLength) {
        file.tail.assign(lines.substr(lines.size() - tailLength, tailLength));
    } else {
        std::string tail = file.tail.substr(file.tail.size() - std::min(file.tail.size(), tailLength - lines.size()));
        tail.append(lines);
        file.tail = std::move(tail);
    }
    file.lineEnd = newLineEnd;
}

bool LogFileCache::readOn(File &file, const LocalFiles::OpenFile &open, ReaderSupport::StringPool &texts) const
{
    // In pieces, so that a huge log costs a piece of memory at a time beside
    // its entries; lines cut by a piece's end are carried to the next. The
    // lines cut from the text are the lines a whole read cuts: the text
    // starts at file.lineEnd, the start of a line.
    auto chunk = std::make_shared<EntryList::Chunk>();
    const bool folding = m_fold.foldsAny();
    LogReader::Pieces text;
    std::int64_t offset = file.lineEnd;
    for (;;) {
        // No more than the file is expected to hold: a small append costs
        // a small buffer.
        const std::int64_t expected = std::max<std::int64_t>(open.stamp().size - offset, 0) + 1;
        const auto got = text.readMore(open, offset, std::min<std::size_t>(m_pieceBytes, std::size_t(expected)));
        if (!got)
            return false;
        if (*got == 0)
            break;
        offset += std::int64_t(*got);
        // Only the new bytes can hold a line feed: what was carried has none.
        // (Searching all of it would make a line of gigabytes quadratic.)
        const void *lf = ::memrchr(text.text().data() + (text.size() - *got), '\n', *got);
        if (!lf) {
            // One line longer than a piece: read on, with room for the rest
            // of the log at once rather than regrowing (which would hold the
            // old and the new copy of a huge line together).
            const std::int64_t rest = std::max<std::int64_t>(open.stamp().size - offset, 0);
            text.reserve(text.size() + std::size_t(rest) + 1);
            continue;
        }
        const std::size_t lastLf = std::size_t(static_cast<const char *>(lf) - text.text().data());
        const std::string_view lines = text.text().substr(0, lastLf + 1);
        const bool first = chunk->empty();
        LogReader::appendParsed(text, lines.size(), *chunk, &texts, *m_prices);
        if (folding) {
            // Folded piece by piece, so that a long history never sits whole
            // in memory.
            fold(file, *chunk);
        } else if (first && !chunk->empty()) {
            // Room for the rest of the log at the first piece's density, so
            // that the chunk does not move its entries as it grows; at most
            // one entry per 128 bytes, whatever the first piece held.
            const std::int64_t rest = open.stamp().size - offset;
            if (rest > 0) {
                const double perByte = double(chunk->size()) / double(lines.size());
                chunk->reserve(chunk->size() + std::min(std::size_t(perByte * double(rest) * 1.1), std::size_t(rest / 128)));
            }
        }
        consume(file, open, lines);
        text.dropFront(lastLf + 1);
    }

    if (!chunk->empty())
        file.lines.push_back(std::move(chunk));
    // Merged while the older is not larger, like the digits of a binary
    // counter: a few chunks per log, each entry copied about log2 times.
    while (file.lines.size() >= 2 && file.lines[file.lines.size() - 2]->size() <= file.lines.back()->size()) {
        auto merged = std::make_shared<EntryList::Chunk>();
        const auto &older = *file.lines[file.lines.size() - 2];
        merged->reserve(older.size() + file.lines.back()->size());
        merged->append(older);
        merged->append(*file.lines.back());
        file.lines.pop_back();
        file.lines.back() = std::move(merged);
    }
    file.unfinished.reset();
    if (text.size() > 0) {
        auto unfinished = std::make_shared<EntryList::Chunk>();
        LogReader::appendParsed(text, text.size(), *unfinished, nullptr, *m_prices);
        file.unfinished = std::move(unfinished);
    }
    file.stamp = open.stamp();
    file.readEnd = file.lineEnd + std::int64_t(text.size());
    return true;
}

bool LogFileCache::readWhole(const std::string &path, File &file, ReaderSupport::StringPool &texts) const
{
    qCDebug(lcLogCache) << "read whole:" << path.c_str();
    file = File{};  // its sums go with the rest of what was read
    const LocalFiles::OpenFile open(path);
    return open.isOpen() && readOn(file, open, texts);
}

bool LogFileCache::readAppended(const std::string &path, File &file, ReaderSupport::StringPool &texts) const
{
    const LocalFiles::OpenFile open(path);
    if (!open.isOpen() || !open.stamp().sameIdentity(file.stamp) || open.stamp().size < file.readEnd)
        return false;
    if (file.lineEnd > 0) {
        const auto head = open.readExactly(0, file.head.size());
        const auto tail = open.readExactly(file.lineEnd - std::int64_t(file.tail.size()), file.tail.size());
        if (!head || !tail || *head != file.head || *tail != file.tail)
            return false;
    }
    return readOn(file, open, texts);
}

EntryList::Chunk &LogFileCache::older(File &file)
{
    if (!file.older)
        file.older = std::make_shared<EntryList::Chunk>();
    else if (file.older.use_count() > 1)
        file.older = std::make_shared<EntryList::Chunk>(*file.older);  // a list handed out shares it
    return *file.older;
}

void LogFileCache::fold(File &file, EntryList::Chunk &chunk) const
{
    const std::size_t before = chunk.size();
    chunk.fold(m_fold);
    if (chunk.size() == before)
        return;
    chunk.moveSumsTo(older(file));
}

void LogFileCache::foldAged(File &file) const
{
    for (EntryList::ChunkPtr &chunk : file.lines) {
        if (chunk->hasFoldable(m_fold)) {
            auto folded = std::make_shared<EntryList::Chunk>(*chunk);
            fold(file, *folded);
            chunk = std::move(folded);
        }
    }
}

EntryList LogFileCache::read(const std::string &logDir, Instant now, std::int64_t settledBeforeNs)
{
    m_fold = FoldRule::keepingWhole(now, m_keepWhole);
    std::vector<EntryList::ChunkPtr> chunks;
    const auto names = LocalFiles::listVisible(logDir);
    if (!names) {
        m_files.clear();
        return {};
    }

    // What each log needs, decided one log after the other; then the logs
    // that must be read are read side by side, each into its own File; then
    // their chunks are listed in the logs' order, as a read of one log after
    // the other would list them.
    std::vector<Job> jobs;
    for (const std::string &name : *names) {
        if (!LocalFiles::hasExtension(name, "jsonl") && !LocalFiles::hasExtension(name, "log"))
            continue;
        const std::string path = LocalFiles::join(logDir, name);
        const auto stamp = LocalFiles::stampOf(path);
        if (!stamp || !stamp->isRegular())
            continue;  // a subdirectory, FIFO or device named like a log

        Job job{name, path, File{}, Job::Read::unchanged, true};
        bool known = false;
        if (auto it = m_files.find(name); it != m_files.end()) {
            job.file = std::move(it->second);
            known = true;
        }
        File &file = job.file;
        if (!known || !stamp->sameIdentity(file.stamp) || stamp->size < file.readEnd) {
            job.read = Job::Read::whole;  // new, replaced or shrunk
        } else if (file.settled && *stamp == file.stamp) {
            // unchanged
        } else if (stamp->size == file.readEnd && (stamp->mtimeNs != file.stamp.mtimeNs || stamp->ctimeNs != file.stamp.ctimeNs)) {
            job.read = Job::Read::whole;  // rewritten in place at the same size
        } else {
            // Grown, or the same but too recent to trust: parse from the last
            // line feed on, unless the start or the end of what was read
            // before has changed.
            job.read = Job::Read::appended;
        }
        jobs.push_back(std::move(job));
    }

    const auto run = [this, settledBeforeNs](Job &job, ReaderSupport::StringPool &texts) {
        File &file = job.file;
        if (job.read == Job::Read::whole) {
            job.ok = readWhole(job.path, file, texts);
        } else if (job.read == Job::Read::appended) {
            job.ok = readAppended(job.path, file, texts) || readWhole(job.path, file, texts);
            qCDebug(lcLogCache) << "read on from" << file.lineEnd << "in" << job.name.c_str();
        }
        if (!job.ok)
            return;
        file.settled = LocalFiles::isSettled(file.stamp, settledBeforeNs);
        if (m_keepWhole > 0)
            foldAged(file);
    };
    const auto reads = std::count_if(jobs.begin(), jobs.end(), [](const Job &j) { return j.read != Job::Read::unchanged; });
    if (reads > 1) {
        // Each read with texts of its own: a pool serves one reader at a time.
        // The jobs go to the pool's threads and what they made comes back
        // through this counter (released and acquired on both sides): the
        // pool's own hand-over lies inside Qt's libraries.
        std::atomic<std::size_t> handed{0};
        handed.store(0, std::memory_order_release);
        QtConcurrent::blockingMap(jobs, [&run, &handed](Job &job) {
            (void)handed.load(std::memory_order_acquire);
            ReaderSupport::StringPool texts;
            run(job, texts);
            handed.fetch_add(1, std::memory_order_release);
        });
        (void)handed.load(std::memory_order_acquire);
    } else {
        for (Job &job : jobs)
            run(job, m_texts);
    }

    std::map<std::string, File> next;
    for (Job &job : jobs) {
        if (!job.ok)
            continue;
        File &file = job.file;
        chunks.insert(chunks.end(), file.lines.begin(), file.lines.end());
        if (file.unfinished)
            chunks.push_back(file.unfinished);
        if (file.older && !file.older->sums().empty())
            chunks.push_back(file.older);
        next.emplace(std::move(job.name), std::move(file));
    }
    // A log gone, or no longer readable, takes its sums with it.
    m_files = std::move(next);
    if (lcLogCache().isDebugEnabled()) {
        std::size_t whole = 0, sums = 0;
        for (const EntryList::ChunkPtr &c : chunks) {
            whole += c->size();
            sums += c->sums().size();
        }
        qCDebug(lcLogCache) << "keeping" << whole << "records whole and" << sums << "sums in" << chunks.size() << "chunks";
    }
    return EntryList(std::move(chunks), now);
}
