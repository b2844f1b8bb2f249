// The full path of a token on Linux: absolute and folded without looking at the file system.
#include <gtest/gtest.h>

#include <unistd.h>

#include "base/text.h"
#include "tasks/pattern_expansion.h"

TEST(FullPathPosix, FoldsLexically) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"/a/./b/../c.d/", L"/a/c.d/"},
        {L"//x///y", L"/x/y"},
        {L"/..", L"/"},
        {L"/a/..", L"/"},
        {L"/a/b/..", L"/a"},
        {L"/a/.", L"/a"},
        {L"/../../x", L"/x"},
        {L"/", L"/"},
        {L"/no/such/dir/../f", L"/no/such/f"}, // no file-system access: nothing needs to exist
    };
    for (const auto& [token, full] : cases)
        EXPECT_EQ(full_path_of(token), full) << testing::PrintToString(std::wstring(token));
}

TEST(FullPathPosix, RelativeToTheCurrentDirectoryKeepingInvalidBytes) {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    const std::wstring cwd = from_utf8(buffer);
    EXPECT_EQ(full_path_of(L""), cwd);
    EXPECT_EQ(full_path_of(L"."), cwd);
    EXPECT_EQ(full_path_of(L"sub/../x"), cwd + L"/x");
    const std::wstring odd = std::wstring(L"bad") + wchar_t(0xDCFF) + L".txt";
    EXPECT_EQ(to_utf8(full_path_of(odd)), std::string(buffer) + "/bad\xFF.txt");
}
