#include "MessageFileCache.h"

#include "JsonMessageReader.h"

#include <QLoggingCategory>

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcMessageCache, "meterlark.datasource.json.cache", QtWarningMsg)

namespace {

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

MessageFileCache::MessageFileCache(std::shared_ptr<const ModelPricing::PriceTable> prices, double keepWholeSeconds)
    : m_prices(std::move(prices))
    , m_keepWhole(keepWholeSeconds)
{
}

bool MessageFileCache::hasFolded(const Folder &folder)
{
    return std::any_of(folder.files.begin(), folder.files.end(), [](const File &f) { return f.folded; });
}

void MessageFileCache::sumFolded()
{
    std::vector<EntryList::Sum> sums;
    for (const auto &[name, folder] : m_folders) {
        for (const File &file : folder.files) {
            if (file.folded)
                sums.push_back(EntryList::Sum{file.old.slice, file.old.name, file.old.cost, file.old.inputTokens,
                                              file.old.outputTokens, 1});
        }
    }
    auto older = std::make_shared<EntryList::Chunk>();
    older->addSums(std::move(sums), m_names);
    m_older = std::move(older);
    m_olderStale = false;
    auto chunks = std::make_shared<EntryList::Chunks>(*m_chunks);
    chunks->back() = m_older;
    m_chunks = std::move(chunks);
}

void MessageFileCache::keep(File &file, std::optional<ReaderSupport::ParsedEntry> parsed)
{
    file.parsed.reset();
    m_olderStale = m_olderStale || file.folded;
    file.folded = false;
    if (!parsed)
        return;
    const VantrelEntry &e = parsed->entry;
    const Instant t = e.lastActivity;
    if (!parsed->undated && t < m_foldBefore && EntryList::isFoldable(t)) {
        const EntryList::Name name(e.provider, e.model);
        auto found = m_nameIndex.constFind(name);
        if (found == m_nameIndex.cend()) {
            m_names.push_back(name);
            found = m_nameIndex.insert(name, std::uint32_t(m_names.size() - 1));
        }
        file.old = Folded{EntryList::sliceOf(t), *found, e.cost, e.inputTokens, e.outputTokens};
        file.folded = true;
        m_olderStale = true;
        return;
    }
    m_texts.intern(parsed->entry);
    file.parsed = std::make_unique<const ReaderSupport::ParsedEntry>(std::move(*parsed));
}

void MessageFileCache::foldAged()
{
    if (!(m_foldBefore > m_foldedBefore))
        return;
    m_foldedBefore = m_foldBefore;
    std::shared_ptr<EntryList::Chunks> chunks;
    for (auto &[name, folder] : m_folders) {
        if (!(folder.earliestWhole < m_foldBefore))
            continue;
        for (File &file : folder.files) {
            if (file.parsed && !file.parsed->undated && file.parsed->entry.lastActivity < m_foldBefore) {
                std::optional<ReaderSupport::ParsedEntry> parsed(*file.parsed);
                keep(file, std::move(parsed));
            }
        }
        folder.chunk.reset();
        buildChunk(folder);
        if (!chunks)
            chunks = std::make_shared<EntryList::Chunks>(*m_chunks);
        if (folder.slot < chunks->size())
            (*chunks)[folder.slot] = folder.chunk;
    }
    if (chunks)
        m_chunks = std::move(chunks);
}
MessageFileCache::~MessageFileCache() = default;

void MessageFileCache::relist(Folder &folder, std::vector<LocalFiles::Listed> listed)
{
    // Both lists are in bytewise order: walk them together and keep what is
    // known about every name that is still there.
    std::vector<File> files;
    files.reserve(listed.size());
    std::string names;
    folder.hasLinks = false;
    auto old = folder.files.begin();
    for (LocalFiles::Listed &entry : listed) {
        if (!LocalFiles::hasExtension(entry.name, "json"))
            continue;
        folder.hasLinks = folder.hasLinks || entry.mayBeLink;
        for (; old != folder.files.end() && nameOf(folder, *old) < entry.name; ++old) {
            if (old->folded)
                m_olderStale = true;  // gone
        }
        if (old != folder.files.end() && nameOf(folder, *old) == entry.name)
            files.push_back(std::move(*old++));
        else
            files.push_back(File{});
        files.back().nameAt = std::uint32_t(names.size());
        names.append(entry.name).push_back('\0');
    }
    for (; old != folder.files.end(); ++old)
        m_olderStale = m_olderStale || old->folded;  // gone
    folder.files = std::move(files);
    names.shrink_to_fit();
    folder.names = std::move(names);
}

bool MessageFileCache::restamp(Folder &folder, File &file, int dirFd, const std::string &folderPath,
                               std::int64_t settledBeforeNs, std::size_t &reread)
{
    const auto fileStamp = dirFd >= 0 ? LocalFiles::stampAt(dirFd, nameOf(folder, file).data())
                                      : LocalFiles::stampOf(LocalFiles::join(folderPath, nameOf(folder, file)));
    if (!fileStamp || !fileStamp->isRegular()) {
        if (file.known || file.parsed || file.folded)
            folder.chunk.reset();
        file.known = false;  // gone, a directory, a FIFO...: nothing to read
        keep(file, std::nullopt);
        return fileStamp.has_value();
    }
    if (!(file.known && file.settled && file.stamp == FileStamp::of(*fileStamp))) {
        // Stamped before reading: a change after the stamp shows in the next
        // one, so at worst the file is read once more.
        const auto text = LocalFiles::readRegularFile(LocalFiles::join(folderPath, nameOf(folder, file)));
        keep(file, text ? JsonMessageReader::parseText(*text, *m_prices) : std::nullopt);
        file.known = true;
        file.stamp = FileStamp::of(*fileStamp);
        file.settled = LocalFiles::isSettled(*fileStamp, settledBeforeNs);
        folder.chunk.reset();
        ++reread;
    }
    // Another hard link lets the file change without its folder hearing. A
    // stamp too recent to trust does not matter here: a later change is
    // reported, and a reported file that is not settled is read again.
    return fileStamp->links <= 1;
}

bool MessageFileCache::updateNamed(Folder &folder, const std::string &folderPath, const std::set<std::string> &names,
                                   std::int64_t settledBeforeNs, std::size_t &reread)
{
    const Fd dir{::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    bool steady = dir.fd >= 0;
    for (const std::string &name : names) {
        if (name.front() == '.' || !LocalFiles::hasExtension(name, "json"))
            continue;  // never read
        const auto it = std::lower_bound(folder.files.begin(), folder.files.end(), name,
                                         [&](const File &f, const std::string &n) { return nameOf(folder, f) < n; });
        if (it == folder.files.end() || nameOf(folder, *it) != name)
            return false;  // not in the listing: the listing is not what was thought
        steady = restamp(folder, *it, dir.fd, folderPath, settledBeforeNs, reread) && steady;
    }
    folder.quiet = steady;
    return true;
}

bool MessageFileCache::update(Folder &folder, const std::string &folderPath, bool stampFolder,
                              const std::set<std::string> *named, const FileChanges &changes,
                              std::int64_t settledBeforeNs, std::size_t &reread)
{
    // A quiet folder whose only news is that some of its files changed:
    // stamp just those.
    const bool known = folder.quiet && folder.chunk;
    if (known && !stampFolder && !named)
        return true;
    if (known && !stampFolder && updateNamed(folder, folderPath, *named, settledBeforeNs, reread)) {
        qCDebug(lcMessageCache) << "stamped only the files named in" << folderPath.c_str();
        return true;
    }

    // The stamp before the listing: a change after it shows in the next
    // stamp. A file changed in place leaves its folder's stamp alone, so
    // every file is still stamped below unless the folder is quiet.
    const auto stamp = LocalFiles::stampOf(folderPath);
    if (!stamp || !stamp->isDirectory())
        return false;  // a plain file, a link that leads nowhere: not read
    if (known && folder.stamp == *stamp && (!named || updateNamed(folder, folderPath, *named, settledBeforeNs, reread)))
        return true;
    folder.quiet = false;

    // Asked before anything in it is looked at: when it is watched, every
    // change from here on is in a later report.
    folder.watched = changes.isWatched(folderPath);
    if (!(folder.listed && folder.settled && folder.stamp == *stamp)) {
        auto names = LocalFiles::listVisibleTyped(folderPath);
        if (!names)
            return false;  // unreadable
        relist(folder, std::move(*names));
        folder.chunk.reset();
        folder.listed = true;
        folder.stamp = *stamp;
        folder.settled = LocalFiles::isSettled(*stamp, settledBeforeNs);
    }

    // Whether every change to the files will be reported: no links.
    bool steady = true;
    const Fd dir{::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    for (File &file : folder.files)
        steady = restamp(folder, file, dir.fd, folderPath, settledBeforeNs, reread) && steady;
    folder.quiet = folder.watched && steady && !folder.hasLinks;
    return true;
}

bool MessageFileCache::updateRoot(const std::string &messageRoot, const FileChanges &changes)
{
    if (changes.touches(messageRoot))
        m_root.quiet = false;
    // The path may lead elsewhere now (a directory above it was moved),
    // which the watch of the old directory does not hear.
    const auto stamp = LocalFiles::stampOf(messageRoot);
    if (!stamp || !stamp->isDirectory())
        return false;
    m_root.stampFolders = !(m_root.quiet && stamp->sameIdentity(m_root.stamp));
    if (!m_root.stampFolders)
        return true;
    qCDebug(lcMessageCache) << "listing" << messageRoot.c_str();

    m_root.quiet = false;
    m_root.watched = changes.isWatched(messageRoot);
    auto listed = LocalFiles::listVisibleTyped(messageRoot);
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
    m_root.quiet = m_root.watched && !hasLinks;
    return true;
}

std::optional<std::string> MessageFileCache::folderName(const std::string &messageRoot, const std::string &directory)
{
    if (directory.size() <= messageRoot.size() + 1 || directory.compare(0, messageRoot.size(), messageRoot) != 0
        || directory[messageRoot.size()] != '/')
        return std::nullopt;
    std::string name = directory.substr(messageRoot.size() + 1);
    if (name.find('/') != std::string::npos)
        return std::nullopt;  // deeper: nothing read there
    return name;
}

bool MessageFileCache::reportsLinkedFile(const std::string &messageRoot, const FileChanges &changes) const
{
    for (const auto &[directory, names] : changes.entries) {
        const auto name = folderName(messageRoot, directory);
        if (!name || !m_folders.contains(*name))
            continue;
        const Fd dir{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
        if (dir.fd < 0)
            return true;
        for (const std::string &entry : names) {
            struct stat st;
            if (::fstatat(dir.fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
                return true;
        }
    }
    return false;
}

void MessageFileCache::buildChunk(Folder &folder) const
{
    if (folder.chunk)
        return;
    auto chunk = std::make_shared<EntryList::Chunk>();
    folder.earliestWhole = std::numeric_limits<double>::infinity();
    for (const File &file : folder.files) {
        if (file.parsed) {
            chunk->add(file.parsed->entry, file.parsed->undated);
            if (!file.parsed->undated)
                folder.earliestWhole = std::min(folder.earliestWhole, file.parsed->entry.lastActivity);
        }
    }
    folder.chunk = std::move(chunk);
}

bool MessageFileCache::readReported(const std::string &messageRoot, const FileChanges &changes,
                                    std::int64_t settledBeforeNs, std::size_t &reread)
{
    // The folders to look at: those not quiet, and those with reports.
    std::set<std::string> due = m_unquiet;
    for (const std::string &directory : changes.directories) {
        if (auto name = folderName(messageRoot, directory))
            due.insert(std::move(*name));
    }
    for (const auto &[directory, names] : changes.entries) {
        if (auto name = folderName(messageRoot, directory))
            due.insert(std::move(*name));
    }

    std::shared_ptr<EntryList::Chunks> chunks;
    for (const std::string &name : due) {
        const auto found = m_folders.find(name);
        if (found == m_folders.end())
            return false;
        Folder &folder = found->second;
        const std::string folderPath = LocalFiles::join(messageRoot, name);
        if (changes.directories.contains(folderPath))
            folder.quiet = false;  // its listing changed, or it is gone
        const std::set<std::string> *names = folder.watched ? changes.namedIn(folderPath) : nullptr;
        const EntryList::ChunkPtr old = folder.chunk;
        if (!update(folder, folderPath, false, names, changes, settledBeforeNs, reread))
            return false;  // gone or unreadable: the root has changed too
        buildChunk(folder);
        if (folder.chunk != old) {
            // A new list of chunks: the old one may be in use elsewhere.
            if (!chunks)
                chunks = std::make_shared<EntryList::Chunks>(*m_chunks);
            (*chunks)[folder.slot] = folder.chunk;
        }
        if (folder.quiet)
            m_unquiet.erase(name);
        else
            m_unquiet.insert(name);
    }
    if (chunks)
        m_chunks = std::move(chunks);
    return true;
}

void MessageFileCache::readAll(const std::string &messageRoot, const FileChanges &changes,
                               std::int64_t settledBeforeNs, std::size_t &reread)
{
    for (auto &[name, folder] : m_folders) {
        if (changes.everything || changes.directories.contains(LocalFiles::join(messageRoot, name)))
            folder.quiet = false;
    }
    auto chunks = std::make_shared<EntryList::Chunks>();
    std::map<std::string, Folder> next;
    if (updateRoot(messageRoot, changes)) {
        chunks->reserve(m_root.names.size());
        for (const std::string &folderName : m_root.names) {
            Folder folder;
            if (auto it = m_folders.find(folderName); it != m_folders.end())
                folder = std::move(it->second);
            const std::string folderPath = LocalFiles::join(messageRoot, folderName);
            const std::set<std::string> *names = folder.watched ? changes.namedIn(folderPath) : nullptr;
            if (!update(folder, folderPath, m_root.stampFolders, names, changes, settledBeforeNs, reread)) {
                m_olderStale = m_olderStale || hasFolded(folder);  // its folded records go with it
                continue;
            }
            buildChunk(folder);
            folder.slot = chunks->size();
            chunks->push_back(folder.chunk);
            next.emplace(folderName, std::move(folder));
        }
    } else {
        m_root = Root{};
    }

    for (const auto &[name, folder] : m_folders) {
        // Folders moved on to `next` have no files left here; the others
        // went away, and their folded records with them.
        m_olderStale = m_olderStale || hasFolded(folder);
    }
    m_folders = std::move(next);
    m_unquiet.clear();
    for (const auto &[name, folder] : m_folders) {
        if (!folder.quiet)
            m_unquiet.insert(name);
    }
    chunks->push_back(m_older);  // the last slot is the sums'
    m_chunks = std::move(chunks);
}

EntryList MessageFileCache::read(const std::string &messageRoot, const FileChanges &reported, Instant now,
                                 std::int64_t settledBeforeNs)
{
    m_foldBefore = EntryList::foldCutoff(now, m_keepWhole);
    FileChanges changes = reported;
    // A change made through a file's other name is reported to that name's
    // folder only: every folder is stamped when a reported file has more than
    // one name, and now and then all the same, for names outside the watched
    // folders.
    if (!(now >= m_lastFullPass && now - m_lastFullPass < kFullPassEvery) || reportsLinkedFile(messageRoot, changes)) {
        changes.everything = true;
        m_lastFullPass = now;
    }

    std::size_t reread = 0;
    // With the root quiet, only the folders with reports or not quiet are
    // looked at; anything unexpected there sends the read the long way.
    const bool rootQuiet = m_root.quiet && !changes.touches(messageRoot) && m_chunks;
    const auto rootStamp = rootQuiet ? LocalFiles::stampOf(messageRoot) : std::nullopt;
    if (!(rootStamp && rootStamp->sameIdentity(m_root.stamp) && readReported(messageRoot, changes, settledBeforeNs, reread))) {
        m_root.quiet = false;
        readAll(messageRoot, changes, settledBeforeNs, reread);
    }
    if (m_keepWhole > 0) {
        foldAged();
        if (m_olderStale)
            sumFolded();
    }
    qCDebug(lcMessageCache) << "read" << reread << "message files";
    return EntryList(std::shared_ptr<const EntryList::Chunks>(m_chunks), now);
}
