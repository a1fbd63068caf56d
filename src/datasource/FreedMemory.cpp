#include "FreedMemory.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <malloc.h>
#include <sys/mman.h>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21  // Linux 5.4; older C libraries lack the name
#endif

namespace FreedMemory {

bool release(std::size_t threshold)
{
#if defined(__GLIBC__)
    const struct mallinfo2 info = ::mallinfo2();
    // fordblks: free bytes the arenas hold (the main heap's top included).
    if (info.fordblks <= threshold)
        return false;
    ::malloc_trim(0);
    return true;
#else
    (void)threshold;
    return false;
#endif
}

bool pageOutFiles(std::initializer_list<std::string_view> pathParts)
{
#if defined(__linux__)
    std::FILE *maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    bool any = false;
    // "start-end perms offset dev inode path": the path starts at the first
    // '/' after the inode (anonymous mappings have none).
    char line[4096 + 256];
    while (std::fgets(line, sizeof line, maps)) {
        const char *path = std::strchr(line, '/');
        if (!path)
            continue;
        std::string_view p(path);
        if (!p.empty() && p.back() == '\n')
            p.remove_suffix(1);
        bool wanted = false;
        for (std::string_view part : pathParts)
            wanted = wanted || p.find(part) != std::string_view::npos;
        std::uintmax_t start = 0, end = 0;
        if (!wanted || std::sscanf(line, "%jx-%jx", &start, &end) != 2 || end <= start)
            continue;
        any = ::madvise(reinterpret_cast<void *>(std::uintptr_t(start)), std::size_t(end - start), MADV_PAGEOUT) == 0
            || any;
    }
    std::fclose(maps);
    return any;
#else
    (void)pathParts;
    return false;
#endif
}

void shareOneArena()
{
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace FreedMemory
