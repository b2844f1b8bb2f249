// Records cut short: where the whole lines of an append-only text file end, so that a file a
// killed writer left inside a line can be cut back before anything is appended to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads `count` bytes at `offset` into `buffer`; false when they cannot all be read.
using ReadBytesAt = std::function<bool(std::uint64_t offset, char* buffer, std::size_t count)>;

// The size the file keeps when everything after its last line feed goes: just after that line
// feed, or `start` (the end of a byte-order mark) when there is none after it. `unit` is the width
// of a character, 1 for UTF-8 and 2 for UTF-16LE, whose line feed counts only at an offset a
// whole number of characters from `start`. `size` when the file cannot be read: nothing is cut
// on a guess.
std::uint64_t whole_lines_end(std::uint64_t size, std::uint64_t start, std::size_t unit,
                              const ReadBytesAt& read_at);
