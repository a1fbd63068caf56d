#pragma once

#include <span>
#include <string_view>

// What the views leave behind in the process once every one of them is
// destroyed, and how it goes. Main thread only; to be called with no view
// left.
namespace ClosedViews {

// Qt keeps the font engines a view drew its texts with (each with its glyph
// cache) for reuse, long after their last text went: they go now. The next
// view makes those it needs again.
void dropTextCaches();

// The parts of the paths of the shared libraries and files that only the
// views use (Qt Quick, QML and their modules, the text shaping and font
// files): the pages of these that a closed view touched may leave the
// process (see FreedMemory::pageOutFiles).
std::span<const std::string_view> libraries();

} // namespace ClosedViews
