#pragma once

#include <QString>

#include <functional>

// Reports that something changed somewhere below a directory: no paths, no
// kinds, no counts. Batches are coalesced to about one per second and
// delivered on a background thread, one onChange call per batch; changes made
// before start are not replayed. The platform's implementation lives in
// src/platform; a watcher that cannot watch stays silent.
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
};
