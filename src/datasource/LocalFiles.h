#pragma once

#include "UniqueFd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The few file-system operations the readers need, on native (byte) paths so
// that names which are not UTF-8 still work. Nothing here blocks on a FIFO or
// a device, follows a symlink loop forever or throws.
namespace LocalFiles {

// True when path names something that can be examined (symlinks followed: a
// dangling link, a loop or an entry we may not examine counts as absent).
bool exists(const std::string &path);
// True when path is a directory, symlinks followed.
bool isDirectory(const std::string &path);

// The names directly inside dir, hidden ones (beginning with ".") skipped,
// sorted bytewise so that every run and machine sees the same order. Nothing
// when dir cannot be listed (missing, not a directory, unreadable, a loop).
std::optional<std::vector<std::string>> listVisible(const std::string &dir);

// The same, with whether each may be a symbolic link (the listing says so or
// does not tell).
struct Listed {
    std::string name;
    bool mayBeLink = false;
};
std::optional<std::vector<Listed>> listVisibleTyped(const std::string &dir);

// The whole content of a regular file (symlinks followed), read up to its end
// at the time of reading. Nothing for a directory, FIFO, socket or device, or
// when the file cannot be opened or read.
std::optional<std::string> readRegularFile(const std::string &path);

// What a refresh compares to tell whether an entry may have changed since it
// was last read: its identity, size, type and both change times to the
// nanosecond. Equal stamps mean unchanged only when the earlier stamp was
// settled (see isSettled).
struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::uint32_t mode = 0;
    std::uint64_t links = 0;  // hard links to it

    bool isRegular() const;
    bool isDirectory() const;
    bool sameIdentity(const Stamp &o) const { return device == o.device && inode == o.inode; }
    friend bool operator==(const Stamp &, const Stamp &) = default;
};

// The stamp of path (symlinks followed), or of name inside the open
// directory dirFd; nothing when it cannot be examined.
std::optional<Stamp> stampOf(const std::string &path);
std::optional<Stamp> stampAt(int dirFd, const char *name);

// The kernel dates a change with a clock that ticks coarsely, so a second
// change within the tick of an earlier one can leave every time unchanged.
// A stamp taken at or after `settledBeforeNs` (a reading of that clock taken
// before the stamp, minus a margin) cannot rule that out; an earlier one can:
// every later change gets a ctime at or after the reading.
inline bool isSettled(const Stamp &s, std::int64_t settledBeforeNs)
{
    return s.ctimeNs < settledBeforeNs && s.mtimeNs < settledBeforeNs;
}

// The kernel's coarse wall clock, the one it dates changes with, in ns.
std::int64_t coarseWallClockNs();

// An open read-only descriptor of a regular file (symlinks followed; a FIFO
// or device is never opened), with the stamp of what was opened. Closes on
// destruction.
class OpenFile {
public:
    explicit OpenFile(const std::string &path);
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;
    ~OpenFile();

    bool isOpen() const { return m_fd.isValid(); }
    const Stamp &stamp() const { return m_stamp; }
    // The bytes from offset to the current end of the file (which may lie
    // beyond stamp().size if it grows meanwhile); nothing on a read error.
    std::optional<std::string> readFrom(std::int64_t offset) const;
    // Appends to out the bytes at offset, up to length of them (fewer at the
    // end of the file); how many, or nothing on a read error (out unchanged).
    std::optional<std::size_t> appendUpTo(std::int64_t offset, std::size_t length, std::string &out) const;
    // The same into out[0, length), for a caller with a buffer of its own.
    std::optional<std::size_t> readUpTo(std::int64_t offset, std::size_t length, char *out) const;
    // Exactly length bytes at offset, or nothing.
    std::optional<std::string> readExactly(std::int64_t offset, std::size_t length) const;

private:
    UniqueFd m_fd;
    Stamp m_stamp;
};

// The text after the last "." of name equals extension exactly
// (case-sensitive); a name without "." has no extension.
bool hasExtension(std::string_view name, std::string_view extension);

// dir + "/" + name.
inline std::string join(const std::string &dir, std::string_view name)
{
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path += dir;
    path += '/';
    path += name;
    return path;
}

} // namespace LocalFiles
