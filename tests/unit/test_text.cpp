// UTF-8 and UTF-16LE decoding, UTF-8 encoding with escaped bytes, character classes.
#include <gtest/gtest.h>

#include "base/text.h"

// Each sample holds a different kind of invalid or unusual UTF-8. Decoding and then encoding must
// give back the same bytes, so invalid bytes must survive in the decoded text rather than be
// replaced.
TEST(Text, Utf8RoundTripKeepsEveryByteSequence) {
    const std::string samples[] = {
        "plain ascii",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", // 2, 3 and 4 byte sequences
        "bad \xFF byte",                             // never valid
        "cut \xE2\x82",                              // truncated sequence at the end
        "overlong \xC0\xAF and \xE0\x80\xAF",        // overlong forms
        "surrogate \xED\xA0\x80 encoded",            // encoded surrogate half
        "too big \xF4\x90\x80\x80",                  // above U+10FFFF
        std::string("nul \0 inside", 12),
    };
    for (const std::string& s : samples)
        EXPECT_EQ(to_utf8(from_utf8(s)), s) << s;
}

TEST(Text, InvalidBytesBecomeEscapedSurrogates) {
    // The literal is split in two so that "b" is not read as part of the \xFF hex escape.
    const std::wstring decoded = from_utf8("a\xFF"
                                           "b");
    ASSERT_EQ(decoded.size(), 3u);
    // The invalid byte 0xFF becomes the single code unit 0xDCFF, which is 0xDC00 + 0xFF, between
    // 'a' and 'b'.
    EXPECT_EQ(static_cast<char32_t>(decoded[1]), 0xDCFFu);
}

TEST(Text, Utf8EncodesCharactersOutsideTheBmpAsFourBytes) {
    std::wstring text;
    // With a 16-bit wchar_t the character is written as a surrogate pair, otherwise as one code
    // unit. Both forms must encode to the same four bytes.
    if (sizeof(wchar_t) == 2)
        text = {wchar_t(0xD83D), wchar_t(0xDE00)};
    else
        text = {wchar_t(0x1F600)};
    EXPECT_EQ(to_utf8(text), "\xF0\x9F\x98\x80");
    EXPECT_EQ(to_utf8(L"\u00E9"), "\xC3\xA9");
}

TEST(Text, Utf16LittleEndianDecoding) {
    std::wstring out;
    // The eight bytes are four 16-bit units, low byte first, and the length is given explicitly
    // because the bytes contain NULs. The last two units must decode to the character whose UTF-8
    // form the previous test checks.
    append_utf16le_decoded(out, std::string("a\0\xE9\0=\xD8\0\xDE", 8));
    // ASSERT_GE rather than EQ, because the last character takes one or two code units depending
    // on the width of wchar_t.
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], L'a');
    EXPECT_EQ(out[1], L'\u00E9');
    EXPECT_EQ(to_utf8(out.substr(2)), "\xF0\x9F\x98\x80");
}

TEST(Text, TrimAndClasses) {
    // The control characters 0x1A and 0x7F are trimmed from the ends like whitespace, while the
    // inner space is kept. The literal is split so that "a" is not read as part of the \x1A
    // escape.
    EXPECT_EQ(trim_view(L" \t\x1A"
                        L"a b\r\n\x7F "),
              L"a b");
    EXPECT_EQ(trim_view(L" \t\r\n"), L"");
    EXPECT_TRUE(is_wide_space(L'\u3000'));
    EXPECT_TRUE(is_wide_space(L'\u00A0'));
    EXPECT_FALSE(is_wide_space(L'x'));
    EXPECT_TRUE(is_wide_control(L'\x1A'));
    EXPECT_FALSE(is_wide_control(L' '));
    EXPECT_TRUE(contains_wide_space(L"a\tb"));
    EXPECT_TRUE(equals_ignoring_ascii_case(L"Count", L"COUNT"));
    EXPECT_FALSE(equals_ignoring_ascii_case(L"count ", L"count"));
    // Only ASCII letters compare without case, so accented capitals still differ.
    EXPECT_FALSE(equals_ignoring_ascii_case(L"\u00E9", L"\u00C9"));
}
