#pragma once

#include <cstddef>

// Hands heap memory that the allocator keeps after a big read back to the
// system. glibc keeps freed blocks for reuse (in every thread's arena), so a
// first read that parsed a long history and folded it into sums would leave
// the resident size at its peak for the program's whole life.
namespace FreedMemory {

// Returns the free heap to the system when more than `threshold` bytes of it
// are kept; true when it did. Cheap enough to call after every refresh.
bool release(std::size_t threshold = std::size_t(4) << 20);

} // namespace FreedMemory
