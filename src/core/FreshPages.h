#pragma once

#include <cstddef>

// Memory about to be written in bulk, asked for all at once.
//
// A first touch of a fresh page costs a page fault, and on a virtual machine
// a fault costs far more than writing the page: measured here, 16 us a 4 KiB
// page touched one by one, 1 us a page when the kernel fills them in one call.
// A read of a long history writes megabytes of fresh storage (the records it
// keeps, its read buffer), so a reader that knows what it is about to fill
// asks for those pages first.
namespace FreshPages {

// Makes the whole pages within [begin, begin + bytes) present and writable
// in one call, for memory the caller will write all of soon. Touches
// nothing it cannot: a kernel without the call, or memory the kernel does
// not fill so, is left to fault as before.
void populate(void *begin, std::size_t bytes);

} // namespace FreshPages
