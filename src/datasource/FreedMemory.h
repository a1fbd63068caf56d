#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Hands heap memory that the allocator keeps after a big read back to the
// system. glibc keeps freed blocks for reuse (in every thread's arena), so a
// first read that parsed a long history and folded it into sums would leave
// the resident size at its peak for the program's whole life.
namespace FreedMemory {

// Returns the free heap to the system when more than `threshold` bytes of it
// are kept; true when it did. Cheap enough to call after every refresh.
bool release(std::size_t threshold = std::size_t(4) << 20);

// Takes the resident pages of the files mapped into the process whose path
// holds one of pathParts (shared libraries that only some windows use) out of
// the process: a window that loaded them and closed again would leave their
// code resident for the program's life. Only read-only mappings that hold
// nothing but the file's own pages are touched (code, constants; never
// relocated data or a page the process changed), so nothing is lost: the
// next use maps the same pages again from the page cache, where they stay
// (MADV_DONTNEED, which any user may give for their own mappings, where
// MADV_PAGEOUT acts only on files the user owns or may write). True when at
// least one mapping was released. Linux only; elsewhere it does nothing.
bool pageOutFiles(std::span<const std::string_view> pathParts);

// Makes every thread share the main heap arena; to be called before a second
// thread allocates (glibc settles the number of arenas then). For a program
// that runs for days and reads on a worker thread: the worker's own arena
// would keep a first big read's high-water mark apart from the rest of the
// heap (measured: 12 MB more idle after 1 GB of logs). The program's threads
// seldom allocate at the same moment, so sharing costs no time that shows.
void shareOneArena();

} // namespace FreedMemory
