#include "InotifyFileWatcher.h"

#include <QFile>
#include <QLoggingCategory>

#include <atomic>
#include <optional>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcWatcher, "meterlark.watcher", QtWarningMsg)

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW
    | IN_EXCL_UNLINK;

using SteadyClock = std::chrono::steady_clock;

bool isDirectoryEntry(int dirFd, const dirent *entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN)
        return false;  // symbolic links included: never followed
    struct stat st;
    return fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

struct InotifyFileWatcher::Slot {
    std::mutex mutex;
    std::function<void()> onChange;
};

// One started period: the inotify descriptor, the wake-up descriptor, the
// watches and the thread's loop. The thread holds the session, so a thread
// that stop() detached (stop from inside onChange) still has it to finish.
class InotifyFileWatcher::Session {
public:
    Session(std::string root, std::chrono::milliseconds latency, std::shared_ptr<Slot> slot)
        : m_root(std::move(root)), m_latency(latency), m_slot(std::move(slot))
    {
    }

    ~Session()
    {
        if (m_inotifyFd >= 0)
            ::close(m_inotifyFd);
        if (m_wakeFd >= 0)
            ::close(m_wakeFd);
    }

    // False when inotify itself is unavailable (nothing was set up).
    bool open()
    {
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wakeFd < 0) {
            qCDebug(lcWatcher) << "eventfd failed:" << std::strerror(errno);
            return false;
        }
        if (!openInotify())
            return false;
        addTree(m_root, true);
        return true;
    }

    void requestStop()
    {
        m_stopped.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }

    int watchCount() const { return m_watchCount.load(); }

    void run()
    {
        std::optional<SteadyClock::time_point> batchDue;
        while (!m_stopped.load()) {
            int timeout = -1;
            if (batchDue) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*batchDue - SteadyClock::now());
                timeout = int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
            }
            pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}};
            const int ready = ::poll(fds, m_inotifyFd >= 0 ? 2 : 1, timeout);
            if (ready < 0 && errno != EINTR) {
                qCDebug(lcWatcher) << "poll failed:" << std::strerror(errno);
                return;
            }
            if (m_stopped.load())
                return;
            if (ready > 0 && (fds[1].revents & POLLIN) && readEvents() && !batchDue)
                batchDue = SteadyClock::now() + m_latency;
            if (batchDue && SteadyClock::now() >= *batchDue) {
                batchDue.reset();
                deliver();
            }
        }
    }

private:
    bool openInotify()
    {
        m_inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_inotifyFd < 0) {
            qCDebug(lcWatcher) << "inotify_init1 failed:" << std::strerror(errno);
            return false;
        }
        return true;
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
            const auto [it, added] = m_paths.try_emplace(wd, path);
            if (!added) {
                // The same directory under another name (a bind mount of an
                // ancestor, say): walking it again could loop.
                if (it->second != path)
                    continue;
            }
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
            if (it->second == dir || it->second.compare(0, prefix.size(), prefix) == 0) {
                ::inotify_rm_watch(m_inotifyFd, it->first);
                it = m_paths.erase(it);
            } else {
                ++it;
            }
        }
        m_watchCount.store(int(m_paths.size()));
    }

    // A fresh descriptor and a full walk: after an overflow the watch table
    // may no longer match the tree.
    void rebuild()
    {
        ::close(m_inotifyFd);
        m_paths.clear();
        m_watchCount.store(0);
        if (openInotify())
            addTree(m_root, true);
    }

    // Reads everything queued; true if any of it is a change.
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
                break;  // EAGAIN: drained
            }
            for (ssize_t offset = 0; offset < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                offset += ssize_t(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    overflow = true;
                    continue;
                }
                if (event->mask & IN_IGNORED) {
                    // The watch is gone (directory removed or rm_watch); the
                    // removal itself arrives as its own event.
                    m_paths.erase(event->wd);
                    continue;
                }
                changed = true;
                const auto dir = m_paths.find(event->wd);
                if (dir == m_paths.end())
                    continue;
                if ((event->mask & IN_MOVE_SELF) && dir->second == m_root) {
                    // Moved away: what happens at its new place is not ours.
                    removeTree(m_root);
                    continue;
                }
                if (!(event->mask & IN_ISDIR) || event->len == 0)
                    continue;
                const std::string child = dir->second + '/' + event->name;
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    addTree(child);
                else if (event->mask & IN_MOVED_FROM)
                    removeTree(child);
            }
        }
        if (overflow) {
            qCDebug(lcWatcher) << "event queue overflowed; rewatching" << QFile::decodeName(m_root.c_str());
            rebuild();
            changed = true;
        }
        m_watchCount.store(int(m_paths.size()));
        return changed;
    }

    void deliver()
    {
        std::function<void()> onChange;
        {
            std::lock_guard lock(m_slot->mutex);
            onChange = m_slot->onChange;
        }
        if (onChange && !m_stopped.load())
            onChange();
    }

    const std::string m_root;
    const std::chrono::milliseconds m_latency;
    const std::shared_ptr<Slot> m_slot;
    int m_inotifyFd = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopped{false};
    std::atomic<int> m_watchCount{0};
    std::unordered_map<int, std::string> m_paths;  // watch descriptor -> directory; watcher thread only
};

InotifyFileWatcher::InotifyFileWatcher(std::chrono::milliseconds latency)
    : m_latency(latency), m_slot(std::make_shared<Slot>())
{
}

InotifyFileWatcher::~InotifyFileWatcher()
{
    stop();
    std::lock_guard lock(m_slot->mutex);
    m_slot->onChange = nullptr;
}

void InotifyFileWatcher::setOnChange(std::function<void()> onChange)
{
    std::lock_guard lock(m_slot->mutex);
    m_slot->onChange = std::move(onChange);
}

void InotifyFileWatcher::start(const QString &path)
{
    std::lock_guard lock(m_mutex);
    if (m_session)
        return;
    auto session = std::make_shared<Session>(QFile::encodeName(path).toStdString(), m_latency, m_slot);
    if (!session->open())
        return;  // stays stopped, silently; a later start may try again
    m_session = session;
    m_thread = std::jthread([session] { session->run(); });
}

void InotifyFileWatcher::stop()
{
    std::shared_ptr<Session> session;
    std::jthread thread;
    {
        std::lock_guard lock(m_mutex);
        session = std::move(m_session);
        thread = std::move(m_thread);
    }
    if (!session)
        return;
    session->requestStop();
    if (thread.joinable() && thread.get_id() == std::this_thread::get_id())
        thread.detach();  // called from onChange: the loop ends once it returns
    // otherwise the jthread joins here
}

int InotifyFileWatcher::watchedDirectoryCount() const
{
    std::lock_guard lock(m_mutex);
    return m_session ? m_session->watchCount() : 0;
}
