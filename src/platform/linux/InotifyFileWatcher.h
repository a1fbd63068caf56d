#pragma once

#include <FileWatcher.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

// FileWatcher on Linux inotify.
//
// Watches every directory below the path (the path included), never following
// symbolic links, so a link loop cannot make it walk forever. Directories that
// appear later, at any depth, are watched as they appear; a new directory is
// scanned after its watch is added, so directories made inside it before that
// are covered too, and its appearance alone counts as a change.
//
// Batches: the first event of a quiet period opens a batch that is delivered
// `latency` later (one second by default), with everything that happened in
// between; one onChange call per batch, on the watcher's own thread, unless
// takeChanges took every change of the batch meanwhile. A queue overflow
// counts as a change of everything and rebuilds all watches.
//
// takeChanges reads what the kernel holds on the calling thread (it and the
// watcher's thread take turns on one lock). Only directories on a local file
// system count as watched in its reports: on network and FUSE file systems
// another machine's changes raise no notification here.
//
// start walks the existing directories on the calling thread, so that every
// change made after start returns is seen. A path that does not exist (or is
// not a directory) leaves nothing to watch: the watcher counts as started and
// stays silent, as it does for directories it cannot watch (no inotify, the
// per-user watch limit); those failures are logged at debug level only. If the
// watched directory itself is removed or moved away, that is one last change.
class InotifyFileWatcher final : public FileWatcher {
public:
    explicit InotifyFileWatcher(std::chrono::milliseconds latency = std::chrono::seconds(1));
    ~InotifyFileWatcher() override;

    InotifyFileWatcher(const InotifyFileWatcher &) = delete;
    InotifyFileWatcher &operator=(const InotifyFileWatcher &) = delete;

    void setOnChange(std::function<void()> onChange) override;
    // Ignored while started; a stopped watcher may be started again.
    void start(const QString &path) override;
    // Safe from any thread, including from inside onChange (which then
    // finishes its own call; no further call starts).
    void stop() override;
    FileChanges takeChanges() override;
    // Symbolic links among paths are followed (a settings file kept with the
    // user's other dotfiles).
    void watchAlso(const QStringList &paths, std::function<void()> onAlso) override;

    // How many directories are watched right now (0 when stopped).
    int watchedDirectoryCount() const;

private:
    struct Slot;
    class Session;

    const std::chrono::milliseconds m_latency;
    const std::shared_ptr<Slot> m_slot;
    mutable std::mutex m_mutex;  // guards m_session and m_thread
    std::shared_ptr<Session> m_session;
    std::jthread m_thread;
};
