#include "MessageFileCache.h"

#include "UniqueFd.h"

#include "JsonMessageReader.h"

#include <QLoggingCategory>

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcMessageCache, "meterlark.datasource.json.cache", QtWarningMsg)


MessageFileCache::MessageFileCache(std::shared_ptr<const ModelPricing::PriceTable> prices, double keepWholeSeconds)
    : m_prices(std::move(prices))
    , m_keepWhole(keepWholeSeconds)
{
}

MessageFileCache::~MessageFileCache() = default;

namespace {

// MurmurHash3's finaliser: a bijection of 64-bit values that spreads every
// bit of its input over the whole output.
std::uint64_t mixed(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

} // namespace

MessageFileCache::FileStamp MessageFileCache::FileStamp::of(const LocalFiles::Stamp &s)
{
    // For any two of the three fixed, the third maps one to one.
    const std::uint64_t h = mixed(s.inode ^ mixed(std::uint64_t(s.size) ^ mixed(std::uint64_t(s.ctimeNs))));
    return {std::uint32_t(h), std::uint32_t(h >> 32)};
}

const std::string &MessageFileCache::Folder::nameOf(const File &file, std::string &buffer) const
{
    const char *const block = names.c_str();
    const std::string_view start(block);
    const std::string_view end(block + start.size() + 1);
    buffer.assign(start).append(block + file.nameAt).append(end);
    return buffer;
}

void MessageFileCache::forget(Folder &folder, std::uint32_t file)
{
    File &f = folder.files[file];
    const Record record = f.record;
    if (record == Record::folded)
        folder.sumsStale = true;
    if (record == Record::whole) {
        const auto it = std::lower_bound(folder.wholes.begin(), folder.wholes.end(), file,
                                         [](const Whole &w, std::uint32_t f) { return w.file < f; });
        folder.wholes.erase(it);
        folder.chunkStale = true;
    }
    f.record = Record::unread;
}

void MessageFileCache::readFile(Folder &folder, std::uint32_t file, const std::string &folderPath)
{
    File &f = folder.files[file];
    const auto text = LocalFiles::readRegularFile(LocalFiles::join(folderPath, folder.nameOf(f, m_read.name)));
    auto parsed = text ? JsonMessageReader::parseText(*text, *m_prices) : std::nullopt;
    ++m_read.reread;
    const auto at = std::lower_bound(folder.wholes.begin(), folder.wholes.end(), file,
                                     [](const Whole &w, std::uint32_t f) { return w.file < f; });
    const bool had = at != folder.wholes.end() && at->file == file;
    if (!parsed) {
        if (had) {
            folder.wholes.erase(at);
            folder.chunkStale = true;
        }
        f.record = Record::none;
        return;
    }
    // Texts shared with the other records: a folded one's provider and
    // model live on in its folder's sums, its session in the pool (sessions
    // are folders, far fewer than files).
    m_texts.intern(parsed->entry);
    if (had)
        at->parsed = std::move(*parsed);
    else
        folder.wholes.insert(at, Whole{file, std::move(*parsed)});
    folder.chunkStale = true;
    f.record = Record::whole;
}

void MessageFileCache::fold(Folder &folder, const std::string &folderPath)
{
    const FoldRule &rule = m_read.fold;
    if (folder.sumsStale) {
        // Summed anew from the files, in order, as a fresh read sums them.
        for (std::uint32_t i = 0; i < folder.files.size(); ++i) {
            if (folder.files[i].record == Record::folded)
                readFile(folder, i, folderPath);
        }
    }
    const auto folds = [&rule](const Whole &w) { return rule.folds(w.parsed.entry.lastActivity, w.parsed.undated); };
    const bool folding = folder.sumsStale || std::any_of(folder.wholes.begin(), folder.wholes.end(), folds);
    if (!folding && !folder.chunkStale && folder.chunk)
        return;
    auto chunk = std::make_shared<EntryList::Chunk>();
    if (!folder.sumsStale && folder.chunk)
        chunk->addSumsOf(*folder.chunk);
    if (folding) {
        EntryList::Chunk aged;
        std::vector<Whole> kept;
        for (Whole &w : folder.wholes) {
            if (folds(w)) {
                aged.add(std::move(w.parsed.entry));
                folder.files[w.file].record = Record::folded;
            } else {
                kept.push_back(std::move(w));
            }
        }
        folder.wholes = std::move(kept);
        aged.fold(rule);
        aged.moveSumsTo(*chunk);
        folder.sumsStale = false;
    }
    folder.chunkStale = false;
    if (folder.wholes.empty() && chunk->sums().empty()) {
        // Most folders of a long history hold only folded records.
        static const EntryList::ChunkPtr nothing = std::make_shared<const EntryList::Chunk>();
        folder.chunk = nothing;
        return;
    }
    chunk->reserve(folder.wholes.size());
    for (const Whole &w : folder.wholes)
        chunk->add(w.parsed.entry, w.parsed.undated);
    folder.chunk = std::move(chunk);
}

void MessageFileCache::place(const Folder &folder)
{
    const EntryList::Chunks &current = m_read.chunks ? *m_read.chunks : *m_chunks;
    if (current[folder.slot] == folder.chunk)
        return;
    if (!m_read.chunks)
        m_read.chunks = std::make_shared<EntryList::Chunks>(*m_chunks);
    (*m_read.chunks)[folder.slot] = folder.chunk;
}

bool MessageFileCache::relist(Folder &folder, const std::vector<LocalFiles::Listed> &listed)
{
    std::vector<std::string_view> json;
    bool hasLinks = false;
    for (const LocalFiles::Listed &entry : listed) {
        if (LocalFiles::hasExtension(entry.name, "json")) {
            json.push_back(entry.name);
            hasLinks = hasLinks || entry.mayBeLink;
        }
    }
    // What every name has at its start is what the first and the last (in
    // bytewise order) share; what every name has at its end is looked for
    // in what is left of each.
    std::size_t start = 0, end = 0;
    if (!json.empty()) {
        const std::string_view first = json.front(), last = json.back();
        while (start < first.size() && start < last.size() && first[start] == last[start])
            ++start;
        end = std::numeric_limits<std::size_t>::max();
        for (const std::string_view name : json) {
            const std::size_t most = std::min(end, name.size() - start);
            std::size_t n = 0;
            while (n < most && name[name.size() - 1 - n] == first[first.size() - 1 - n])
                ++n;
            end = n;
        }
    }
    std::string names;
    names.append(json.empty() ? std::string_view() : json.front().substr(0, start)).push_back('\0');
    names.append(json.empty() ? std::string_view() : json.front().substr(json.front().size() - end)).push_back('\0');

    // Both lists are in bytewise order: walk them together and keep what is
    // known about every name that is still there.
    std::vector<File> files;
    files.reserve(json.size());
    std::vector<Whole> wholes;
    auto whole = folder.wholes.begin();
    std::uint32_t old = 0;
    std::string oldName;
    const auto oldNameOf = [&](std::uint32_t i) -> std::string_view { return folder.nameOf(folder.files[i], oldName); };
    const auto drop = [&](std::uint32_t gone) {
        if (folder.files[gone].record == Record::folded)
            folder.sumsStale = true;
        if (whole != folder.wholes.end() && whole->file == gone)
            ++whole;
    };
    for (const std::string_view name : json) {
        if (names.size() > File::kMaxNameAt)
            return false;
        for (; old < folder.files.size() && oldNameOf(old) < name; ++old)
            drop(old);
        const auto index = std::uint32_t(files.size());
        if (old < folder.files.size() && oldNameOf(old) == name) {
            files.push_back(folder.files[old]);
            if (whole != folder.wholes.end() && whole->file == old) {
                wholes.push_back(Whole{index, std::move(whole->parsed)});
                ++whole;
            }
            ++old;
        } else {
            files.push_back(File{});
        }
        files.back().nameAt = std::uint32_t(names.size());
        names.append(name.substr(start, name.size() - start - end)).push_back('\0');
    }
    for (; old < folder.files.size(); ++old)
        drop(old);
    folder.hasLinks = hasLinks;
    folder.files = std::move(files);
    names.shrink_to_fit();
    folder.names = std::move(names);
    folder.wholes = std::move(wholes);
    folder.chunkStale = true;
    return true;
}

bool MessageFileCache::restamp(Folder &folder, std::uint32_t file, int dirFd, const std::string &folderPath)
{
    File &f = folder.files[file];
    const std::string &name = folder.nameOf(f, m_read.name);
    const auto stamp = dirFd >= 0 ? LocalFiles::stampAt(dirFd, name.c_str())
                                  : LocalFiles::stampOf(LocalFiles::join(folderPath, name));
    if (!stamp || !stamp->isRegular()) {
        forget(folder, file);  // gone, a directory, a FIFO...: nothing to read
        return stamp.has_value();
    }
    if (!(f.record != Record::unread && f.settled && f.stamp == FileStamp::of(*stamp))) {
        // Stamped before reading: a change after the stamp shows in the next
        // one, so at worst the file is read once more. A record kept whole
        // is replaced where it stands.
        if (f.record != Record::whole)
            forget(folder, file);
        f.stamp = FileStamp::of(*stamp);
        f.settled = LocalFiles::isSettled(*stamp, m_read.settledBeforeNs);
        readFile(folder, file, folderPath);
    }
    // Another hard link lets the file change without its folder hearing. A
    // stamp too recent to trust does not matter here: a later change is
    // reported, and a reported file that is not settled is read again.
    return stamp->links <= 1;
}

bool MessageFileCache::updateNamed(Folder &folder, const std::string &folderPath, const std::set<std::string> &names)
{
    const UniqueFd dir(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    bool steady = dir.get() >= 0;
    for (const std::string &name : names) {
        if (name.front() == '.' || !LocalFiles::hasExtension(name, "json"))
            continue;  // never read
        const auto it = std::lower_bound(folder.files.begin(), folder.files.end(), name,
                                         [&](const File &f, const std::string &n) { return folder.nameOf(f, m_read.name) < n; });
        if (it == folder.files.end() || folder.nameOf(*it, m_read.name) != name)
            return false;  // not in the listing: the listing is not what was thought
        steady = restamp(folder, std::uint32_t(it - folder.files.begin()), dir.get(), folderPath) && steady;
    }
    folder.state = steady ? Folder::State::quiet : Folder::State::stamped;
    return true;
}

bool MessageFileCache::update(Folder &folder, const std::string &folderPath, const std::set<std::string> *named)
{
    // A quiet folder whose only news is that some of its files changed:
    // stamp just those.
    const bool known = folder.isQuiet() && folder.chunk;
    if (known && !m_read.stampFolders && !named)
        return true;
    if (known && !m_read.stampFolders && updateNamed(folder, folderPath, *named)) {
        qCDebug(lcMessageCache) << "stamped only the files named in" << folderPath.c_str();
        return true;
    }

    // The stamp before the listing: a change after it shows in the next
    // stamp. A file changed in place leaves its folder's stamp alone, so
    // every file is still stamped below unless the folder is quiet.
    const auto stamp = LocalFiles::stampOf(folderPath);
    if (!stamp || !stamp->isDirectory())
        return false;  // a plain file, a link that leads nowhere: not read
    if (known && folder.stamp == *stamp && (!named || updateNamed(folder, folderPath, *named)))
        return true;

    // Asked before anything in it is looked at: when it is watched, every
    // change from here on is in a later report.
    const bool watched = m_read.changes.isWatched(folderPath);
    const bool listed = folder.state == Folder::State::stamped || folder.state == Folder::State::quiet;
    if (!(listed && folder.stamp == *stamp)) {
        auto names = LocalFiles::listVisibleTyped(folderPath);
        if (!names)
            return false;  // unreadable
        if (!relist(folder, *names)) {
            qCWarning(lcMessageCache) << "too many message files to keep in" << folderPath.c_str();
            return false;
        }
        folder.stamp = *stamp;
        folder.state = LocalFiles::isSettled(*stamp, m_read.settledBeforeNs) ? Folder::State::stamped
                                                                             : Folder::State::unsettled;
    } else {
        folder.state = Folder::State::stamped;
    }

    // Whether every change to the files will be reported: no links.
    bool steady = true;
    const UniqueFd dir(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    for (std::uint32_t i = 0; i < folder.files.size(); ++i)
        steady = restamp(folder, i, dir.get(), folderPath) && steady;
    if (folder.state == Folder::State::stamped && watched && steady && !folder.hasLinks)
        folder.state = Folder::State::quiet;
    return true;
}

bool MessageFileCache::updateRoot()
{
    const std::string &root = m_read.root;
    if (m_read.changes.touches(root) && m_root.state == Root::State::quiet)
        m_root.state = Root::State::listed;
    // The path may lead elsewhere now (a directory above it was moved),
    // which the watch of the old directory does not hear.
    const auto stamp = LocalFiles::stampOf(root);
    if (!stamp || !stamp->isDirectory())
        return false;
    m_read.stampFolders = !(m_root.state == Root::State::quiet && stamp->sameIdentity(m_root.stamp));
    if (!m_read.stampFolders)
        return true;
    qCDebug(lcMessageCache) << "listing" << root.c_str();

    const bool watched = m_read.changes.isWatched(root);
    auto listed = LocalFiles::listVisibleTyped(root);
    if (!listed)
        return false;
    bool hasLinks = false;
    m_root.names.clear();
    for (LocalFiles::Listed &entry : *listed) {
        hasLinks = hasLinks || entry.mayBeLink;
        m_root.names.push_back(std::move(entry.name));
    }
    m_root.stamp = *stamp;
    // A folder that is a link can be led elsewhere by a change no watch here
    // hears: then every folder is stamped on every read.
    m_root.state = watched && !hasLinks ? Root::State::quiet : Root::State::listed;
    return true;
}

std::optional<std::string> MessageFileCache::folderName(const std::string &directory) const
{
    const std::string &root = m_read.root;
    if (directory.size() <= root.size() + 1 || directory.compare(0, root.size(), root) != 0
        || directory[root.size()] != '/')
        return std::nullopt;
    std::string name = directory.substr(root.size() + 1);
    if (name.find('/') != std::string::npos)
        return std::nullopt;  // deeper: nothing read there
    return name;
}

bool MessageFileCache::reportsLinkedFile() const
{
    for (const auto &[directory, names] : m_read.changes.entries) {
        const auto name = folderName(directory);
        if (!name || !m_folders.contains(*name))
            continue;
        const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        if (dir.get() < 0)
            return true;
        for (const std::string &entry : names) {
            struct stat st;
            if (::fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
                return true;
        }
    }
    return false;
}

bool MessageFileCache::readReported()
{
    const FileChanges &changes = m_read.changes;
    // The folders to look at: those not quiet, and those with reports.
    std::set<std::string> due = m_unquiet;
    for (const std::string &directory : changes.directories) {
        if (auto name = folderName(directory))
            due.insert(std::move(*name));
    }
    for (const auto &[directory, names] : changes.entries) {
        if (auto name = folderName(directory))
            due.insert(std::move(*name));
    }

    for (const std::string &name : due) {
        const auto found = m_folders.find(name);
        if (found == m_folders.end())
            return false;
        Folder &folder = found->second;
        const std::string folderPath = LocalFiles::join(m_read.root, name);
        if (changes.directories.contains(folderPath) && folder.isQuiet())
            folder.state = Folder::State::stamped;  // its listing changed, or it is gone
        const std::set<std::string> *names = folder.isQuiet() ? changes.namedIn(folderPath) : nullptr;
        if (!update(folder, folderPath, names))
            return false;  // gone or unreadable: the root has changed too
        fold(folder, folderPath);
        place(folder);
        if (folder.isQuiet())
            m_unquiet.erase(name);
        else
            m_unquiet.insert(name);
    }
    // Records that aged past a cutoff that moved on, in the folders not
    // looked at above.
    if (m_read.fold.cutoff() > m_foldedBefore) {
        for (auto &[name, folder] : m_folders) {
            if (!due.contains(name)) {
                fold(folder, LocalFiles::join(m_read.root, name));
                place(folder);
            }
        }
    }
    return true;
}

void MessageFileCache::readAll()
{
    const FileChanges &changes = m_read.changes;
    for (auto &[name, folder] : m_folders) {
        if (folder.isQuiet() && (changes.everything || changes.directories.contains(LocalFiles::join(m_read.root, name))))
            folder.state = Folder::State::stamped;
    }
    auto chunks = std::make_shared<EntryList::Chunks>();
    std::map<std::string, Folder> next;
    if (updateRoot()) {
        chunks->reserve(m_root.names.size());
        for (const std::string &folderName : m_root.names) {
            Folder folder;
            if (auto it = m_folders.find(folderName); it != m_folders.end())
                folder = std::move(it->second);
            const std::string folderPath = LocalFiles::join(m_read.root, folderName);
            const std::set<std::string> *names = folder.isQuiet() ? changes.namedIn(folderPath) : nullptr;
            if (!update(folder, folderPath, names))
                continue;  // its records and sums go with it
            fold(folder, folderPath);
            folder.slot = chunks->size();
            chunks->push_back(folder.chunk);
            next.emplace(folderName, std::move(folder));
        }
    } else {
        m_root = Root{};
    }
    // The folders not moved on to `next` went away, and their sums with them.
    m_folders = std::move(next);
    m_unquiet.clear();
    for (const auto &[name, folder] : m_folders) {
        if (!folder.isQuiet())
            m_unquiet.insert(name);
    }
    m_read.chunks = std::move(chunks);
}

EntryList MessageFileCache::read(const std::string &messageRoot, const FileChanges &reported, Instant now,
                                 std::int64_t settledBeforeNs)
{
    m_read = Read{messageRoot, reported, settledBeforeNs, FoldRule::keepingWhole(now, m_keepWhole)};
    // A change made through a file's other name is reported to that name's
    // folder only: every folder is stamped when a reported file has more than
    // one name, and now and then all the same, for names outside the watched
    // folders.
    if (!(now >= m_lastFullPass && now - m_lastFullPass < kFullPassEvery) || reportsLinkedFile()) {
        m_read.changes.everything = true;
        m_lastFullPass = now;
    }

    // With the root quiet, only the folders with reports or not quiet are
    // looked at; anything unexpected there sends the read the long way.
    const bool rootQuiet = m_root.state == Root::State::quiet && !m_read.changes.touches(messageRoot) && m_chunks;
    const auto rootStamp = rootQuiet ? LocalFiles::stampOf(messageRoot) : std::nullopt;
    if (!(rootStamp && rootStamp->sameIdentity(m_root.stamp))) {
        if (m_root.state == Root::State::quiet)
            m_root.state = Root::State::listed;
        readAll();
    } else {
        m_read.stampFolders = false;
        if (!readReported()) {
            m_root.state = Root::State::listed;
            m_read.chunks.reset();
            readAll();
        }
    }
    m_foldedBefore = m_read.fold.cutoff();
    if (m_read.chunks)
        m_chunks = std::move(m_read.chunks);
    qCDebug(lcMessageCache) << "read" << m_read.reread << "message files";
    m_read.changes = FileChanges::none();  // drops the watcher's callback
    return EntryList(std::shared_ptr<const EntryList::Chunks>(m_chunks), now);
}
