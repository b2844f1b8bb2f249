// The line reader: marks, encodings, line ends, Ctrl+Z, long lines and bad bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/line_reader.h"
#include "base/text.h"

namespace {

// Each call gets its own file name from the test run's random seed and a running counter, so no
// two cases in one run share a path.
std::wstring write_temp_file(const std::string& bytes) {
    static int counter = 0;
    const auto path = std::filesystem::temp_directory_path() /
                      ("corvane-reader-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                       "-" + std::to_string(++counter) + ".txt");
    // Binary mode keeps CR, LF, Ctrl+Z and NUL bytes exactly as given, and the temporary stream
    // closes at the end of this statement, so the bytes are on disk before the reader opens the
    // file.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.wstring();
}

// Collects every piece read_line_piece hands out until it answers false; when the open fails the
// result is empty, and opened, if given, tells that apart from an empty file.
std::vector<std::wstring> read_all(const std::string& bytes, TextEncoding encoding, bool* opened = nullptr) {
    LineReader reader;
    const std::wstring path = write_temp_file(bytes);
    std::vector<std::wstring> pieces;
    const bool ok = open_line_reader(reader, path, encoding);
    if (opened) *opened = ok;
    if (ok) {
        for (std::wstring line; read_line_piece(reader, line);)
            pieces.push_back(line);
        close_line_reader(reader);
    }
    // The file is removed whether or not it opened.
    std::filesystem::remove(std::filesystem::path(path));
    return pieces;
}

// Writes each character as its low byte then its high byte, so U+00E9 becomes E9 00; only the low
// 16 bits are kept.
std::string utf16le(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return out;
}

} // namespace

TEST(LineReader, EncodingsMarksAndLineEnds) {
    using V = std::vector<std::wstring>;
    struct Case {
        const char* name;
        std::string bytes;
        TextEncoding encoding;
        V expected;
    };
    // In the odd-byte case the mark is dropped, "a\0" decodes to 'a', and the lone 'b' left at the
    // end becomes U+FFFD.
    const Case cases[] = {
        {"utf8 plain", "a b\nc", TextEncoding::utf8, V{L"a b\n", L"c"}},
        {"utf8 mark", "\xEF\xBB\xBFx\r\ny\r\n", TextEncoding::utf8, V{L"x\n", L"y\n"}},
        {"utf8 mark wins over --utf16", "\xEF\xBB\xBF\xC3\xA9\n", TextEncoding::utf16le, V{L"\u00E9\n"}},
        {"utf16 mark without --utf16", "\xFF\xFE" + utf16le(L"\u00E9 z\r\nq"), TextEncoding::utf8,
         V{L"\u00E9 z\n", L"q"}},
        {"utf16 by option", utf16le(L"a\nb\n"), TextEncoding::utf16le, V{L"a\n", L"b\n"}},
        {"lone CR kept", "a\rb\n", TextEncoding::utf8, V{L"a\rb\n"}},
        {"CR CR LF", "a\r\r\n", TextEncoding::utf8, V{L"a\r\n"}},
        {"Ctrl+Z ends the input",
         "a\nb\x1A"
         "c\nd\n",
         TextEncoding::utf8, V{L"a\n", L"b"}},
        {"empty file", "", TextEncoding::utf8, V{}},
        {"only a mark", "\xEF\xBB\xBF", TextEncoding::utf8, V{}},
        {"odd UTF-16 byte",
         std::string("\xFF\xFE"
                     "a\0b",
                     5),
         TextEncoding::utf8, V{L"a\uFFFD"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_all(c.bytes, c.encoding), c.expected) << c.name;
}

TEST(LineReader, BigEndianMarkIsRefused) {
    bool opened = true;
    // A FE FF mark makes the open itself fail, so no lines are read at all.
    read_all(std::string("\xFE\xFF\0a\0\n", 6), TextEncoding::utf8, &opened);
    EXPECT_FALSE(opened);
}

TEST(LineReader, MissingFileOrDirectoryIsNotOpened) {
    LineReader reader;
    EXPECT_FALSE(open_line_reader(reader, L"/nonexistent-corvane-dir/x.txt", TextEncoding::utf8));
    EXPECT_FALSE(
        open_line_reader(reader, std::filesystem::temp_directory_path().wstring(), TextEncoding::utf8));
}

TEST(LineReader, LongLinesComeInPiecesAndCrLfAcrossChunksIsOneBreak) {
    // 100,000 characters then CR LF placed exactly where a 64 KiB read ends.
    std::string line(65535, 'x');
    // The 65535 x's end one byte short of 64 KiB, so this CR is the last byte of the first read
    // and its LF the first byte of the next; the pieces still show one LF and no empty line.
    line += "\r\n";
    line += std::string(100000 - 65535, 'y') + "\r\nend";
    const auto pieces = read_all(line, TextEncoding::utf8);
    // Six pieces need LINE_PIECE_CHARS to fit into the 65535 x's twice but not three times, and
    // into the 34465 y's once.
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(pieces[0], std::wstring(LINE_PIECE_CHARS, L'x'));
    EXPECT_EQ(pieces[1], std::wstring(LINE_PIECE_CHARS, L'x'));
    EXPECT_EQ(pieces[2], std::wstring(65535 - 2 * LINE_PIECE_CHARS, L'x') + L"\n");
    EXPECT_EQ(pieces[3], std::wstring(LINE_PIECE_CHARS, L'y'));
    EXPECT_EQ(pieces[4], std::wstring(100000 - 65535 - LINE_PIECE_CHARS, L'y') + L"\n");
    EXPECT_EQ(pieces[5], L"end");
}

TEST(LineReader, MultibyteSequenceSplitAcrossReadsDecodesOnce) {
    std::string bytes(65535, 'a');
    bytes += "\xE2\x82\xAC\n"; // the euro sign straddles the 64 KiB boundary
    const auto pieces = read_all(bytes, TextEncoding::utf8);
    ASSERT_FALSE(pieces.empty());
    // The line must end in a single euro sign then LF, with no U+FFFD from either half of the
    // split sequence.
    EXPECT_EQ(pieces.back().substr(pieces.back().size() - 2), L"\u20AC\n");
}

TEST(LineReader, InvalidBytesAndNulsSurvive) {
    // The invalid FF byte and the NUL come back byte for byte through to_utf8, so the reader
    // neither drops nor replaces them.
    const auto pieces = read_all(std::string("a\xFF\0b\n", 5), TextEncoding::utf8);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(to_utf8(pieces[0]), std::string("a\xFF\0b\n", 5));
}
