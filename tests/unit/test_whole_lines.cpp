// Records cut short: where the whole lines of a file end, in UTF-8 and UTF-16LE, across reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/whole_lines.h"

namespace {

// Reads from the string itself, so each case runs without a file on disk.
std::uint64_t whole_end(const std::string& bytes, std::uint64_t start, std::size_t unit) {
    return whole_lines_end(bytes.size(), start, unit,
                           [&](std::uint64_t offset, char* buffer, std::size_t count) {
                               // A read reaching past the end of the string fails instead of
                               // copying out of bounds.
                               if (offset + count > bytes.size()) return false;
                               std::memcpy(buffer, bytes.data() + offset, count);
                               return true;
                           });
}

} // namespace

TEST(WholeLines, EverythingAfterTheLastLineFeedGoes) {
    // 200 KiB of x follow the only line feed, so the search must reach far back to find offset 2.
    const std::string far_line = "a\n" + std::string(200 * 1024, 'x'); // the line feed three reads back
    const std::string mark8 = "\xEF\xBB\xBF";
    const std::string mark16 = "\xFF\xFE";
    // Prepends the two-byte mark, which is why these cases start at 2.
    const auto utf16 = [&](const char* bytes, std::size_t size) { return mark16 + std::string(bytes, size); };
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t start;
        std::size_t unit;
        std::uint64_t expected;
    };
    // Start is the offset after the mark and unit the bytes per character; expected is the offset
    // just past the last line feed, or start when there is none.
    const Case cases[] = {
        {"ends with a line feed", "a\nb\n", 0, 1, 4},
        {"half a line", "a\nb\nc", 0, 1, 4},
        {"CR LF, cut after the CR", "a\r\nb\r", 0, 1, 3},
        {"no line feed at all", "abc", 0, 1, 0},
        {"empty", "", 0, 1, 0},
        {"only a mark", mark8, 3, 1, 3},
        {"mark and half a line", mark8 + "ab", 3, 1, 3},
        {"line feed far back", far_line, 0, 1, 2},
        {"UTF-16LE whole", utf16("a\0\n\0", 4), 2, 2, 6},
        {"UTF-16LE half a character", utf16("a\0\n\0b", 5), 2, 2, 6},
        // 0A 00 across two characters is no line feed.
        {"UTF-16LE misaligned bytes", utf16("a\n\0b", 4), 2, 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(whole_end(c.bytes, c.start, c.unit), c.expected) << c.name;
}

TEST(WholeLines, AFileThatCannotBeReadIsLeftWhole) {
    const auto unreadable = [](std::uint64_t, char*, std::size_t) { return false; };
    // Failing reads keep all 100 bytes rather than cutting back to start 0.
    EXPECT_EQ(whole_lines_end(100, 0, 1, unreadable), 100u);
}
