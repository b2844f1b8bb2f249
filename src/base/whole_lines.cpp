// Records cut short (portable): the search for the last line feed, from the end backwards.
#include "base/whole_lines.h"

#include <vector>

namespace {

// Even, so that a UTF-16 character never straddles two reads.
constexpr std::uint64_t SCAN_CHUNK = 64 * 1024;

} // namespace

std::uint64_t whole_lines_end(std::uint64_t size, std::uint64_t start, std::size_t unit,
                              const ReadBytesAt& read_at) {
    if (size <= start) return size;
    // An odd byte at the end of UTF-16 is a character cut in half: never the end of a line.
    std::uint64_t end = size - (size - start) % unit;
    std::vector<char> buffer;
    while (end > start) {
        const std::uint64_t begin = end - start > SCAN_CHUNK ? end - SCAN_CHUNK : start;
        buffer.resize(static_cast<std::size_t>(end - begin));
        if (!read_at(begin, buffer.data(), buffer.size())) return size;
        for (std::size_t i = buffer.size(); i >= unit; i -= unit) {
            const std::size_t at = i - unit;
            if (buffer[at] == '\n' && (unit == 1 || buffer[at + 1] == '\0')) return begin + i;
        }
        end = begin;
    }
    return start;
}
