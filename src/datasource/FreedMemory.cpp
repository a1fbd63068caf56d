#include "FreedMemory.h"

#include <malloc.h>

namespace FreedMemory {

void keepLargeBlocksApart()
{
#if defined(__GLIBC__)
    // A fixed threshold also stops glibc from raising it after a big block is
    // freed, which would send the next big blocks into the heap again.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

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

} // namespace FreedMemory
