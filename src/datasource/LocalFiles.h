#pragma once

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

// The whole content of a regular file (symlinks followed), read up to its end
// at the time of reading. Nothing for a directory, FIFO, socket or device, or
// when the file cannot be opened or read.
std::optional<std::string> readRegularFile(const std::string &path);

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
