#include "InotifyFileWatcher.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcWatcher, "meterlark.watcher", QtWarningMsg)

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW
    | IN_EXCL_UNLINK;

// The paths watched besides the tree: a file's writes and its replacement, a
// folder's list of entries. IN_MASK_ADD keeps the tree's flags should the same
// directory be in both.
constexpr uint32_t kAlsoMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;

bool isDirectoryEntry(int dirFd, const dirent *entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN)
        return false;  // symbolic links included: never followed
    struct stat st;
    return fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// File systems whose content another machine (or a user-space server) can
// change without a local notification.
bool isRemote(const std::string &path)
{
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, virtiofs and more)
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x01021997:  // 9p
    case 0x7461636F:  // OCFS2
    case 0x01161970:  // GFS2
    case 0x0BD00BD0:  // Lustre
        return true;
    default:
        return false;
    }
}

} // namespace

// One started period: the inotify descriptor, the watches and the changes
// not yet taken. Used on the watcher's thread; m_mutex guards the watch
// tables against a report's `watched`, asked on any thread (it holds the
// session weakly).
class InotifyFileWatcher::Session : public std::enable_shared_from_this<Session> {
public:
    explicit Session(std::string root) : m_root(std::move(root)) {}

    ~Session()
    {
        if (m_inotifyFd >= 0)
            ::close(m_inotifyFd);
    }

    // False when inotify itself is unavailable (nothing was set up).
    bool open(std::vector<std::string> also)
    {
        m_inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_inotifyFd < 0) {
            qCDebug(lcWatcher) << "inotify_init1 failed:" << std::strerror(errno);
            return false;
        }
        std::lock_guard lock(m_mutex);
        addTree(m_root, true);
        watchAlso(std::move(also));
        return true;
    }

    int fd() const { return m_inotifyFd; }

    // Replaces the paths watched besides the tree.
    void setAlso(std::vector<std::string> paths)
    {
        std::lock_guard lock(m_mutex);
        watchAlso(std::move(paths));
    }

    // Reads what the kernel holds into the pending changes; true if any of
    // it is a change.
    bool read()
    {
        std::lock_guard lock(m_mutex);
        return readEvents();
    }

    FileChanges take()
    {
        std::lock_guard lock(m_mutex);
        readEvents();
        FileChanges changes = std::exchange(m_pending, FileChanges::none());
        m_unannounced = false;
        changes.watched = [weak = weak_from_this()](const std::string &directory) {
            const auto self = weak.lock();
            return self && self->isWatched(directory);
        };
        return changes;
    }

    // Whether a batch holds changes that no take has reported; clears it.
    bool takeUnannounced() { return std::exchange(m_unannounced, false); }

    int watchCount() const { return m_watchCount.load(); }

private:
    struct Also {
        std::string path;
        std::pair<dev_t, ino_t> identity;  // of the file the path named when watched
        bool folder;                       // a folder's list of entries, else a file
    };

    // Called with m_mutex held. A watch shared with the tree (the same
    // directory) stays for the tree.
    void watchAlso(std::vector<std::string> paths)
    {
        // A path kept keeps its watch, so that no change to it falls between
        // an old watch and a new one.
        // A path that now names another file (replaced by a rename) is
        // watched anew.
        for (auto it = m_also.begin(); it != m_also.end();) {
            const auto kept = std::find(paths.begin(), paths.end(), it->second.path);
            if (kept != paths.end() && identity(*kept) == it->second.identity) {
                paths.erase(kept);
                ++it;
                continue;
            }
            if (!m_paths.contains(it->first))
                ::inotify_rm_watch(m_inotifyFd, it->first);
            it = m_also.erase(it);
        }
        for (std::string &path : paths) {
            const int wd = ::inotify_add_watch(m_inotifyFd, path.c_str(), kAlsoMask);
            if (wd < 0) {
                qCDebug(lcWatcher) << "cannot watch" << QFile::decodeName(path.c_str()) << std::strerror(errno);
                continue;
            }
            struct stat st {};
            const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            const auto id = identity(path);
            m_also.emplace(wd, Also{std::move(path), id, folder});
        }
    }

    static std::pair<dev_t, ino_t> identity(const std::string &path)
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return {0, 0};
        return {st.st_dev, st.st_ino};
    }

    bool isWatched(const std::string &directory)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_byPath.find(directory);
        if (it == m_byPath.end())
            return false;
        const auto watched = m_paths.find(it->second);
        return watched != m_paths.end() && watched->second.local;
    }

    // Watches dir and every directory below it; iterative, so depth costs no
    // stack. Only the watched path itself may be a symbolic link (a data
    // directory kept on another disk); below it links are never followed. A
    // directory that cannot be watched is not descended into: without its
    // watch, what appears in it later would be missed anyway.
    void addTree(const std::string &dir, bool isRoot = false)
    {
        std::vector<std::string> pending{dir};
        while (!pending.empty()) {
            std::string path = std::move(pending.back());
            pending.pop_back();
            const bool follow = isRoot && path == dir;
            const int wd = ::inotify_add_watch(m_inotifyFd, path.c_str(),
                                               follow ? kWatchMask & ~uint32_t(IN_DONT_FOLLOW) : kWatchMask);
            if (wd < 0) {
                qCDebug(lcWatcher) << "cannot watch" << QFile::decodeName(path.c_str()) << std::strerror(errno);
                continue;
            }
            const auto [it, added] = m_paths.try_emplace(wd, Watched{path, !isRemote(path)});
            if (!added) {
                // The same directory under another name (a bind mount of an
                // ancestor, say): walking it again could loop.
                if (it->second.path != path)
                    continue;
            }
            m_byPath[path] = wd;
            // Appearing after start counts as a change, reported once its
            // watch is in place.
            if (!isRoot)
                m_pending.directories.insert(path);
            const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
            if (dirFd < 0)
                continue;
            DIR *d = ::fdopendir(dirFd);
            if (!d) {
                ::close(dirFd);
                continue;
            }
            while (const dirent *entry = ::readdir(d)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                    continue;
                if (isDirectoryEntry(dirFd, entry))
                    pending.push_back(path + '/' + entry->d_name);
            }
            ::closedir(d);
        }
        m_watchCount.store(int(m_paths.size()));
    }

    // Forgets the watches of dir and everything below it (moved away).
    void removeTree(const std::string &dir)
    {
        const std::string prefix = dir + '/';
        for (auto it = m_paths.begin(); it != m_paths.end();) {
            const std::string &path = it->second.path;
            if (path == dir || path.compare(0, prefix.size(), prefix) == 0) {
                ::inotify_rm_watch(m_inotifyFd, it->first);
                m_pending.directories.insert(path);
                forgetPath(it->first, path);
                it = m_paths.erase(it);
            } else {
                ++it;
            }
        }
        m_watchCount.store(int(m_paths.size()));
    }

    void forgetPath(int wd, const std::string &path)
    {
        const auto it = m_byPath.find(path);
        if (it != m_byPath.end() && it->second == wd)
            m_byPath.erase(it);
    }

    // Every watch anew and a full walk: after an overflow the watch table
    // may no longer match the tree. The descriptor stays (its notifier with
    // it); the removed watches' last events name watch descriptors no longer
    // in the table and are passed over.
    void rebuild()
    {
        for (const auto &[wd, watched] : m_paths)
            ::inotify_rm_watch(m_inotifyFd, wd);
        m_paths.clear();
        m_byPath.clear();
        m_watchCount.store(0);
        addTree(m_root, true);
    }

    // Reads everything queued into the pending changes; true if any of it
    // is a change. Called with m_mutex held.
    bool readEvents()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        bool changed = false;
        bool overflow = false;
        for (;;) {
            const ssize_t n = ::read(m_inotifyFd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno != EAGAIN)
                    overflow = true;  // cannot tell what happened
                break;  // EAGAIN: drained
            }
            for (ssize_t offset = 0; offset < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                offset += ssize_t(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    overflow = true;
                    continue;
                }
                if (const auto also = m_also.find(event->wd); also != m_also.end()) {
                    noteAlso(also->second, event);
                    changed = true;
                    if (event->mask & IN_IGNORED)
                        m_also.erase(also);  // gone or replaced: its owner names it again
                }
                const auto dir = m_paths.find(event->wd);
                if (dir == m_paths.end() && m_also.contains(event->wd))
                    continue;  // not the tree's
                if (event->mask & IN_IGNORED) {
                    // The watch is gone (directory removed, rm_watch, or
                    // an earlier rebuild); the removal itself arrives as its
                    // own event.
                    if (dir != m_paths.end()) {
                        m_pending.directories.insert(dir->second.path);
                        forgetPath(dir->first, dir->second.path);
                        m_paths.erase(dir);
                    }
                    continue;
                }
                changed = true;
                if (dir == m_paths.end())
                    continue;
                const std::string path = dir->second.path;  // the table may change below
                const bool named = event->len > 0 && event->name[0] != '\0';
                constexpr uint32_t kListChanged = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
                if (!named || (event->mask & kListChanged))
                    m_pending.directories.insert(path);
                if (named)
                    m_pending.entries[path].insert(event->name);
                if ((event->mask & IN_MOVE_SELF) && path == m_root) {
                    // Moved away: what happens at its new place is not ours.
                    removeTree(m_root);
                    continue;
                }
                if (!(event->mask & IN_ISDIR) || !named)
                    continue;
                const std::string child = path + '/' + event->name;
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    addTree(child);
                else if (event->mask & IN_MOVED_FROM)
                    removeTree(child);
            }
        }
        if (overflow) {
            qCDebug(lcWatcher) << "event queue overflowed; rewatching" << QFile::decodeName(m_root.c_str());
            rebuild();
            std::vector<std::string> also;
            for (auto &[wd, watched] : m_also)
                also.push_back(watched.path);
            m_also.clear();  // the old watches may be gone with the lost events
            watchAlso(std::move(also));
            m_pending = FileChanges::unknown();
            changed = true;
        }
        m_unannounced = m_unannounced || changed;
        m_watchCount.store(int(m_paths.size()));
        return changed;
    }

    // A change of a path watched besides the tree, in the report: a
    // folder's entry by its name, a file under its folder's entries.
    void noteAlso(const Also &also, const inotify_event *event)
    {
        const bool named = event->len > 0 && event->name[0] != '\0';
        if (also.folder) {
            constexpr uint32_t kListChanged = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
            if (!named || (event->mask & kListChanged))
                m_pending.directories.insert(also.path);
            if (named)
                m_pending.entries[also.path].insert(event->name);
            return;
        }
        const std::size_t slash = also.path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : also.path.substr(0, slash);
        m_pending.entries[folder].insert(also.path.substr(slash + 1));
    }

    const std::string m_root;
    int m_inotifyFd = -1;
    std::atomic<int> m_watchCount{0};

    struct Watched {
        std::string path;
        bool local;  // on a file system whose every change raises a notification here
    };
    std::mutex m_mutex;
    std::unordered_map<int, Watched> m_paths;          // watch descriptor -> directory
    std::unordered_map<std::string, int> m_byPath;     // directory -> watch descriptor
    std::unordered_map<int, Also> m_also;              // watch descriptor -> path watched besides the tree
    FileChanges m_pending = FileChanges::unknown();   // since the last take; all of it before the first
    bool m_unannounced = false;                       // read since the last take or announcement
};

InotifyFileWatcher::InotifyFileWatcher(std::chrono::milliseconds latency)
{
    // Precise: a coarse timer may fire early, and a batch promises its whole
    // latency.
    m_batch.setSingleShot(true);
    m_batch.setTimerType(Qt::PreciseTimer);
    m_batch.setInterval(latency);
    QObject::connect(&m_batch, &QTimer::timeout, [this] { deliver(); });
}

InotifyFileWatcher::~InotifyFileWatcher()
{
    stop();
}

void InotifyFileWatcher::setOnChange(std::function<void()> onChange)
{
    m_onChange = std::move(onChange);
}

void InotifyFileWatcher::start(const QString &path)
{
    if (m_session)
        return;
    auto session = std::make_shared<Session>(QFile::encodeName(path).toStdString());
    if (!session->open(m_alsoPaths))
        return;  // stays stopped, silently; a later start may try again
    m_session = std::move(session);
    m_notifier = std::make_unique<QSocketNotifier>(m_session->fd(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readable(); });
}

void InotifyFileWatcher::stop()
{
    m_batch.stop();
    // The notifier goes before its descriptor, which goes with the last
    // holder of the session.
    m_notifier.reset();
    m_session.reset();
}

// The first change of a quiet period opens a batch; later ones join it.
void InotifyFileWatcher::readable()
{
    if (m_session->read() && !m_batch.isActive())
        m_batch.start();
}

void InotifyFileWatcher::deliver()
{
    if (!m_session || !m_session->takeUnannounced())
        return;  // takeChanges took it all
    // A copy: onChange may replace itself or stop the watcher.
    const std::function<void()> onChange = m_onChange;
    if (onChange)
        onChange();
}

FileChanges InotifyFileWatcher::takeChanges()
{
    return m_session ? m_session->take() : FileChanges::unknown();
}

void InotifyFileWatcher::watchAlso(const QStringList &paths)
{
    m_alsoPaths.clear();
    for (const QString &path : paths)
        m_alsoPaths.push_back(QFile::encodeName(path).toStdString());
    if (m_session)
        m_session->setAlso(m_alsoPaths);
}

int InotifyFileWatcher::watchedDirectoryCount() const
{
    return m_session ? m_session->watchCount() : 0;
}
