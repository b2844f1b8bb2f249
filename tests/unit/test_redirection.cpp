// Redirection files: the name format, the free-name search, the header bytes, and the warning
// when the file cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/native_file.h"
#include "capture.h"
#include "exec/redirection.h"
#include "temp_dir.h"

namespace {

// tm_year counts from 1900 and tm_mon from 0, so this is 2016-06-08 09:05:03, which shows up in
// names as "20160608-090503".
std::tm june_8_2016() {
    std::tm t{};
    t.tm_year = 116;
    t.tm_mon = 5;
    t.tm_mday = 8;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    return t;
}

// The expected paths use the platform's own separator, so the same table holds on each system.
std::wstring sep() {
    return std::wstring(1, DIRECTORY_SEPARATOR);
}

// Names begin with the time and then the counter, so sorting puts the earlier-created file first.
std::vector<std::string> file_names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(RedirectionName, DirectoryTimeAndCounter) {
    struct Case {
        std::wstring out_path;
        std::uint32_t counter;
        std::wstring expected;
    };
    // The counter is written as five lowercase hex digits: 0x1A gives "0001a" and
    // MAX_REDIRECTION_COUNTER gives "fffff"; a trailing separator in out_path is not trimmed.
    const Case cases[] = {
        {L"out", 0, L"out" + sep() + L"20160608-090503-00000.log"},
        {L"out" + sep(), 0x1A,
         L"out" + sep() + sep() + L"20160608-090503-0001a.log"}, // separator added again
        {L"C:\\a b", MAX_REDIRECTION_COUNTER, L"C:\\a b" + sep() + L"20160608-090503-fffff.log"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redirection_file_name(c.out_path, june_8_2016(), c.counter), c.expected);
}

TEST(RedirectionHeader, MarkCommandLineInUtf8AndTwoLineBreaks) {
    struct Case {
        std::wstring command_line;
        std::string expected;
    };
    // Each header is the UTF-8 byte order mark, the command line in UTF-8, and two CRLFs; é
    // (U+00E9) becomes C3 A9, and an empty line leaves only the mark and the breaks.
    const Case cases[] = {
        {L"a.exe x", "\xEF\xBB\xBF"
                     "a.exe x\r\n\r\n"},
        {L"", "\xEF\xBB\xBF\r\n\r\n"},
        {L"caf\u00E9", "\xEF\xBB\xBF"
                       "caf\xC3\xA9\r\n\r\n"},
        // Beyond the Basic Multilingual Plane: one 4-byte sequence, not two 3-byte halves.
        {L"\U0001F600", "\xEF\xBB\xBF\xF0\x9F\x98\x80\r\n\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(redirection_header(c.command_line), c.expected);
}

// The search starts at counter 0 and passes over any entry that exists, file or directory alike: 0
// is a file and 1 a directory, so 2 comes back.
TEST(RedirectionName, SearchSkipsEveryNameThatExists) {
    TempDir dir;
    const std::wstring out = dir.path.wstring();
    EXPECT_EQ(find_free_file_name(out, june_8_2016()), redirection_file_name(out, june_8_2016(), 0));
    write_bytes(redirection_file_name(out, june_8_2016(), 0), "taken");
    std::filesystem::create_directory(redirection_file_name(out, june_8_2016(), 1));
    EXPECT_EQ(find_free_file_name(out, june_8_2016()), redirection_file_name(out, june_8_2016(), 2));
    // A directory that does not exist ends the search at once; creating the file then fails.
    const std::wstring missing = dir.file("gone");
    EXPECT_EQ(find_free_file_name(missing, june_8_2016()), redirection_file_name(missing, june_8_2016(), 0));
}

TEST(RedirectionFile, ConsecutiveFilesGetTheNextCounterAndTheirHeaders) {
    TempDir dir;
    const NativeFile first = create_redirection_file(dir.path.wstring(), L"first \u00E9");
    const NativeFile second = create_redirection_file(dir.path.wstring(), L"second");
    ASSERT_NE(first, NO_NATIVE_FILE);
    ASSERT_NE(second, NO_NATIVE_FILE);
    close_native_file(first);
    close_native_file(second);
    const std::vector<std::string> names = file_names(dir.path);
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        // 25 characters: 8 for the date, a dash, 6 for the time, a dash, 5 counter digits and
        // ".log", with the dashes at 8 and 15.
        ASSERT_EQ(name.size(), 25u) << name;
        EXPECT_EQ(name.substr(8, 1) + name.substr(15, 1) + name.substr(21), "--.log") << name;
    }
    // Within one second the counter goes on; in the next second it starts again at 00000.
    if (names[0].substr(0, 15) == names[1].substr(0, 15)) {
        EXPECT_EQ(names[0].substr(16, 5), "00000");
        EXPECT_EQ(names[1].substr(16, 5), "00001");
    } else {
        EXPECT_EQ(names[0].substr(16, 5) + names[1].substr(16, 5), "0000000000");
    }
    // The first file's header carries its own command line, with é as C3 A9, and the second
    // carries only "second".
    EXPECT_EQ(read_bytes(dir.path / names[0]), "\xEF\xBB\xBF"
                                               "first \xC3\xA9\r\n\r\n");
    EXPECT_EQ(read_bytes(dir.path / names[1]), "\xEF\xBB\xBF"
                                               "second\r\n\r\n");
}

// Creating a file in a directory that does not exist prints a single warning with a blank line
// after it and gives back NO_NATIVE_FILE.
TEST(RedirectionFile, FailureWarnsAndAnswersNoFile) {
    TempDir dir;
    const std::wstring missing = dir.file("vanished");
    NativeFile file{};
    const std::string printed = capture_stderr([&] { file = create_redirection_file(missing, L"x"); });
    EXPECT_EQ(file, NO_NATIVE_FILE);
    EXPECT_EQ(printed, "Warning: Failed to open redirection file!\n\n");
}
