#pragma once

#include "FileChanges.h"

#include <QString>
#include <QStringList>

#include <functional>

// Watches a directory and everything below it, and besides it the few paths
// its owner names (watchAlso). Two ways to hear of changes, both on the
// thread that uses the watcher (the main thread; it hears the kernel through
// that thread's event loop): onChange says only that something changed
// (batches coalesced to about one per second, one call per batch); takeChanges
// says what changed since it was last called. The one watcher of a process
// serves both: the engine schedules a refresh on onChange and hands what
// takeChanges returns to the refresh job. Changes made before start are not
// replayed. The platform's implementation lives in src/platform; a watcher
// that cannot watch stays silent and reports everything as changed.
class FileWatcher {
public:
    virtual ~FileWatcher() = default;

    // Set by the owner before start.
    virtual void setOnChange(std::function<void()> onChange) = 0;
    // Starts watching path recursively. Ignored while already started.
    virtual void start(const QString &path) = 0;
    // Ends watching; no onChange comes after it. Harmless when not started.
    virtual void stop() = 0;
    // What changed since the previous call (see FileChanges), up to this
    // moment: notifications the kernel already holds are read first. The
    // first call after start, and any call while stopped, reports everything.
    // A batch whose changes were all taken here is not announced by onChange.
    virtual FileChanges takeChanges() = 0;
    // Also watches each of paths itself (a file, or a folder's own list of
    // entries, nothing below it) on the same kernel instance, so that a
    // process holds one however many things it follows; replaces the earlier
    // set. Their changes count like the tree's: in the same batches and the
    // same reports, a file's under its folder's entries, a folder's among the
    // directories. A watched file that is removed or replaced is no longer
    // watched: its owner names it again after the report. The set is kept
    // across stop and start but heard only while started.
    virtual void watchAlso(const QStringList &paths) = 0;
};
