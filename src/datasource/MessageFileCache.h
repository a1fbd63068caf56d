#pragma once

#include "LocalFiles.h"
#include "ModelPricing.h"
#include "ReaderSupport.h"

#include <EntryList.h>
#include <FileChanges.h>
#include <FoldRule.h>

#include <map>
#include <memory>
#include <limits>
#include <optional>
#include <set>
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
// A folder's states (Folder::State), what a read does in each, and the
// invariant each keeps:
//
//   state        | a read...                              | invariant
//   -------------+----------------------------------------+------------------------------------------
//   fresh        | stamps the folder, lists it, stamps    | nothing is known of it
//                | and reads every file                   |
//   unsettled    | lists it again, stamps every file      | its listing may hide a change made within
//                |                                        | the stamp's clock tick
//   stamped      | stamps the folder (lists it again if   | files = the "*.json" names of the listing
//                | its stamp changed) and every file      | whose stamp is `stamp`; its chunks hold
//                |                                        | their records
//   quiet        | nothing unless reported; named files   | as stamped, and every change since its
//                | only are stamped; a change of its list | last full stamping is in a report this
//                | makes it stamped                       | cache has or will get
//
// Transitions: fresh -> unsettled or stamped after the first read (a
// listing whose stamp is too recent to trust is unsettled); unsettled ->
// stamped at the next read; stamped -> quiet after a read that stamped every
// file and found the folder watched, its listing settled and without links,
// and every file with one name; quiet -> stamped when a report names the
// folder itself, names a file not in its listing or one with several names,
// or says everything changed (lost notifications, a new watcher, no watcher,
// the periodic full pass); any state -> gone when the root's listing no
// longer holds it. The root follows the same rule (Root::State): quiet
// (watched, no links among its entries, nothing reported since its last
// listing, the same directory) or listed again with every folder stamped.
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
// With keepWholeSeconds above 0, the records that FoldRule folds are kept
// only in their folder's sums (its chunk holds its records kept whole and
// the sums of the others), and of their files only what tells a change (stamp
// and name), not the records: a hundred thousand old files of sessions cost
// about 15 bytes each beside the sums. When a folded file changes, goes or is
// replaced, the folder's sums are made anew: its other folded files are read
// again, in file order, so that the sums are what a fresh read makes. Records
// that age past the cutoff are added to their folder's sums after those
// there (as the log cache does), so a slice's cost may differ from a fresh
// read's only in the order its doubles were added.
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
    // What tells a file's content changed: its identity within the folder,
    // size and change time, mixed into 64 bits. The kernel moves ctime on
    // every write and every setting of mtime (and on a change of mode or
    // links), so mtime would tell nothing more. Each step of the mix is a
    // bijection, so a change of any one of the three always changes the
    // stamp; several at once leave it alone with odds of 1 in 2^64. Kept as
    // two halves so that a File packs into 12 bytes.
    struct FileStamp {
        std::uint32_t low = 0;
        std::uint32_t high = 0;

        static FileStamp of(const LocalFiles::Stamp &s);
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };
    // Where a file's record is.
    enum class Record : std::uint8_t {
        unread,  // never read, gone, or not a regular file: read it when it is one
        none,    // read: not a JSON object of a record
        whole,   // read: in its folder's `wholes` and chunk
        folded,  // read: only in its folder's sums
    };
    // Kept for every "*.json" name of every folder (a hundred thousand of
    // them): 12 bytes, the name in its folder's block of names.
    struct File {
        static constexpr std::uint32_t kMaxNameAt = (std::uint32_t(1) << 29) - 1;
        FileStamp stamp;                 // of the last read, when record is not unread
        std::uint32_t nameAt : 29 = 0;   // where its name's middle begins in its folder's `names`
        Record record : 2 = Record::unread;
        bool settled : 1 = false;        // stamp is old enough to trust (LocalFiles::isSettled)
    };
    static_assert(sizeof(File) == 12);
    struct Whole {
        std::uint32_t file = 0;  // its index in the folder's files
        ReaderSupport::ParsedEntry parsed;
    };
    struct Folder {
        enum class State : std::uint8_t { fresh, unsettled, stamped, quiet };
        State state = State::fresh;
        bool hasLinks = false;    // some "*.json" name of its listing may be a symbolic link
        bool sumsStale = false;   // a folded file changed, came back or went: sum them anew
        LocalFiles::Stamp stamp;  // of its listing
        std::vector<File> files;  // the "*.json" names, in listing order
        // Theirs: what every name has at its start, what every name has at
        // its end (".json" at least), then each name's middle, each of the
        // three ended by a NUL (names hold none). The names of one session
        // share most of their bytes.
        std::string names;
        std::vector<Whole> wholes;  // the records kept whole, in file order
        // wholes' entries and the folded records' sums; the sums stay when
        // it is built again for a change of wholes.
        EntryList::ChunkPtr chunk;
        bool chunkStale = true;     // wholes changed since chunk was built
        std::size_t slot = 0;       // of its chunk in m_chunks

        // The file's name, made in buffer.
        const std::string &nameOf(const File &file, std::string &buffer) const;
        bool isQuiet() const { return state == State::quiet; }
    };
    struct Root {
        enum class State : std::uint8_t { unlisted, listed, quiet };
        State state = State::unlisted;
        LocalFiles::Stamp stamp;
        std::vector<std::string> names;  // the folders, in listing order
    };
    // What one call of read works with.
    struct Read {
        std::string root;
        FileChanges changes;
        std::int64_t settledBeforeNs = 0;
        FoldRule fold;
        bool stampFolders = true;  // every folder is stamped (the root was listed again)
        std::size_t reread = 0;    // files read
        std::string name;          // room to make a file's name in
        // The list of chunks this read hands out, once a folder's changed
        // (the last one may be in use elsewhere); null: m_chunks as it is.
        std::shared_ptr<EntryList::Chunks> chunks;
    };

    // Lists the root again unless it is quiet; false when it cannot be listed.
    bool updateRoot();
    // Brings every folder up to date, listing the root again unless it is quiet.
    void readAll();
    // With the root quiet: brings up to date only the folders with reports
    // and those not quiet; false when one of them is gone or unreadable.
    bool readReported();
    // Brings folder up to date: stamps it when the read stamps every folder
    // or when it is not quiet; of a quiet folder, stamps only the files in
    // named (when given). False when it is not a readable directory.
    bool update(Folder &folder, const std::string &folderPath, const std::set<std::string> *named);
    // Stamps the named files of a listed folder; false when one of them is
    // not in its listing.
    bool updateNamed(Folder &folder, const std::string &folderPath, const std::set<std::string> &names);
    // Takes a new listing of the folder, keeping what is known of the names
    // still there; false when its names are too many to keep.
    static bool relist(Folder &folder, const std::vector<LocalFiles::Listed> &listed);
    // Stamps one file and reads it again if it changed (or if its last stamp
    // was too recent to trust); true when every later change to it will be
    // reported (it exists and has a single link).
    bool restamp(Folder &folder, std::uint32_t file, int dirFd, const std::string &folderPath);
    // Reads a file; its record goes to `wholes` (in place of the one it
    // had there) until fold decides.
    void readFile(Folder &folder, std::uint32_t file, const std::string &folderPath);
    // Drops what is kept of a file's record.
    static void forget(Folder &folder, std::uint32_t file);
    // Folds the records that the rule folds and builds the folder's chunk
    // again when it changed.
    void fold(Folder &folder, const std::string &folderPath);
    // Puts a folder's chunk in its slot of the list this read hands out.
    void place(const Folder &folder);
    // The folder a reported directory is, if it is one of the root's.
    std::optional<std::string> folderName(const std::string &directory) const;
    // Whether a file named in the reports has another name.
    bool reportsLinkedFile() const;

    // Seconds between reads that stamp every file whatever was reported.
    static constexpr double kFullPassEvery = 300;

    Root m_root;
    Read m_read;
    Instant m_lastFullPass = -std::numeric_limits<double>::infinity();
    std::map<std::string, Folder> m_folders;
    std::set<std::string> m_unquiet;  // folders to look at on every read
    // The folders' chunks in order; never changed once handed out.
    std::shared_ptr<EntryList::Chunks> m_chunks;
    ReaderSupport::StringPool m_texts;
    std::shared_ptr<const ModelPricing::PriceTable> m_prices;
    double m_keepWhole = 0;
    Instant m_foldedBefore = -std::numeric_limits<double>::infinity();  // the cutoff every folder was folded at
};
