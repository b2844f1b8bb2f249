// The command-line splitter against the table of CommandLineToArgvW's answers.
#include <gtest/gtest.h>

#include "split_cases.h"
#include "tasks/command_line_splitter.h"

// Runs every case of the shared table; the Win32 test checks the same table against
// CommandLineToArgvW.
TEST(CommandLineSplitter, FollowsTheWindowsRules) {
    for (const SplitCase& c : split_cases())
        EXPECT_EQ(split_command_line(c.line), c.arguments)
            << "line: " << testing::PrintToString(std::wstring(c.line));
}

// An empty line gives no arguments at all, not one empty program name.
TEST(CommandLineSplitter, EmptyLineHasNoArguments) {
    EXPECT_TRUE(split_command_line(L"").empty());
}

// A lone low surrogate and an embedded NUL stay inside the argument; the NUL neither splits the
// line nor ends it.
TEST(CommandLineSplitter, EscapedBytesAndNulArePlainCharacters) {
    const std::wstring line = std::wstring(L"p a\xDCFF") + L'\0' + L"b c";
    const std::vector<std::wstring> expected = {L"p", std::wstring(L"a\xDCFF") + L'\0' + L"b", L"c"};
    EXPECT_EQ(split_command_line(line), expected);
}
