// The splitter beside the system's CommandLineToArgvW (Wine's in our test runs): the same
// lines, the table and a few thousand generated ones, must give the same arguments.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <random>

#include "split_cases.h"
#include "tasks/command_line_splitter.h"

namespace {

std::vector<std::wstring> system_split(const std::wstring& line) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> arguments;
    if (argv == nullptr) return arguments;
    for (int i = 0; i < count; ++i)
        arguments.emplace_back(argv[i]);
    LocalFree(argv);
    return arguments;
}

} // namespace

TEST(CommandLineSplitterWin32, TableMatchesTheSystem) {
    for (const SplitCase& c : split_cases())
        EXPECT_EQ(system_split(c.line), c.arguments)
            << "line: " << testing::PrintToString(std::wstring(c.line));
}

TEST(CommandLineSplitterWin32, GeneratedLinesMatchTheSystem) {
    // Short lines over the characters that matter to the rules give every mix of runs of
    // blanks, tabs, backslashes and quotation marks; other control characters are added to
    // show which characters separate arguments.
    static const wchar_t alphabet[] = L"ab  \t\\\\\\\"\"\"\u00E9\r\n\v\f";
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 2);
    std::uniform_int_distribution<int> length(1, 16);
    int mismatches = 0;
    for (int round = 0; round < 5000 && mismatches < 10; ++round) {
        std::wstring line;
        for (int k = length(random); k > 0; --k)
            line.push_back(alphabet[pick(random)]);
        const auto expected = system_split(line);
        const auto actual = split_command_line(line);
        if (actual != expected) {
            ++mismatches;
            ADD_FAILURE() << "line: " << testing::PrintToString(line)
                          << "\n system: " << testing::PrintToString(expected)
                          << "\n splitter: " << testing::PrintToString(actual);
        }
    }
}
