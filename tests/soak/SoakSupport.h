#pragma once

// What the soak and hostile-input tests measure of their own process (resident
// memory, open descriptors, child processes) and the few file-system and
// process helpers they share. Linux /proc only.

#include <QtGlobal>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace SoakSupport {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A whole number from the environment, or fallback when unset or not a number.
inline long envNumber(const char *name, long fallback)
{
    const char *text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (end && *end == '\0' && value > 0) ? value : fallback;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
inline long statusKilobytes(const std::string &field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
    return -1;
}

inline double residentMegabytes() { return double(statusKilobytes("VmRSS")) / 1024.0; }
inline double peakResidentMegabytes() { return double(statusKilobytes("VmHWM")) / 1024.0; }

// The descriptors this process has open right now (the listing's own
// descriptor not counted).
inline int openDescriptorCount()
{
    DIR *d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    int count = 0;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] != '.')
            ++count;
    }
    ::closedir(d);
    return count - 1;
}

// The processes whose parent is this process, running or not yet reaped
// (zombies included).
inline int childProcessCount()
{
    const pid_t self = ::getpid();
    DIR *d = ::opendir("/proc");
    if (!d)
        return -1;
    int count = 0;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            ++count;
    }
    ::closedir(d);
    return count;
}

// Runs the real sqlite3 on a database with the statements as its argument and
// waits for it; true when it ran and exited with 0. posix_spawn rather than
// QProcess, which is not safe to use from a plain thread.
inline bool runSqlite(const std::string &database, const std::string &statements)
{
    // Waits up to 5 s for a lock, as an agent's own connection would: a
    // reader's shared lock may hold up a commit for a moment.
    std::string program = "/usr/bin/sqlite3", init = "-init", none = "/dev/null", bail = "-bail", cmd = "-cmd",
                timeout = ".timeout 5000";
    std::string db = database, sql = statements;
    char *argv[] = {program.data(), init.data(), none.data(), bail.data(), cmd.data(), timeout.data(),
                    db.data(), sql.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An instant as RFC 3339 in UTC, whole seconds ("2026-03-01T09:15:00Z"), or
// with milliseconds when asked.
inline std::string rfc3339(std::chrono::system_clock::time_point t, bool withMilliseconds = false)
{
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(time_point_cast<std::chrono::seconds>(t));
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = text;
    if (withMilliseconds) {
        const long ms = long(duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000);
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%03ld", ms < 0 ? 0 : ms);
        out += frac;
    }
    return out + "Z";
}

} // namespace SoakSupport
