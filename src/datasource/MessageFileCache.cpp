#include "MessageFileCache.h"

#include "JsonMessageReader.h"

#include <QLoggingCategory>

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

void MessageFileCache::relist(Folder &folder, std::vector<std::string> names)
{
    // Both lists are in bytewise order: walk them together and keep what is
    // known about every name that is still there.
    std::vector<File> files;
    files.reserve(names.size());
    auto old = folder.files.begin();
    for (std::string &name : names) {
        if (!LocalFiles::hasExtension(name, "json"))
            continue;
        while (old != folder.files.end() && old->name < name)
            ++old;
        if (old != folder.files.end() && old->name == name)
            files.push_back(std::move(*old++));
        else
            files.push_back(File{.name = std::move(name)});
    }
    folder.files = std::move(files);
}

EntryList MessageFileCache::read(const std::string &messageRoot, Instant now, std::int64_t settledBeforeNs)
{
    std::vector<EntryList::ChunkPtr> chunks;
    const auto folderNames = LocalFiles::listVisible(messageRoot);
    if (!folderNames) {
        m_folders.clear();
        return {};
    }
    chunks.reserve(folderNames->size());
    std::size_t entries = 0;

    std::map<std::string, Folder> next;
    std::size_t reread = 0;
    for (const std::string &folderName : *folderNames) {
        const std::string folderPath = LocalFiles::join(messageRoot, folderName);
        Folder folder;
        if (auto it = m_folders.find(folderName); it != m_folders.end())
            folder = std::move(it->second);

        // The stamp before the listing: a change after it shows in the next
        // stamp. A file changed in place leaves its folder's stamp alone, so
        // every file is still stamped below.
        const auto stamp = LocalFiles::stampOf(folderPath);
        if (!stamp || !stamp->isDirectory())
            continue;  // a plain file, a link that leads nowhere: not read
        if (!(folder.listed && folder.settled && folder.stamp == *stamp)) {
            auto names = LocalFiles::listVisible(folderPath);
            if (!names)
                continue;  // unreadable
            relist(folder, std::move(*names));
            folder.chunk.reset();
            folder.listed = true;
            folder.stamp = *stamp;
            folder.settled = LocalFiles::isSettled(*stamp, settledBeforeNs);
        }

        const Fd dir{::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC)};
        for (File &file : folder.files) {
            const auto fileStamp = dir.fd >= 0 ? LocalFiles::stampAt(dir.fd, file.name.c_str())
                                               : LocalFiles::stampOf(LocalFiles::join(folderPath, file.name));
            if (!fileStamp || !fileStamp->isRegular()) {
                if (file.known || file.parsed)
                    folder.chunk.reset();
                file.known = false;  // gone, a directory, a FIFO...: nothing to read
                file.parsed.reset();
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
        }
        if (!folder.chunk) {
            auto chunk = std::make_shared<EntryList::Chunk>();
            for (const File &file : folder.files) {
                if (file.parsed)
                    chunk->add(file.parsed->entry, file.parsed->undated);
            }
            folder.chunk = std::move(chunk);
        }
        entries += folder.chunk->size();
        chunks.push_back(folder.chunk);
        next.emplace(folderName, std::move(folder));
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
