#include "FreedMemory.h"

#include <malloc.h>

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

void shareOneArena()
{
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace FreedMemory
