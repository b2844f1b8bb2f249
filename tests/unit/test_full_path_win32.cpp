// The full path of a token on Windows: GetFullPathNameW's forms.
#include <gtest/gtest.h>

#include "tasks/pattern_expansion.h"

TEST(FullPathWin32, SystemForms) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"C:\\a\\.\\b\\..\\c.d", L"C:\\a\\c.d"},
        {L"C:/a/b", L"C:\\a\\b"},
        {L"C:\\a\\", L"C:\\a\\"},
        {L"\\\\server\\share\\a.txt", L"\\\\server\\share\\a.txt"},
    };
    for (const auto& [token, full] : cases)
        EXPECT_EQ(full_path_of(token), full) << testing::PrintToString(std::wstring(token));
}
