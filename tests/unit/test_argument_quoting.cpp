// Argument quoting: wrapped values split back into the same one argument by the Windows rules;
// /bin/sh words; the characters cmd.exe acts on.
#include <gtest/gtest.h>

#include "tasks/argument_quoting.h"
#include "tasks/command_line_splitter.h"

namespace {

// Gives only what append_wrapped adds, by starting from an empty string.
std::wstring wrapped(std::wstring_view value) {
    std::wstring out;
    append_wrapped(out, value);
    return out;
}

// Gives only what append_exact_argument adds, by starting from an empty string.
std::wstring exact(std::wstring_view value) {
    std::wstring out;
    append_exact_argument(out, value);
    return out;
}

} // namespace

// Wrapping always adds the outer quotation marks, and each inner quotation mark gets a backslash.
// Backslashes are doubled only when a quotation mark follows them, the closing one included. For
// example, a followed by two backslashes comes out with four backslashes before the closing mark.
TEST(ArgumentQuoting, WrappedByTheWindowsRules) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"two words", L"\"two words\""}, // as before: no '"', no trailing '\'
        {L"", L"\"\""},
        {L"C:\\my dir\\sub", L"\"C:\\my dir\\sub\""}, // inner backslashes stay single
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"a\\\\", L"\"a\\\\\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"\"", L"\"\\\"\""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(wrapped(value), expected) << testing::PrintToString(value);
}

// Both the exact and the wrapped form, placed after a program name, must split back into exactly
// two arguments: the name and the unchanged value.
TEST(ArgumentQuoting, EveryValueSplitsBackIntoItself) {
    const std::wstring values[] = {
        L"plain",
        L"",
        L"two words",
        L"C:\\my dir\\",
        L"\\",
        L"\\\\",
        L"\"",
        L"\"\"",
        L"a\"b",
        L"a\\\"b",
        L"a\\\\\"b c",
        L" lead and trail ",
        L"tab\there",
        L"new\nline",
        L"-x",
        L"it's $HOME ;& \\n",
        L"\\\\server\\share\\",
        L"{{0}}",
    };
    for (const std::wstring& value : values) {
        std::wstring line = L"prog ";
        append_exact_argument(line, value);
        EXPECT_EQ(split_command_line(line), (std::vector<std::wstring>{L"prog", value}))
            << testing::PrintToString(line);
        line = L"prog ";
        append_wrapped(line, value);
        EXPECT_EQ(split_command_line(line), (std::vector<std::wstring>{L"prog", value}))
            << testing::PrintToString(line);
    }
    EXPECT_EQ(exact(L"C:\\dir\\"), L"C:\\dir\\"); // nothing to protect: left as it is
    // A quotation mark forces the exact form to wrap the value and escape the inner mark.
    EXPECT_EQ(exact(L"a\"b"), L"\"a\\\"b\"");
}

// Single quotes wrap the sh word. Each embedded single quote becomes '\'' (close, escaped quote,
// reopen), and nothing else is escaped. first_cmd_special returns the first cmd.exe character
// found, or 0; semicolons, commas, equals signs and parentheses count as plain.
TEST(ArgumentQuoting, ShellWordsAndCmdCharacters) {
    std::wstring out;
    append_sh_quoted(out, L"it's a $x;&\\ \"y\"");
    EXPECT_EQ(out, L"'it'\\''s a $x;&\\ \"y\"'");
    const std::pair<const wchar_t*, wchar_t> cases[] = {
        {L"plain name (1).txt", 0}, {L"a;b,c=d", 0}, {L"a&b", L'&'},    {L"100%", L'%'},
        {L"x|y>z", L'|'},           {L"q\"", L'"'},  {L"caret^", L'^'}, {L"bang!", L'!'},
        {L"line\nbreak", L'\n'},    {L"<in", L'<'},
    };
    for (const auto& [value, special] : cases)
        EXPECT_EQ(first_cmd_special(value), special) << testing::PrintToString(std::wstring(value));
}
