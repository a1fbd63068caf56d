/*
 * Turns the kernel's inotify queue into sets of watch numbers and entry names. One non-blocking
 * descriptor serves every watch: the first watch() opens it, the destructor closes it, and
 * collect() drains it, filing each event under the watch number it carries. When the descriptor
 * could not be opened, watch() gives kNone and the other calls do nothing.
 */
#include "FolderChanges.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcFolderChanges, "meterlark.datasource.changes", QtWarningMsg)

namespace {

// IN_ONLYDIR is a condition, not an event: adding a watch on something other than a directory
// fails, so watch() returns kNone for it.
constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose content another machine (or a user-space server) can
// change without a local notification.
bool isRemote(const std::string &path)
{
    struct statfs fs;
    // A path that cannot be examined counts as remote, which makes watch() refuse it.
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

FolderChanges::FolderChanges() = default;

FolderChanges::~FolderChanges()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderChanges::Watch FolderChanges::watch(const std::string &path)
{
    // A failed open leaves -1, which differs from kNotOpened, so later calls do not try again.
    if (m_fd == kNotOpened) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            qCDebug(lcFolderChanges) << "no change notifications:" << std::strerror(errno);
    }
    if (m_fd < 0 || isRemote(path))
        return kNone;
    const int wd = ::inotify_add_watch(m_fd, path.c_str(), kEvents);
    if (wd < 0) {
        qCDebug(lcFolderChanges) << "cannot watch" << path.c_str() << ":" << std::strerror(errno);
        return kNone;
    }
    return wd;
}

void FolderChanges::unwatch(Watch w)
{
    if (m_fd >= 0 && w != kNone)
        ::inotify_rm_watch(m_fd, w);
}

FolderChanges::Changes FolderChanges::collect()
{
    Changes changes;
    if (m_fd < 0)
        return changes;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && errno != EAGAIN)
                changes.everything = true;  // cannot tell what happened
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
            // len includes the null bytes that pad the name: "a.log" is padded to 16, so with the
            // 16-byte header the next event starts 32 bytes on.
            at += ssize_t(sizeof(inotify_event) + e->len);
            // An overflow event belongs to no watch (its wd is -1), so it must not reach the sets
            // below.
            if (e->mask & IN_Q_OVERFLOW) {
                changes.everything = true;
                continue;
            }
            if (e->mask & IN_IGNORED)
                changes.gone.insert(e->wd);
            const bool named = e->len > 0 && e->name[0] != '\0';
            // An event without a name concerns the directory itself. A write to "a.log" lands in
            // entries alone, while its creation lands in both sets.
            if (!named || (e->mask & (IN_IGNORED | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
                changes.whole.insert(e->wd);
            if (named)
                changes.entries[e->wd].insert(e->name);
        }
    }
    return changes;
}
