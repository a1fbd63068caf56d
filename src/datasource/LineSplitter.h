#pragma once

#include <cstring>
#include <string_view>
#include <vector>

// The line splitting that the SQLite and log readers share: the text is cut at
// every line feed, a carriage return just before a line feed is dropped (CRLF
// files read like LF files), and empty pieces are dropped, so blank lines and
// a final line feed yield nothing. Lines keep their order and point into text.
namespace LineSplitter {

template <typename OnLine>
void forEachLine(std::string_view text, OnLine &&onLine)
{
    const char *const begin = text.data();
    const std::size_t size = text.size();
    std::size_t pos = 0;
    while (pos < size) {
        const void *lf = std::memchr(begin + pos, '\n', size - pos);
        const std::size_t end = lf ? std::size_t(static_cast<const char *>(lf) - begin) : size;
        std::size_t length = end - pos;
        if (lf && length > 0 && begin[end - 1] == '\r')
            --length;
        if (length > 0)
            onLine(std::string_view(begin + pos, length));
        pos = end + 1;
    }
}

std::vector<std::string_view> split(std::string_view text);

} // namespace LineSplitter
