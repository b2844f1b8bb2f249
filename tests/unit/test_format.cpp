// The message formatter: every directive, on both platforms the same text.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "output/format.h"

// %s takes a wide string, either a std::wstring or a literal. %S takes a narrow string, read as
// UTF-8 as the accented case shows. %u is unsigned decimal, %X is uppercase hex without padding,
// and %% is a single percent sign.
TEST(Format, Directives) {
    EXPECT_EQ(format_text(L"plain"), L"plain");
    EXPECT_EQ(format_text(L"100%%"), L"100%");
    EXPECT_EQ(format_text(L"[%s]", std::wstring(L"w\u00E9")), L"[w\u00E9]");
    EXPECT_EQ(format_text(L"[%s]", L"<NULL>"), L"[<NULL>]");
    EXPECT_EQ(format_text(L"[%S]", "Jun  8 2016"), L"[Jun  8 2016]");
    EXPECT_EQ(format_text(L"[%S]", "caf\xC3\xA9"), L"[caf\u00E9]");
    EXPECT_EQ(format_text(L"%u", 0u), L"0");
    EXPECT_EQ(format_text(L"%u", 4294967295u), L"4294967295");
    EXPECT_EQ(format_text(L"0x%X", 0xC0000005u), L"0xC0000005");
    EXPECT_EQ(format_text(L"0x%X", 0x29Au), L"0x29A");
    EXPECT_EQ(format_text(L"%u.%u.%u [%S]", 2u, 0u, 17u, "x"), L"2.0.17 [x]");
}

// Each value is formatted at one and at two decimals. For example, 0.005 rounds up to 0.01 at two
// places but gives 0.0 at one, and -1.5 keeps its sign.
TEST(Format, FixedPointRounding) {
    struct Case {
        double value;
        const wchar_t* one;
        const wchar_t* two;
    };
    const Case cases[] = {
        {0.0, L"0.0", L"0.00"},
        {1.234, L"1.2", L"1.23"},
        {66.66666, L"66.7", L"66.67"},
        {100.0, L"100.0", L"100.00"},
        {-1.5, L"-1.5", L"-1.50"},
        {0.005, L"0.0", L"0.01"},
        {2147483.647, L"2147483.6", L"2147483.65"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_text(L"%.1f", c.value), c.one) << c.value;
        EXPECT_EQ(format_text(L"%.2f", c.value), c.two) << c.value;
    }
}

// The maximum double has 309 integer digits, so with the sign, point and two decimals it fits the
// 400-byte buffer. The result must match snprintf digit for digit.
TEST(Format, WidestDoublesInFull) {
    for (double value : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1e100}) {
        char expected[400];
        const int n = std::snprintf(expected, sizeof expected, "%.2f", value);
        EXPECT_EQ(format_text(L"%.2f", value), std::wstring(expected, expected + n)) << value;
    }
}

// A directive ends at its conversion letter, so %.1f directly followed by %% gives "50.0%".
TEST(Format, PercentDirectiveNextToText) {
    EXPECT_EQ(format_text(L"[%.1f%%] Corvane - %u task%s running", 50.0, 2u, L"s"),
              L"[50.0%] Corvane - 2 tasks running");
}
