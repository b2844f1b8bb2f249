// Commands from files and lines: encodings and marks, line ends, blank and bad lines, the
// open error, and the split of each line into the tokens of one command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "capture.h"
#include "queue_helpers.h"
#include "tasks/input_lines.h"

namespace {

// Each test starts and ends with default options and an empty queue, so the options a case sets do
// not reach the next test.
struct InputLinesTest : ::testing::Test {
    void SetUp() override { reset_task_list(); }
    void TearDown() override { reset_task_list(); }
};

// Builds the path of a fixture under tests/fixtures/input of the source tree named by
// CORVANE_SOURCE_DIR.
std::wstring fixture(const char* name) {
    std::wstring path =
        (std::filesystem::path(CORVANE_SOURCE_DIR) / "tests" / "fixtures" / "input" / name).wstring();
    // Under Wine the Linux file system is drive Z:.
    if (std::filesystem::path::preferred_separator == L'\\') path = L"Z:" + path;
    return path;
}

// Result of reading one file: read_command_file's return value, the commands it queued, and what
// it wrote to standard error.
struct FileRead {
    bool ok;
    std::vector<std::wstring> commands;
    std::string messages;
};

// Drains the queue right after the read, so each result holds only the commands from that file.
FileRead read_file(const std::wstring& path) {
    FileRead result{};
    result.messages = capture_stderr([&] { result.ok = read_command_file(path); });
    result.commands = drain_queue();
    return result;
}

using Commands = std::vector<std::wstring>;

} // namespace

// Each case sets input_utf16 before reading, and every file must read without messages. The first
// case shows that lines starting with # or ; are still commands.
TEST_F(InputLinesTest, EncodingsMarksAndLineEnds) {
    struct Case {
        const char* file;
        bool utf16_option;
        Commands commands;
    };
    const Case cases[] = {
        {"utf8_crlf.txt", false, {L"a b", L"c \"d e\"", L"#not a comment", L";neither", L"last"}},
        {"utf8_bom.txt", true, {L"caf\u00E9 x"}},
        {"utf16le_bom.txt", false, {L"p \u00E9", L"q \U0001F600"}},
        {"utf16le_plain.txt", true, {L"p 1", L"q 2"}},
        {"ctrl_z.txt", false, {L"a"}},
        {"odd_utf16.txt", false, {L"a", L"\uFFFD"}}, // the odd last byte is not lost unseen
        {"empty.txt", false, {}},
        {"blank_lines.txt", false, {}},
    };
    for (const Case& c : cases) {
        options.input_utf16 = c.utf16_option;
        const FileRead result = read_file(fixture(c.file));
        EXPECT_TRUE(result.ok) << c.file;
        EXPECT_EQ(result.commands, c.commands) << c.file;
        EXPECT_EQ(result.messages, "") << c.file;
    }
}

// Bytes that are not valid UTF-8 come back unchanged when the command is turned back into UTF-8,
// including a lone lead byte at the end of the line.
TEST_F(InputLinesTest, InvalidUtf8BytesReachTheCommandUnchanged) {
    const FileRead result = read_file(fixture("invalid_utf8.txt"));
    ASSERT_EQ(result.commands.size(), 1u);
    EXPECT_EQ(to_utf8(result.commands[0]), "p bad\xFF\xFEname.txt x\xC3");
}

// A UTF-16 big-endian file, a missing file and the fixture directory's own path each give one open
// error, naming the path, and queue nothing.
TEST_F(InputLinesTest, FilesThatCannotBeReadAreReportedOnce) {
    const std::wstring paths[] = {fixture("utf16be_bom.txt"), fixture("no_such_file.txt"), fixture("")};
    for (const std::wstring& path : paths) {
        const FileRead result = read_file(path);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.commands.empty());
        EXPECT_EQ(result.messages, "ERROR: Unbale to open file \"" + to_utf8(path) + "\" for reading!\n\n");
    }
}

// The line holding a NUL is skipped with a warning that shows the NUL as \0; the read still
// succeeds and the other lines are queued.
TEST_F(InputLinesTest, LineWithNulIsReportedAndTheOthersRun) {
    const FileRead result = read_file(fixture("nul_byte.txt"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.commands, Commands{L"d"});
    EXPECT_EQ(result.messages, "WARNING: Ignoring line \"a\\0b c\", which holds a NUL character!\n\n");
}

// A line of 32767 characters runs, with or without CR LF. 32768 characters followed by CR LF is
// rejected, so the CR does not count toward the limit. A rejected line is skipped whole, so its
// tail never runs as a command of its own.
TEST_F(InputLinesTest, LinesTooLongAreReportedQueuedAsRejectedAndSkippedWhole) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("corvane-long-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".txt");
    // The longest line that is accepted.
    const std::wstring longest(32767, L'a');
    const std::wstring name = path.wstring();
    struct Case {
        const char* name;
        std::string bytes;
        Commands commands; // L"!" stands for a rejected line
        std::string messages;
    };
    const std::string too_long =
        "ERROR: Line 2 of \"" + to_utf8(name) + "\" is longer than 32767 characters, not run!\n\n";
    const Case cases[] = {
        // 10 MiB, the tail of which would otherwise have run as a command of its own.
        {"far too long", "first\n" + std::string(10 * 1024 * 1024, 'a') + " tail\nshort\n",
         Commands{L"first", L"!", L"short"}, too_long},
        {"one character too long", "first\n" + std::string(32768, 'a') + "\r\nshort",
         Commands{L"first", L"!", L"short"}, too_long},
        {"too long at the end", "first\n" + std::string(40000, 'a'), Commands{L"first", L"!"}, too_long},
        {"longest, LF", std::string(32767, 'a') + "\nshort\n", Commands{longest, L"short"}, ""},
        {"longest, CR LF", std::string(32767, 'a') + "\r\nshort\n", Commands{longest, L"short"}, ""},
        {"longest, at the end", std::string(32767, 'a'), Commands{longest}, ""},
    };
    for (const Case& c : cases) {
        // The same file is rewritten for each case.
        std::ofstream(path, std::ios::binary) << c.bytes;
        FileRead result{};
        result.messages = capture_stderr([&] { result.ok = read_command_file(name); });
        Commands commands;
        while (task_count() > 0) {
            bool rejected = false;
            // The third argument reports whether the entry is a rejected line; the first two are
            // passed as nullptr.
            std::wstring command = take_task(nullptr, nullptr, &rejected);
            commands.push_back(rejected ? L"!" : command);
        }
        EXPECT_TRUE(result.ok) << c.name;
        EXPECT_EQ(commands, c.commands) << c.name;
        EXPECT_EQ(result.messages, c.messages) << c.name;
    }
    // The file is removed only after all cases have run.
    std::filesystem::remove(path);
}

// A line keeps ":" as plain text, because the separator traced for lines is <NULL>. With
// no_split_lines the whole line is wrapped as a single argument. A pattern then gets the raw line
// as {{0}} and leaves {{1}} as written. With splitting on, {{0}} and {{1}} are the separate
// unquoted tokens.
TEST_F(InputLinesTest, ProcessLineTracesAndSplitsOrKeepsTheLineWhole) {
    console_settings.trace = true;
    std::string messages = capture_stderr([] { process_line(L"p \"a b\" : c"); });
    EXPECT_EQ(drain_queue(), Commands{L"p \"a b\" : c"});
    // rfind at position 0 checks that the messages start with this text.
    EXPECT_EQ(messages.rfind("Read line: p \"a b\" : c\nSeparator: ``<NULL>\xC2\xB4\xC2\xB4\n", 0), 0u)
        << messages;

    options.no_split_lines = true;
    messages = capture_stderr([] { process_line(L"my file.txt"); });
    EXPECT_EQ(drain_queue(), Commands{L"\"my file.txt\""});

    options.pattern = L"[{{0}}] [{{1}}]";
    messages = capture_stderr([] { process_line(L"a \"b c\""); });
    EXPECT_EQ(drain_queue(), Commands{L"[a \"b c\"] [{{1}}]"});
    options.no_split_lines = false;
    messages = capture_stderr([] { process_line(L"a \"b c\""); });
    EXPECT_EQ(drain_queue(), Commands{L"[a] [b c]"});
}

TEST_F(InputLinesTest, NulRecordsAreOneWholeArgumentEach) {
    // Nothing is trimmed or split; CR, LF and Ctrl+Z are part of a record; empty records name
    // nothing; the last record needs no NUL.
    const auto path =
        std::filesystem::temp_directory_path() /
        ("corvane-records-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The bytes hold seven records, one of them empty.
    const char bytes[] = "a b\0\0 lead\r\n\x1a\0-x\0C:\\my dir\\\0say \"hi\"\0last";
    // Subtracting 1 from sizeof drops the literal's own terminating NUL but keeps the embedded
    // ones.
    std::ofstream(path, std::ios::binary) << std::string(bytes, sizeof bytes - 1);
    options.null_records = true;
    FileRead result = read_file(path.wstring());
    EXPECT_TRUE(result.ok);
    // Each record becomes one argument, wrapped when it holds blanks or quotation marks. A
    // trailing backslash before the closing mark is doubled, while "-x" and "last" stay bare.
    EXPECT_EQ(result.commands, (Commands{L"\"a b\"", L"\" lead\r\n\x1a\"", L"-x", L"\"C:\\my dir\\\\\"",
                                         L"\"say \\\"hi\\\"\"", L"last"}));
    // {{0}} is the record quoted as above; for both records checked, {{0:X}} comes out as an empty
    // quoted argument.
    options.pattern = L"p {{0}} {{0:X}}";
    result = read_file(path.wstring());
    std::filesystem::remove(path);
    // Six commands, because the empty record names nothing.
    ASSERT_EQ(result.commands.size(), 6u);
    EXPECT_EQ(result.commands[0], L"p \"a b\" \"\"");
    EXPECT_EQ(result.commands[5], L"p last \"\"");
    EXPECT_EQ(result.messages, "");
}
