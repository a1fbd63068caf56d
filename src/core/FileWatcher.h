#pragma once

#include "FileChanges.h"

#include <QString>
#include <QStringList>

#include <functional>

// Watches a directory and everything below it. Two ways to hear of changes:
// onChange says only that something changed (batches coalesced to about one
// per second, one call per batch, on a background thread); takeChanges says
// what changed since it was last called. The one watcher of a process serves
// both: the engine schedules a refresh on onChange and hands what
// takeChanges returns to the data source with it. Changes made before start
// are not replayed. The platform's implementation lives in src/platform; a
// watcher that cannot watch stays silent and reports everything as changed.
class FileWatcher {
public:
    virtual ~FileWatcher() = default;

    // Set by the owner before start; may be called from a background thread.
    virtual void setOnChange(std::function<void()> onChange) = 0;
    // Starts watching path recursively. Ignored while already started.
    virtual void start(const QString &path) = 0;
    // Ends watching; once it returns no further onChange starts. Harmless when
    // not started.
    virtual void stop() = 0;
    // What changed since the previous call (see FileChanges), up to this
    // moment: notifications the kernel already holds are read first. The
    // first call after start, and any call while stopped, reports everything.
    // A batch whose changes were all taken here is not announced by onChange.
    // Safe from any thread.
    virtual FileChanges takeChanges() = 0;
    // Also watches each of paths itself (a file, or a folder's own list of
    // entries, nothing below it) on the same kernel instance, so that a
    // process holds one however many things it follows; replaces the earlier
    // set. onAlso runs on a background thread soon after one of them changed
    // (or may have: notifications were lost), unbatched, and is not counted
    // in onChange or takeChanges. The set is kept across stop and start but
    // heard only while started. Once this returns, no onAlso given earlier
    // runs any more. Safe from any thread except from inside onAlso.
    virtual void watchAlso(const QStringList &paths, std::function<void()> onAlso) = 0;
};
