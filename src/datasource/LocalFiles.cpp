/*
 * Wraps the POSIX calls for listing, examining and reading files, reporting failure as an empty
 * optional or false. Both listings share forEachVisible(), and stamps come from stampFrom(),
 * whether taken by path, by directory descriptor or on an open file. OpenFile checks and opens a
 * file once, after which its read methods take explicit offsets and keep no position between
 * calls. They retry reads interrupted by a signal and differ in how they treat the end of the
 * file.
 */
#include "LocalFiles.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <time.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalFiles {

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

template <typename OnEntry>
bool forEachVisible(const std::string &dir, OnEntry &&onEntry)
{
    // opendir uses O_DIRECTORY, so a FIFO or device never blocks it, and
    // O_CLOEXEC, so a child started meanwhile does not inherit it.
    std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(dir.c_str()), &::closedir);
    if (!d)
        return false;
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end,
        // so it must be cleared before each call to tell them apart.
        errno = 0;
        const dirent *e = ::readdir(d.get());
        if (!e)
            return errno == 0;
        // The test on the first character also drops "." and "..".
        if (e->d_name[0] != '.')
            onEntry(*e);
    }
}

} // namespace

std::optional<std::vector<std::string>> listVisible(const std::string &dir)
{
    std::vector<std::string> names;
    // An error midway discards the names gathered so far, so a partial listing is not taken for a
    // whole one.
    if (!forEachVisible(dir, [&](const dirent &e) { names.emplace_back(e.d_name); }))
        return std::nullopt;
    // std::string compares as unsigned bytes (char_traits<char>::compare is
    // memcmp-like), which is the bytewise order.
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::vector<Listed>> listVisibleTyped(const std::string &dir)
{
    std::vector<Listed> entries;
    const bool ok = forEachVisible(dir, [&](const dirent &e) {
        // Some file systems leave the type as DT_UNKNOWN, so that counts as a possible link too.
        entries.push_back(Listed{e.d_name, e.d_type == DT_LNK || e.d_type == DT_UNKNOWN});
    });
    if (!ok)
        return std::nullopt;
    std::sort(entries.begin(), entries.end(), [](const Listed &a, const Listed &b) { return a.name < b.name; });
    return entries;
}

namespace {

// Everything from offset to the file's end at the time of reading: sized for
// the length the file had (expectedSize), read on if it grew meanwhile.
std::optional<std::string> readToEnd(int fd, std::int64_t offset, std::int64_t expectedSize)
{
    std::string data;
    std::size_t used = 0;
    // The spare byte lets the end be seen without growing: size 100 and offset 40 give 61 bytes,
    // 60 are read, and the next read returns 0. An offset past the end still gets a buffer of 1.
    data.resize(std::size_t(std::max<std::int64_t>(expectedSize - offset, 0)) + 1);
    for (;;) {
        // A full buffer must grow first, because a read of zero bytes returns 0 and would pass for
        // the end of the file.
        if (used == data.size())
            data.resize(data.size() * 2);
        const ssize_t n = ::pread(fd, data.data() + used, data.size() - used, off_t(offset + std::int64_t(used)));
        if (n > 0) {
            used += std::size_t(n);
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        return std::nullopt;
    }
    data.resize(used);
    return data;
}

} // namespace

std::optional<std::string> readRegularFile(const std::string &path)
{
    // A file that grows meanwhile is read on to its current end.
    const OpenFile file(path);
    if (!file.isOpen())
        return std::nullopt;
    return file.readFrom(0);
}

namespace {

Stamp stampFrom(const struct stat &st)
{
    Stamp s;
    s.device = std::uint64_t(st.st_dev);
    s.inode = std::uint64_t(st.st_ino);
    s.size = std::int64_t(st.st_size);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. Widening to 64 bits
    // comes before the multiplication.
    s.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.mode = std::uint32_t(st.st_mode);
    s.links = std::uint64_t(st.st_nlink);
    return s;
}

} // namespace

bool Stamp::isRegular() const { return S_ISREG(mode); }
bool Stamp::isDirectory() const { return S_ISDIR(mode); }

std::optional<Stamp> stampOf(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return stampFrom(st);
}

std::optional<Stamp> stampAt(int dirFd, const char *name)
{
    struct stat st;
    // Flag 0 follows symbolic links, which keeps this in line with stampOf().
    if (::fstatat(dirFd, name, &st, 0) != 0)
        return std::nullopt;
    return stampFrom(st);
}

std::int64_t coarseWallClockNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

OpenFile::OpenFile(const std::string &path)
{
    // Look before opening, so that a device is never opened at all; then
    // check again on the descriptor, in case the entry was swapped between.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the file's place
    // since the check.
    m_fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!m_fd.isValid())
        return;
    if (::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        m_fd.reset();
        return;
    }
    // Taken from the descriptor's own fstat, so the stamp describes the file that is read even if
    // the path now names another.
    m_stamp = stampFrom(st);
}

OpenFile::~OpenFile() = default;

std::optional<std::string> OpenFile::readFrom(std::int64_t offset) const
{
    if (!m_fd.isValid() || offset < 0)
        return std::nullopt;
    return readToEnd(m_fd.get(), offset, m_stamp.size);
}

std::optional<std::string> OpenFile::readExactly(std::int64_t offset, std::size_t length) const
{
    if (!m_fd.isValid() || offset < 0)
        return std::nullopt;
    // Sized up front, so length should be one the caller has bounded. A file that ends before
    // length bytes gives nothing, not a shorter string.
    std::string data(length, '\0');
    std::size_t used = 0;
    while (used < length) {
        const ssize_t n = ::pread(m_fd.get(), data.data() + used, length - used, off_t(offset + std::int64_t(used)));
        if (n > 0)
            used += std::size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return std::nullopt;
    }
    return data;
}

std::optional<std::size_t> OpenFile::appendUpTo(std::int64_t offset, std::size_t length, std::string &out) const
{
    if (!m_fd.isValid() || offset < 0)
        return std::nullopt;
    const std::size_t start = out.size();
    out.resize(start + length);
    const auto used = readUpTo(offset, length, out.data() + start);
    // Trims the unused room: with 10 bytes in out, a length of 100 and 30 bytes read, out grows to
    // 110 and is cut to 40. A failure cuts it back to 10.
    out.resize(start + used.value_or(0));
    return used;
}

// A count below length means the end of the file was reached. On an error, out may already hold
// some bytes, though no count is returned.
std::optional<std::size_t> OpenFile::readUpTo(std::int64_t offset, std::size_t length, char *out) const
{
    if (!m_fd.isValid() || offset < 0)
        return std::nullopt;
    std::size_t used = 0;
    while (used < length) {
        const ssize_t n = ::pread(m_fd.get(), out + used, length - used, off_t(offset + std::int64_t(used)));
        if (n > 0) {
            used += std::size_t(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return used;
}

bool hasExtension(std::string_view name, std::string_view extension)
{
    // Only the last dot counts: "a.tar.gz" has "gz", ".json" has "json", and "a." has an empty
    // extension.
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && name.substr(dot + 1) == extension;
}

} // namespace LocalFiles
