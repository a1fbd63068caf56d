#include "FreedMemory.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>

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

bool pageOutFiles(std::span<const std::string_view> pathParts)
{
#if defined(__linux__)
    std::FILE *smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps)
        return false;
    // Each mapping is a line "start-end perms offset dev inode path" (the
    // path starts at the first '/'; anonymous mappings have none) followed by
    // its counts, "Anonymous:" among them: the pages that are the process's
    // own copies (relocated or written). A mapping qualifies when its path is
    // wanted, it cannot be written, and it holds no such page.
    struct Range {
        std::uintptr_t start;
        std::size_t length;
    };
    std::vector<Range> ranges;
    Range current{0, 0};
    bool candidate = false;
    char line[4096 + 256];
    while (std::fgets(line, sizeof line, smaps)) {
        std::uintmax_t start = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%jx-%jx %4s", &start, &end, perms) == 3) {
            candidate = false;
            const char *path = std::strchr(line, '/');
            if (!path || end <= start || perms[1] == 'w')
                continue;
            std::string_view p(path);
            if (!p.empty() && p.back() == '\n')
                p.remove_suffix(1);
            for (std::string_view part : pathParts)
                candidate = candidate || p.find(part) != std::string_view::npos;
            current = Range{std::uintptr_t(start), std::size_t(end - start)};
            continue;
        }
        unsigned long anonymousKb = 0;
        if (candidate && std::sscanf(line, "Anonymous: %lu kB", &anonymousKb) == 1) {
            if (anonymousKb == 0)
                ranges.push_back(current);
            candidate = false;
        }
    }
    std::fclose(smaps);
    // The ranges are advised after the whole list was read. A library stays
    // mapped for the program's life (Qt unloads no plugin), so each range
    // still holds its file by then.
    bool any = false;
    for (const Range &r : ranges)
        any = ::madvise(reinterpret_cast<void *>(r.start), r.length, MADV_DONTNEED) == 0 || any;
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
