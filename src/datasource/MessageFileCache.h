#pragma once

#include "LocalFiles.h"
#include "ReaderSupport.h"

#include <EntryList.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// The message-file layout read incrementally: returns exactly what
// JsonMessageReader::read returns for the same tree, in the same order, but
// reads and parses only the files that are new or changed since the last
// call. What stays is one stat per listed file, a stat per subdirectory, and
// a listing of the root and of every subdirectory that changed.
//
// Not thread-safe: the owner serialises calls.
class MessageFileCache {
public:
    // settledBeforeNs: see LocalFiles::isSettled. A stamp that is not settled
    // is never trusted: that file or listing is read again next time.
    EntryList read(const std::string &messageRoot, Instant now, std::int64_t settledBeforeNs);

    std::size_t cachedFiles() const;

private:
    struct File {
        std::string name;
        bool known = false;     // stamp and parsed describe a read of this file
        bool settled = false;
        LocalFiles::Stamp stamp;
        std::optional<ReaderSupport::ParsedEntry> parsed;  // nothing: not a JSON object
    };
    struct Folder {
        bool listed = false;
        bool settled = false;
        LocalFiles::Stamp stamp;
        std::vector<File> files;  // the "*.json" names, in listing order
        EntryList::ChunkPtr chunk;  // the files' entries, in order; null: build again
    };

    static void relist(Folder &folder, std::vector<std::string> names);

    std::map<std::string, Folder> m_folders;
    ReaderSupport::StringPool m_texts;
};
