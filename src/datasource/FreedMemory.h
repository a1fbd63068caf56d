#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>

// Hands heap memory that the allocator keeps after a big read back to the
// system. glibc keeps freed blocks for reuse (in every thread's arena), so a
// first read that parsed a long history and folded it into sums would leave
// the resident size at its peak for the program's whole life.
namespace FreedMemory {

// Returns the free heap to the system when more than `threshold` bytes of it
// are kept; true when it did. Cheap enough to call after every refresh.
bool release(std::size_t threshold = std::size_t(4) << 20);

// Asks the kernel to take back the resident pages of the files mapped into
// the process whose path holds one of pathParts (shared libraries that only
// some windows use): a window that loaded them and closed again leaves their
// code resident for the program's life. Only pages the kernel can drop
// without losing anything go (clean pages read from the files, and only
// those no other process maps); the next use reads them in again from the
// page cache. True when the kernel took the request for at least one
// mapping. Linux 5.4 and later; elsewhere it does nothing.
bool pageOutFiles(std::initializer_list<std::string_view> pathParts);

// Makes every thread share the main heap arena; to be called before a second
// thread allocates (glibc settles the number of arenas then). For a program
// that runs for days and reads on a worker thread: the worker's own arena
// would keep a first big read's high-water mark apart from the rest of the
// heap (measured: 12 MB more idle after 1 GB of logs). The program's threads
// seldom allocate at the same moment, so sharing costs no time that shows.
void shareOneArena();

} // namespace FreedMemory
