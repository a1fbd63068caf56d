#pragma once

#include <FileWatcher.h>

#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

// FileWatcher on Linux inotify, heard through the event loop of the thread
// that makes it (a QSocketNotifier on the descriptor): that thread alone reads
// the descriptor and calls onChange, and every call but a report's `watched`
// belongs on it.
//
// Watches every directory below the path (the path included), never following
// symbolic links, so a link loop cannot make it walk forever. Directories that
// appear later, at any depth, are watched as they appear; a new directory is
// scanned after its watch is added, so directories made inside it before that
// are covered too, and its appearance alone counts as a change.
//
// Batches: the first change of a quiet period opens a batch that is delivered
// `latency` later (one second by default, on a precise timer), with everything
// that happened in between; one onChange call per batch, unless takeChanges
// took every change of the batch meanwhile. A queue overflow counts as a
// change of everything and rebuilds all watches.
//
// Only directories on a local file system count as watched in its reports
// (on network and FUSE file systems another machine's changes raise no
// notification here); a report's `watched` may be asked from any thread.
//
// start walks the existing directories, so that every change made after start
// returns is seen. A path that does not exist (or is not a directory) leaves
// nothing to watch: the watcher counts as started and stays silent, as it does
// for directories it cannot watch (no inotify, the per-user watch limit);
// those failures are logged at debug level only. If the watched directory
// itself is removed or moved away, that is one last change.
class InotifyFileWatcher final : public FileWatcher {
public:
    explicit InotifyFileWatcher(std::chrono::milliseconds latency = std::chrono::seconds(1));
    ~InotifyFileWatcher() override;

    InotifyFileWatcher(const InotifyFileWatcher &) = delete;
    InotifyFileWatcher &operator=(const InotifyFileWatcher &) = delete;

    void setOnChange(std::function<void()> onChange) override;
    // Ignored while started; a stopped watcher may be started again.
    void start(const QString &path) override;
    // Also from inside onChange (which then finishes its own call).
    void stop() override;
    FileChanges takeChanges() override;
    // Symbolic links among paths are followed (a settings file kept with the
    // user's other dotfiles).
    void watchAlso(const QStringList &paths) override;

    // How many directories are watched right now (0 when stopped).
    int watchedDirectoryCount() const;

private:
    class Session;

    void readable();
    void deliver();

    std::function<void()> m_onChange;
    std::vector<std::string> m_alsoPaths;
    // The watches of one started period; a report's `watched` holds it weakly.
    std::shared_ptr<Session> m_session;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_batch;  // the open batch's delivery
};
