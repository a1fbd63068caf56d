#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

// Which watched directories may have changed since the last look, from the
// kernel's change notifications (inotify), without a thread: what arrived is
// read, without waiting, at each collect().
//
// A watched directory reports a change to its entry list and to any entry in
// it: a write, truncation, attribute or link-count change, creation,
// deletion, rename in or out, and its own removal or move. It does not see a
// change made through another path to something its entries link to (a
// symbolic link's target, another hard link of a file): callers must not
// rely on it for such entries. Directories on file systems that other
// machines can change (network and FUSE file systems) are never watched, as
// those changes raise no notification here.
//
// Not thread-safe: the owner serialises calls.
class FolderChanges {
public:
    using Watch = int;
    static constexpr Watch kNone = -1;

    FolderChanges();
    ~FolderChanges();
    FolderChanges(const FolderChanges &) = delete;
    FolderChanges &operator=(const FolderChanges &) = delete;

    // Starts (or keeps) watching the directory at path, symlinks followed;
    // kNone when it cannot be watched. The same directory under two paths
    // gives the same watch. Changes from this call on are reported.
    Watch watch(const std::string &path);
    // Stops a watch; a later collect() reports it gone.
    void unwatch(Watch w);

    struct Changes {
        bool everything = false;  // notifications were lost: assume any change
        // The directory itself or its list of entries may have changed.
        std::unordered_set<Watch> whole;
        // The entries named in the reports; unless the watch is also in
        // whole, only their content or attributes may have changed.
        std::unordered_map<Watch, std::set<std::string>> entries;
        std::unordered_set<Watch> gone;  // no longer watched (also in whole)

        bool any(Watch w) const { return everything || whole.contains(w) || entries.contains(w); }
    };
    // What was reported since the last call.
    Changes collect();

private:
    static constexpr int kNotOpened = -2;
    int m_fd = kNotOpened;  // opened with the first watch; -1: cannot be
};
