#include "LineSplitter.h"

namespace LineSplitter {

// The views stay valid only as long as the buffer behind text does.
std::vector<std::string_view> split(std::string_view text)
{
    std::vector<std::string_view> lines;
    forEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

} // namespace LineSplitter
