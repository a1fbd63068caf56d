#pragma once

#include "LocalFiles.h"
#include "ModelPricing.h"
#include "ReaderSupport.h"

#include <EntryList.h>
#include <FileChanges.h>

#include <QHash>

#include <map>
#include <memory>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <algorithm>
#include <vector>

// The message-file layout read incrementally: returns exactly what
// JsonMessageReader::read returns for the same tree, in the same order, but
// reads and parses only the files that are new or changed since the last
// call. What stays is a listing of the root, a stat per subdirectory, and for
// every subdirectory that may have changed a stat per file in it and a
// listing if its own stamp changed.
//
// What the cache learns of changes comes from the process's one watcher, as
// the report handed to read (FileChanges): every change since the previous
// read, by path. A subdirectory is known not to have changed ("quiet") when
// no report has named it since all of its files were last stamped, and
// nothing there escapes the reports: the watcher watches it, no entry in it
// is a symbolic link and no file has another hard link. Otherwise every file
// in it is stamped as before. When a report names the files of a quiet
// subdirectory that changed, only those are stamped. Likewise the root is
// listed again, and every subdirectory stamped, only when it is not quiet
// (watched, no links among its entries, nothing reported since its last
// listing); its own identity is checked every time.
//
// A folder's states (Folder's flags), what a read does in each, and the
// invariant each keeps:
//
//   state        | flags                         | a read...                         | invariant
//   -------------+-------------------------------+-----------------------------------+------------------------------------
//   new          | !listed                       | stamps the folder, lists it,      | nothing is known of it
//                |                               | stamps and reads every file       |
//   unsettled    | listed, !settled              | lists it again, stamps every file | its listing may hide a change made
//                |                               |                                   | within the stamp's clock tick
//   stamped      | listed, settled, !quiet       | stamps the folder (lists it again | files = the "*.json" names of the
//                |                               | if its stamp changed) and every   | listing whose stamp is `stamp`;
//                |                               | file                              | chunk (when set) = their entries
//   quiet        | listed, settled, quiet,       | nothing unless reported; named    | as stamped, and every change since
//                | watched, !hasLinks            | files only are stamped; a change  | its last full stamping is in a
//                |                               | of its list makes it stamped      | report this cache has or will get
//
// Transitions: new -> unsettled or stamped after the first read; stamped ->
// quiet after a read that stamped every file and found it watched, without
// links and every file with one name; quiet -> stamped when a report names
// the folder itself, names a file not in its listing or one with several
// names, or says everything changed (lost notifications, a new watcher, no
// watcher, the periodic full pass); any state -> gone when the root's
// listing no longer holds it. The root follows the same rule with `Root`:
// quiet (watched, no links among its entries, nothing reported since its
// last listing, the same directory) or listed again with every folder
// stamped (`stampFolders`).
//
// A change made through one name of a file with several (hard links) is
// reported to the folder of that name only. When that folder is watched, the
// report names a file with more than one link and the read stamps every
// file. What no watch hears is a change made through a name outside the
// watched folders to a file whose folder was quiet when that name was made
// (a file that already has another name keeps its folder from being quiet);
// it is seen at the next read that stamps every file, which happens at least
// every kFullPassEvery seconds of the reads' clock.
//
// With keepWholeSeconds above 0, a file's record older than the read's
// cutoff (see EntryList::foldCutoff) is kept as just what the sums need
// (slice, model, cost, tokens), and all of them as one chunk of sums (the
// last of the lists handed out). When a folded record changes or goes, the
// sums are added up again from the files, in file order, so that they are
// what a fresh read would make. Records that age past the cutoff are folded
// when the cutoff moves to the next slice.
//
// Not thread-safe: the owner serialises calls.
class MessageFileCache {
public:
    // prices: prices the messages' tokens for the cache's life.
    explicit MessageFileCache(std::shared_ptr<const ModelPricing::PriceTable> prices = ModelPricing::PriceTable::builtin(),
                              double keepWholeSeconds = 0);
    ~MessageFileCache();

    // changes: what the process's watcher reports since the previous read
    // (FileChanges::unknown() when nothing watches: then nothing is quiet).
    // settledBeforeNs: see LocalFiles::isSettled. A stamp that is not settled
    // is never trusted: that file or listing is read again next time.
    EntryList read(const std::string &messageRoot, const FileChanges &changes, Instant now,
                   std::int64_t settledBeforeNs);

private:
    // A record kept only for its folder's sums.
    struct Folded {
        std::int32_t slice = 0;
        std::uint32_t name = 0;  // in m_names
        double cost = 0;
        qint64 inputTokens = 0;
        qint64 outputTokens = 0;
    };
    // What tells a file's content changed: its identity within the folder,
    // size and times (a change of device, mode or links moves ctime too).
    struct FileStamp {
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;

        static FileStamp of(const LocalFiles::Stamp &s) { return {s.inode, s.size, s.mtimeNs, s.ctimeNs}; }
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };
    struct File {
        // Where its name begins in its folder's `names`. A hundred thousand
        // files are kept: a std::string of its own would cost 32 bytes plus
        // a block for the names over 15 bytes that message files have.
        std::uint32_t nameAt = 0;
        FileStamp stamp;
        // The record kept whole; neither this nor `folded`: not a JSON object.
        std::unique_ptr<const ReaderSupport::ParsedEntry> parsed;
        Folded old;
        bool known = false;     // stamp and the record describe a read of this file
        bool settled = false;
        bool folded = false;    // the record is in `old`
    };
    struct Folder {
        bool listed = false;
        bool settled = false;
        LocalFiles::Stamp stamp;
        std::vector<File> files;  // the "*.json" names, in listing order
        std::string names;        // theirs, each ended by a NUL (names hold none)
        bool hasLinks = false;    // some "*.json" name may be a symbolic link
        EntryList::ChunkPtr chunk;  // the files' entries, in order; null: build again
        bool watched = false;     // by the watcher, as of its last full stamping
        bool quiet = false;       // unchanged since every file was stamped (see above)
        std::size_t slot = 0;     // of its chunk in m_chunks
        Instant earliestWhole = std::numeric_limits<double>::infinity();  // of its dated whole records
    };

    struct Root {
        bool watched = false;     // by the watcher, as of its last full stamping
        bool quiet = false;         // its list of folders is known not to have changed
        bool stampFolders = true;   // this read stamps every folder
        LocalFiles::Stamp stamp;
        std::vector<std::string> names;  // the folders, in listing order
    };

    void relist(Folder &folder, std::vector<LocalFiles::Listed> listed);
    static std::string_view nameOf(const Folder &folder, const File &file)
    {
        return std::string_view(folder.names.c_str() + file.nameAt);
    }
    // The sums of every folded record, in file order, into the last slot.
    void sumFolded();
    static bool hasFolded(const Folder &folder);
    // Lists the root again unless it is quiet; false when it cannot be listed.
    bool updateRoot(const std::string &messageRoot, const FileChanges &changes);
    // Brings folder up to date: stamps it when stampFolder or when it is not
    // quiet; of a quiet folder, stamps only the files in named (when given).
    // False when it is not a readable directory.
    bool update(Folder &folder, const std::string &folderPath, bool stampFolder, const std::set<std::string> *named,
                const FileChanges &changes, std::int64_t settledBeforeNs, std::size_t &reread);
    // Stamps the named files of a listed folder; false when one of them is
    // not in its listing.
    bool updateNamed(Folder &folder, const std::string &folderPath, const std::set<std::string> &names,
                     std::int64_t settledBeforeNs, std::size_t &reread);
    // Stamps one file and reads it again if it changed (or if its last stamp
    // was too recent to trust); true when every later change to it will be
    // reported (it exists and has a single link).
    bool restamp(Folder &folder, File &file, int dirFd, const std::string &folderPath, std::int64_t settledBeforeNs,
                 std::size_t &reread);

    // Seconds between reads that stamp every file whatever was reported.
    static constexpr double kFullPassEvery = 300;

    // Brings every folder up to date, listing the root again unless it is quiet.
    void readAll(const std::string &messageRoot, const FileChanges &changes, std::int64_t settledBeforeNs,
                 std::size_t &reread);
    // With the root quiet: brings up to date only the folders with reports
    // and those not quiet; false when one of them is gone or unreadable.
    bool readReported(const std::string &messageRoot, const FileChanges &changes, std::int64_t settledBeforeNs,
                      std::size_t &reread);
    void buildChunk(Folder &folder) const;
    // Keeps a file's record just read, folded when it is older than the cutoff.
    void keep(File &file, std::optional<ReaderSupport::ParsedEntry> parsed);
    // Folds the records of every folder that aged past the cutoff.
    void foldAged();
    // The folder a reported directory is, if it is one of the root's.
    static std::optional<std::string> folderName(const std::string &messageRoot, const std::string &directory);
    // Whether a file named in the reports has another name.
    bool reportsLinkedFile(const std::string &messageRoot, const FileChanges &changes) const;

    Root m_root;
    Instant m_lastFullPass = -std::numeric_limits<double>::infinity();
    std::map<std::string, Folder> m_folders;
    std::set<std::string> m_unquiet;  // folders to look at on every read
    // The folders' chunks in order, then m_older; never changed once handed out.
    std::shared_ptr<EntryList::Chunks> m_chunks;
    ReaderSupport::StringPool m_texts;
    std::shared_ptr<const ModelPricing::PriceTable> m_prices;
    double m_keepWhole = 0;
    Instant m_foldBefore = -std::numeric_limits<double>::infinity();  // of the current read
    Instant m_foldedBefore = -std::numeric_limits<double>::infinity();  // of the last aging pass
    std::shared_ptr<const EntryList::Chunk> m_older;  // the folded records' sums
    bool m_olderStale = false;             // a folded record changed, came or went
    std::vector<EntryList::Name> m_names;  // of the folded records
    QHash<EntryList::Name, std::uint32_t> m_nameIndex;
};
