#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

// What may have changed on disk below a watched directory between two
// reports of the watcher (FileWatcher::takeChanges), by native path as the
// watcher names it: the watched path joined with the names below it.
//
// A report covers every change made after the previous report was taken and
// before this one was: a reader that looked at a watched directory after one
// report learns from the next one of every change there since. Paths not
// named are unchanged only where `watched` says they are watched.
struct FileChanges {
    // Anything may have changed: notifications were lost, the watcher was
    // (re)started since the previous report, or nothing watches at all. The
    // other members then say nothing.
    bool everything = true;
    // Directories made, removed, moved or changed themselves, and those whose
    // list of entries changed (an entry made, removed or renamed).
    std::set<std::string> directories;
    // Per directory, the names of its entries that were written, changed
    // their attributes, or were made, removed or renamed.
    std::map<std::string, std::set<std::string>> entries;
    // Whether every change to the entries of this directory from now on will
    // be in a later report (it is watched, on a local file system). Asked by
    // a reader before it looks at the directory. Empty: nothing is watched.
    // Safe from any thread, also after the watcher is gone.
    std::function<bool(const std::string &directory)> watched;

    // The report of a reader with nobody watching: everything may have changed.
    static FileChanges unknown() { return {}; }
    // Nothing changed (a start for a report being collected).
    static FileChanges none()
    {
        FileChanges c;
        c.everything = false;
        return c;
    }

    bool isWatched(const std::string &directory) const { return watched && watched(directory); }
    // Whether directory or any of its entries may have changed.
    bool touches(const std::string &directory) const
    {
        return everything || directories.contains(directory) || entries.contains(directory);
    }
    const std::set<std::string> *namedIn(const std::string &directory) const
    {
        const auto it = entries.find(directory);
        return everything || it == entries.end() ? nullptr : &it->second;
    }
};
