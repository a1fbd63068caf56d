#include "LogFileCache.h"

#include "LogReader.h"

#include <QLoggingCategory>
#include <QThreadPool>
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

bool LogFileCache::readOn(File &file, const LocalFiles::OpenFile &open, std::int64_t until) const
{
    // In pieces, so that a huge log costs a piece of memory at a time beside
    // its entries; lines cut by a piece's end are carried to the next. The
    // lines cut from the text are the lines a whole read cuts: the text
    // starts at file.lineEnd, the start of a line.
    auto chunk = std::make_shared<EntryList::Chunk>();
    const bool folding = m_fold.foldsAny();
    const bool limited = until != kToTheEnd;
    LogReader::Pieces text;
    std::size_t unfolded = 0;  // bytes of lines parsed since the chunk was last folded
    std::size_t checked = 0;   // the chunk's records already checked against the cutoff
    std::int64_t offset = file.lineEnd;
    bool reachedUntil = limited && file.lineEnd >= until;
    while (!reachedUntil) {
        // No more than the file is expected to hold, so that a small append
        // costs a small buffer, and no more than fills the piece beside what
        // was carried, so that the buffer keeps its size instead of being
        // made anew for every piece.
        const std::int64_t expected = std::max<std::int64_t>(open.stamp().size - offset, 0) + 1;
        const std::size_t carried = text.size();
        const std::size_t room = carried < m_pieceBytes ? m_pieceBytes - carried : m_pieceBytes;
        const auto got = text.readMore(open, offset, std::min<std::size_t>(room, std::size_t(expected)));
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
        std::size_t lastLf = std::size_t(static_cast<const char *>(lf) - text.text().data());
        if (limited && offset >= until) {
            // The text holds the byte before until: the line feed at or after
            // it ends the last line that begins before until.
            const std::size_t from = std::size_t(until - 1 - file.lineEnd);
            if (const void *end = std::memchr(text.text().data() + from, '\n', text.size() - from)) {
                lastLf = std::size_t(static_cast<const char *>(end) - text.text().data());
                reachedUntil = true;
            }
        }
        const std::string_view lines = text.text().substr(0, lastLf + 1);
        const bool first = chunk->empty();
        LogReader::appendParsed(text, lines.size(), *chunk, *m_prices);
        if (folding) {
            // Folded as it is read, sixteen pieces (1 MiB) of lines at a
            // time, so that a long history never sits whole in memory, and
            // each record is checked once (the cutoff stays put for the
            // read).
            unfolded += lines.size();
            if (unfolded >= 16 * m_pieceBytes) {
                fold(file, *chunk, checked);
                checked = chunk->size();
                unfolded = 0;
            }
        } else if (first && !chunk->empty()) {
            // Room for the rest of the log at the first piece's density, so
            // that the chunk does not move its entries as it grows; at most
            // one entry per 128 bytes, whatever the first piece held.
            const std::int64_t rest = std::min(open.stamp().size, until) - offset;
            if (rest > 0) {
                const double perByte = double(chunk->size()) / double(lines.size());
                chunk->reserve(chunk->size() + std::min(std::size_t(perByte * double(rest) * 1.1), std::size_t(rest / 128)));
            }
        }
        consume(file, open, lines);
        text.dropFront(lastLf + 1);
    }

    if (limited && !reachedUntil)
        return false;  // the log ended within the stretch's last line, or shrank
    if (folding && unfolded > 0)
        fold(file, *chunk, checked);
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
    if (limited)
        text.dropFront(text.size());  // the next stretch's lines
    if (text.size() > 0) {
        auto unfinished = std::make_shared<EntryList::Chunk>();
        LogReader::appendParsed(text, text.size(), *unfinished, *m_prices);
        file.unfinished = std::move(unfinished);
    }
    file.stamp = open.stamp();
    file.readEnd = file.lineEnd + std::int64_t(text.size());
    return true;
}

bool LogFileCache::readWhole(const std::string &path, File &file) const
{
    qCDebug(lcLogCache) << "read whole:" << path.c_str();
    file = File{};  // its sums go with the rest of what was read
    const LocalFiles::OpenFile open(path);
    return open.isOpen() && readOn(file, open);
}

bool LogFileCache::readStretch(const std::string &path, Stretch &stretch) const
{
    const LocalFiles::OpenFile open(path);
    if (!open.isOpen())
        return false;
    File &file = stretch.file;
    if (stretch.from > 0) {
        // The first line that begins at or after from: just past the first
        // line feed at or after the byte before it.
        std::int64_t at = stretch.from - 1;
        char bytes[4096];
        for (;;) {
            const auto got = open.readUpTo(at, sizeof bytes, bytes);
            if (!got || *got == 0)
                return false;  // none: the log ends within a line
            if (const void *lf = std::memchr(bytes, '\n', *got)) {
                at += static_cast<const char *>(lf) - bytes + 1;
                break;
            }
            at += std::int64_t(*got);
        }
        file.lineEnd = file.readEnd = at;
    }
    stretch.firstLine = file.lineEnd;
    return readOn(file, open, stretch.until);
}

bool LogFileCache::join(std::vector<Stretch *> stretches, File &file)
{
    // Each stretch ends where the next begins: its last line is the one
    // that begins before the next stretch's first.
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const Stretch &s = *stretches[i];
        if (!s.ok || !s.file.stamp.sameIdentity(stretches.front()->file.stamp))
            return false;
        if (i > 0 && s.firstLine != stretches[i - 1]->file.lineEnd)
            return false;
    }
    file = std::move(stretches.front()->file);
    for (std::size_t i = 1; i < stretches.size(); ++i) {
        File &next = stretches[i]->file;
        file.lines.insert(file.lines.end(), next.lines.begin(), next.lines.end());
        if (next.older && !next.older->sums().empty()) {
            if (!file.older)
                file.older = std::make_shared<EntryList::Chunk>();
            next.older->moveSumsTo(*file.older);
        }
        // The head is the first stretch's (it begins at the log's start); the
        // tail, the stamp and the ends are the last's.
        if (next.lineEnd > file.lineEnd)
            file.tail = std::move(next.tail);
        file.lineEnd = next.lineEnd;
        file.readEnd = next.readEnd;
        file.unfinished = std::move(next.unfinished);
        file.stamp = next.stamp;
    }
    return true;
}

bool LogFileCache::readAppended(const std::string &path, File &file) const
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
    return readOn(file, open);
}

EntryList::Chunk &LogFileCache::older(File &file)
{
    if (!file.older)
        file.older = std::make_shared<EntryList::Chunk>();
    else if (file.older.use_count() > 1)
        file.older = std::make_shared<EntryList::Chunk>(*file.older);  // a list handed out shares it
    return *file.older;
}

void LogFileCache::fold(File &file, EntryList::Chunk &chunk, std::size_t from) const
{
    const std::size_t before = chunk.size();
    chunk.fold(m_fold, from);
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

        Job job{name, path, File{}, Job::Read::unchanged, true, stamp->size};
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

    const auto run = [this, settledBeforeNs](Job &job) {
        File &file = job.file;
        if (job.read == Job::Read::whole) {
            job.ok = readWhole(job.path, file);
        } else if (job.read == Job::Read::appended) {
            job.ok = readAppended(job.path, file) || readWhole(job.path, file);
            qCDebug(lcLogCache) << "read on from" << file.lineEnd << "in" << job.name.c_str();
        }
        if (!job.ok)
            return;
        file.settled = LocalFiles::isSettled(file.stamp, settledBeforeNs);
        if (m_keepWhole > 0)
            foldAged(file);
    };
    // A log read whole is cut into up to four stretches per thread of the
    // pool, each at least leastStretch() bytes: a single large log then
    // takes both cores as several logs do, and the threads take the
    // stretches as they come, so that a thread the machine slows takes
    // fewer (with one stretch per thread, the read waited for the slower).
    const std::int64_t threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    std::vector<Stretch> stretches;
    std::vector<std::size_t> cut(jobs.size(), 0);  // stretches per job, 0: read as one
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const std::int64_t n = std::clamp<std::int64_t>(jobs[i].size / leastStretch(), 1, 4 * threads);
        if (jobs[i].read != Job::Read::whole || n < 2)
            continue;
        cut[i] = std::size_t(n);
        qCDebug(lcLogCache) << "read whole in" << n << "stretches:" << jobs[i].name.c_str();
        for (std::int64_t k = 0; k < n; ++k)
            stretches.push_back({i, jobs[i].size * k / n, k + 1 < n ? jobs[i].size * (k + 1) / n : kToTheEnd, File{}});
    }
    // What the pool works on: a log, or a stretch of one.
    struct Task {
        Job *job = nullptr;
        Stretch *stretch = nullptr;
    };
    std::vector<Task> tasks;  // an unchanged log too: its records may have aged past the cutoff
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (cut[i] == 0)
            tasks.push_back({&jobs[i], nullptr});
    }
    for (Stretch &stretch : stretches)
        tasks.push_back({nullptr, &stretch});
    const auto runTask = [this, &run, &jobs](Task &task) {
        if (task.job)
            run(*task.job);
        else
            task.stretch->ok = readStretch(jobs[task.stretch->job].path, *task.stretch);
    };
    const auto reads = std::count_if(tasks.begin(), tasks.end(), [](const Task &t) {
        return t.stretch || t.job->read != Job::Read::unchanged;
    });
    if (reads > 1) {
        // The tasks go to the pool's threads and what they made comes back
        // through this counter (released and acquired on both sides): the
        // pool's own hand-over lies inside Qt's libraries.
        std::atomic<std::size_t> handed{0};
        handed.store(0, std::memory_order_release);
        QtConcurrent::blockingMap(tasks, [&runTask, &handed](Task &task) {
            (void)handed.load(std::memory_order_acquire);
            runTask(task);
            handed.fetch_add(1, std::memory_order_release);
        });
        (void)handed.load(std::memory_order_acquire);
    } else {
        for (Task &task : tasks)
            runTask(task);
    }
    // The stretches of each log joined in order; a log whose stretches do
    // not join up (it changed while it was read) is read again as one.
    for (std::size_t i = 0, first = 0; i < jobs.size(); ++i) {
        if (cut[i] == 0)
            continue;
        std::vector<Stretch *> own;
        for (std::size_t k = 0; k < cut[i]; ++k)
            own.push_back(&stretches[first + k]);
        first += cut[i];
        Job &job = jobs[i];
        if (join(own, job.file)) {
            job.ok = true;
            job.file.settled = LocalFiles::isSettled(job.file.stamp, settledBeforeNs);
            if (m_keepWhole > 0)
                foldAged(job.file);
        } else {
            qCDebug(lcLogCache) << "stretches did not join, reading as one:" << job.name.c_str();
            run(job);
        }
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
