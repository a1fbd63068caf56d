#include "MessageFileCache.h"

#include "JsonMessageReader.h"

#include <QLoggingCategory>

#include <set>

#include <fcntl.h>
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

MessageFileCache::MessageFileCache() = default;
MessageFileCache::~MessageFileCache() = default;

void MessageFileCache::relist(Folder &folder, std::vector<LocalFiles::Listed> listed)
{
    // Both lists are in bytewise order: walk them together and keep what is
    // known about every name that is still there.
    std::vector<File> files;
    files.reserve(listed.size());
    folder.hasLinks = false;
    auto old = folder.files.begin();
    for (LocalFiles::Listed &entry : listed) {
        if (!LocalFiles::hasExtension(entry.name, "json"))
            continue;
        folder.hasLinks = folder.hasLinks || entry.mayBeLink;
        while (old != folder.files.end() && old->name < entry.name)
            ++old;
        if (old != folder.files.end() && old->name == entry.name)
            files.push_back(std::move(*old++));
        else
            files.push_back(File{.name = std::move(entry.name)});
    }
    folder.files = std::move(files);
}

void MessageFileCache::takeNotifications()
{
    const FolderChanges::Changes changes = m_changes.collect();
    if (!changes.everything && changes.changed.empty())
        return;
    for (auto &[name, folder] : m_folders) {
        if (folder.watch == FolderChanges::kNone)
            continue;
        if (changes.everything || changes.changed.contains(folder.watch))
            folder.quiet = false;
        if (changes.gone.contains(folder.watch))
            folder.watch = FolderChanges::kNone;
    }
}

bool MessageFileCache::update(Folder &folder, const std::string &folderPath, std::int64_t settledBeforeNs,
                              std::size_t &reread)
{
    // The stamp before the listing: a change after it shows in the next
    // stamp. A file changed in place leaves its folder's stamp alone, so
    // every file is still stamped below unless the folder is quiet.
    const auto stamp = LocalFiles::stampOf(folderPath);
    if (!stamp || !stamp->isDirectory())
        return false;  // a plain file, a link that leads nowhere: not read
    if (folder.quiet && folder.chunk && folder.stamp == *stamp) {
        qCDebug(lcMessageCache) << "quiet:" << folderPath.c_str();
        return true;
    }
    folder.quiet = false;

    // Watched before anything in it is looked at, so that every change from
    // here on is reported.
    folder.watch = m_changes.watch(folderPath);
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

    // Whether every file's state is final: nothing a notification cannot
    // report (a link) and no stamp too recent to trust.
    bool steady = true;
    const Fd dir{::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
    for (File &file : folder.files) {
        const auto fileStamp = dir.fd >= 0 ? LocalFiles::stampAt(dir.fd, file.name.c_str())
                                           : LocalFiles::stampOf(LocalFiles::join(folderPath, file.name));
        if (!fileStamp || !fileStamp->isRegular()) {
            if (file.known || file.parsed)
                folder.chunk.reset();
            file.known = false;  // gone, a directory, a FIFO...: nothing to read
            file.parsed.reset();
            steady = steady && fileStamp.has_value();
            continue;
        }
        if (!(file.known && file.settled && file.stamp == *fileStamp)) {
            // Stamped before reading: a change after the stamp shows in
            // the next one, so at worst the file is read once more.
            const auto text = LocalFiles::readRegularFile(LocalFiles::join(folderPath, file.name));
            file.parsed = text ? JsonMessageReader::parseText(*text) : std::nullopt;
            if (file.parsed)
                m_texts.intern(file.parsed->entry);
            file.known = true;
            file.stamp = *fileStamp;
            file.settled = LocalFiles::isSettled(*fileStamp, settledBeforeNs);
            folder.chunk.reset();
            ++reread;
        }
        // Another hard link lets the file change without its folder hearing.
        steady = steady && file.settled && fileStamp->links <= 1;
    }
    if (!folder.chunk) {
        auto chunk = std::make_shared<EntryList::Chunk>();
        for (const File &file : folder.files) {
            if (file.parsed)
                chunk->add(file.parsed->entry, file.parsed->undated);
        }
        folder.chunk = std::move(chunk);
    }
    folder.quiet = folder.watch != FolderChanges::kNone && steady && folder.settled && !folder.hasLinks;
    return true;
}

EntryList MessageFileCache::read(const std::string &messageRoot, Instant now, std::int64_t settledBeforeNs)
{
    takeNotifications();
    std::vector<EntryList::ChunkPtr> chunks;
    std::map<std::string, Folder> next;
    std::size_t reread = 0;
    std::size_t entries = 0;
    if (const auto folderNames = LocalFiles::listVisible(messageRoot)) {
        chunks.reserve(folderNames->size());
        for (const std::string &folderName : *folderNames) {
            Folder folder;
            if (auto it = m_folders.find(folderName); it != m_folders.end())
                folder = std::move(it->second);
            if (!update(folder, LocalFiles::join(messageRoot, folderName), settledBeforeNs, reread))
                continue;
            entries += folder.chunk->size();
            chunks.push_back(folder.chunk);
            next.emplace(folderName, std::move(folder));
        }
    }

    // Watches no folder uses any more: of folders that went away or now lead
    // to another directory.
    std::set<FolderChanges::Watch> kept;
    for (const auto &[name, folder] : next)
        kept.insert(folder.watch);
    for (const auto &[name, folder] : m_folders) {
        if (folder.watch != FolderChanges::kNone && !kept.contains(folder.watch)) {
            m_changes.unwatch(folder.watch);
            kept.insert(folder.watch);
        }
    }
    m_folders = std::move(next);
    qCDebug(lcMessageCache) << "read" << reread << "message files of" << entries << "entries";
    return EntryList(std::move(chunks), now);
}

std::size_t MessageFileCache::cachedFiles() const
{
    std::size_t n = 0;
    for (const auto &[name, folder] : m_folders)
        n += folder.files.size();
    return n;
}
