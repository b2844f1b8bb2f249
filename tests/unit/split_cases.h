// Command lines with the arguments CommandLineToArgvW makes of them: the table behind the
// splitter's own test and its comparison with the system's function.
#pragma once

#include <string>
#include <vector>

struct SplitCase {
    const wchar_t* line;
    std::vector<std::wstring> arguments;
};

inline const std::vector<SplitCase>& split_cases() {
    static const std::vector<SplitCase> cases = {
        {L"a b c", {L"a", L"b", L"c"}},
        {L"p a\t\tb", {L"p", L"a", L"b"}},
        {L"prog\targ", {L"prog", L"arg"}},
        {L"  a", {L"", L"a"}}, // a leading blank leaves the program name empty
        {L"p a  ", {L"p", L"a"}},
        // The program name: quoting only, backslashes are plain characters.
        {L"\"C:\\Program Files\\x.exe\" arg", {L"C:\\Program Files\\x.exe", L"arg"}},
        {L"\"C:\\dir\\\" next", {L"C:\\dir\\", L"next"}},
        {L"prog\\\"x y", {L"prog\\\"x", L"y"}},
        {L"\"a\"b c", {L"a", L"b", L"c"}},
        {L"\"unterminated program", {L"unterminated program"}},
        {L"\"\"", {L""}},
        {L"\"\" a", {L"", L"a"}},
        // Backslashes before a quotation mark: 2n give n and a delimiter, 2n+1 give n and a mark.
        {L"p a\\\\\\\\\"b c\"", {L"p", L"a\\\\b c"}},
        {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
        {L"p a\\\"b", {L"p", L"a\"b"}},
        {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},
        {L"p a\\\\b", {L"p", L"a\\\\b"}},
        {L"p a\\", {L"p", L"a\\"}},
        {L"p a\\\\\\\\", {L"p", L"a\\\\\\\\"}},
        {L"p \\\\server\\share", {L"p", L"\\\\server\\share"}},
        {L"p a \\\"", {L"p", L"a", L"\""}},
        // Quotation marks inside and between arguments.
        {L"p a\"b c\"d", {L"p", L"ab cd"}},
        {L"p \"a b", {L"p", L"a b"}},
        {L"p \"\"", {L"p", L""}},
        {L"p \"\" \"\"", {L"p", L"", L""}},
        {L"p \"a\"\"b\" c", {L"p", L"a\"b c"}},
        {L"p \"\"\"", {L"p", L"\""}},
        {L"p \"\"\"\"", {L"p", L"\""}},
        {L"p \"\"\"\"\"\"", {L"p", L"\"\""}},
        {L"p \"\"\"a b\"\"\" c", {L"p", L"\"a", L"b\"", L"c"}},
        {L"p caf\u00E9 \u4E2D", {L"p", L"caf\u00E9", L"\u4E2D"}},
    };
    return cases;
}
