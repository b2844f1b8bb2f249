// Pattern expansion: groups and placeholders, auto-wrap, discarded tokens, the path parts of a
// token and their split, and values that hold placeholders.
#include <gtest/gtest.h>

#include <filesystem>

#include "capture.h"
#include "queue_helpers.h"
#include "tasks/pattern_expansion.h"
#include "tasks/tokens.h"

namespace {

// expand_pattern appends to a shared task list that drain_queue reads, so the list is cleared
// before and after each test.
struct PatternTest : ::testing::Test {
    void SetUp() override { reset_task_list(); }
    void TearDown() override { reset_task_list(); }
};

struct Expansion {
    std::vector<std::wstring> commands;
    std::string messages;
};

// Sets pattern and auto_wrap in the global options, then expands one token list from index 0. A
// null separator passes no separator pointer at all, so ":" is then an ordinary token. The queued
// commands are drained into the result.
Expansion expand(const wchar_t* pattern, const std::vector<std::wstring>& tokens, bool auto_wrap = false,
                 const wchar_t* separator = L":") {
    options.pattern = pattern;
    options.auto_wrap = auto_wrap;
    // The separator is copied outside the lambda because its address goes into the TokenList and
    // must stay valid during the call.
    const std::wstring sep = separator ? separator : L"";
    Expansion result;
    result.messages = capture_stderr([&] {
        expand_pattern(TokenList{tokens, 0, separator ? &sep : nullptr});
    });
    result.commands = drain_queue();
    return result;
}

// The exact warning text for a token that is dropped because the pattern has no placeholder for
// its index.
std::string discard_warning(const char* token, unsigned index) {
    return std::string("WARNING: Discarding token \"") + token + "\", due to missing {{" +
           std::to_string(index) + "}} placeholder!\n\n";
}

} // namespace

TEST_F(PatternTest, GroupsAndPlaceholders) {
    struct Case {
        const wchar_t* pattern;
        std::vector<std::wstring> tokens;
        bool auto_wrap;
        std::vector<std::wstring> commands;
    };
    // Tokens between ":" separators form one group, and a group's n-th token fills {{n}}. "c"
    // alone leaves "{{1}}" unfilled. Leading, trailing and doubled separators make no extra
    // commands. Only {{digits}} without a leading zero, blanks or other suffixes is a placeholder.
    // Auto-wrap quotes a value holding a blank or a quotation mark, escapes the marks, doubles a
    // trailing backslash and gives "" for empty. A command that comes out empty is not queued.
    const Case cases[] = {
        {L"{{0}} {{1}}", {L"a", L"b", L":", L"c"}, false, {L"a b", L"c {{1}}"}},
        {L"x {{0}}", {L":", L"a", L":", L":", L"b", L":"}, false, {L"x a", L"x b"}},
        {L"{{0}}-{{0}}={{1}}", {L"a", L"b"}, false, {L"a-a=b"}},
        {L"{{1}} {{0}}", {L"a", L"b"}, false, {L"b a"}},
        {L"{{00}} {{ 0 }} {{0:Q}} {{0}}", {L"a"}, false, {L"{{00}} {{ 0 }} {{0:Q}} a"}},
        {L"{{0}}", {L"two words"}, false, {L"two words"}},
        {L"{{0}}", {L"two words"}, true, {L"\"two words\""}},
        {L"{{0}}", {L"plain"}, true, {L"plain"}},
        {L"{{0}}", {L"C:\\my dir\\"}, true, {L"\"C:\\my dir\\\\\""}},
        {L"{{0}}", {L"say \"hi\""}, true, {L"\"say \\\"hi\\\"\""}},
        {L"{{0}}", {L"C:\\dir\\"}, true, {L"C:\\dir\\"}}, // not wrapped: unchanged
        // A quotation mark is escaped even without a blank, so the value stays one argument.
        {L"gzip {{0}}", {L"a\"b.txt"}, true, {L"gzip \"a\\\"b.txt\""}},
        {L"gzip {{0}}", {L"a\"b.txt"}, false, {L"gzip a\"b.txt"}},
        {L"[{{0}}]", {L""}, false, {L"[]"}},
        {L"[{{0}}]", {L""}, true, {L"[\"\"]"}},
        {L"{{0}}", {L""}, false, {}}, // the command came out empty
        // A placeholder inside a value is filled when its own turn comes.
        {L"{{0}} {{1}}", {L"<{{1}}>", L"b"}, false, {L"<b> b"}},
        // A value that holds its own placeholder is put in once, not again and again.
        {L"{{0}} {{0}}", {L"{{0}}"}, false, {L"{{0}} {{0}}"}},
        {L"{{0}}", {L"a{{0}}b{{0}}"}, true, {L"a{{0}}b{{0}}"}},
    };
    for (const Case& c : cases) {
        const Expansion result = expand(c.pattern, c.tokens, c.auto_wrap);
        EXPECT_EQ(result.commands, c.commands) << testing::PrintToString(std::wstring(c.pattern));
        EXPECT_EQ(result.messages, "") << testing::PrintToString(std::wstring(c.pattern));
    }
}

namespace {

// The substitution rule in its plainest form: search from the beginning after every
// replacement, except after a value that holds the placeholder itself. False when it would not
// end within `limit` replacements.
bool substitute_by_rescanning(std::wstring& command, std::wstring_view placeholder, std::wstring_view value,
                              std::uint32_t& count, std::uint32_t limit = 1000) {
    // A value that contains the placeholder itself would be found again forever, so the search
    // then resumes after the inserted text instead of from the beginning.
    const bool holds_itself = value.find(placeholder) != std::wstring_view::npos;
    count = 0;
    for (std::size_t at = command.find(placeholder); at != std::wstring::npos;
         at = command.find(placeholder, holds_itself ? at + value.size() : 0)) {
        // The limit stops rescanning that would not end. The caller skips such inputs instead of
        // comparing them.
        if (++count > limit) return false;
        command.replace(at, placeholder.size(), value);
    }
    return true;
}

} // namespace

// The number and the slot stay in the queued command and are filled in at the launch; a plain
// command (no pattern) is never touched.
TEST_F(PatternTest, TaskNumberAndSlotAreFilledInAtTheLaunch) {
    // "{{%}}" and "{{#}}" pass through expansion untouched, even when they arrive as a token's
    // value.
    EXPECT_EQ(expand(L"gpu={{%}} job {{#}} {{0}}", {L"{{#}}"}).commands,
              (std::vector<std::wstring>{L"gpu={{%}} job {{#}} {{#}}"}));
    // A non-empty pattern is set because complete_task_command leaves commands alone when there is
    // none, as the last check shows.
    options.pattern = L"x";
    // 12 is the task number and 3 the slot. In "{{{#}}}" only the inner "{{#}}" is a placeholder,
    // so the outer braces stay. "{{ # }}" and "{{#}" are not placeholders.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"gpu={{%}} job {{#}}-{{#}}", L"gpu=3 job 12-12"},
        {L"{{{#}}}{{%}}}", L"{12}3}"},
        {L"{{ # }} {{#}", L"{{ # }} {{#}"},
    };
    for (const auto& [command, completed] : cases)
        EXPECT_EQ(complete_task_command(command, 12, 3), completed);
    options.pattern.clear();
    EXPECT_EQ(complete_task_command(L"echo {{#}}", 12, 3), L"echo {{#}}");
}

TEST_F(PatternTest, SubstitutionFindsWhatEachInsertionSpellsWithItsNeighbours) {
    // Auto-wrap is off so values go in exactly as given, without quotes.
    options.auto_wrap = false;
    struct Case {
        std::wstring command, value, expected;
        std::uint32_t count;
    };
    // First row: "{{{{0}}0}}" with an empty value becomes "{{0}}", which is found again and
    // emptied, so the count is 2. Last row: "{{0" plus "}}" spells "{{0}}{{0}}", and the next two
    // replacements give "{{0{{0", so the count is 3.
    const Case cases[] = {
        {L"{{{{0}}0}}", L"", L"", 2},           // the text around an empty value
        {L"{{{{0}}", L"0}}", L"0}}", 2},        // the value with what stands before it
        {L"{{0}}0}}", L"{{", L"{{", 2},         // the value with what follows it
        {L"a{{0}}b{{0}}c", L"x", L"axbxc", 2},  // nothing to find around the values
        {L"{{0}}}}{{0}}", L"{{0", L"{{0{{0", 3}, // found again, then the next occurrence
    };
    for (const Case& c : cases) {
        std::wstring command = c.command;
        EXPECT_EQ(substitute_placeholder(command, 0, 0, c.value), c.count) << testing::PrintToString(c.command);
        EXPECT_EQ(command, c.expected) << testing::PrintToString(c.command);
    }
    // Short commands and values made of the placeholder and its pieces give what searching
    // from the beginning after each replacement gives.
    const wchar_t* const pieces[] = {L"{{0}}", L"{{0", L"0}}", L"{", L"}", L"0", L"x", L"{{", L"}}"};
    // A fixed seed makes the 50000 random command and value pairs the same on every run. The upper
    // bits of the state pick the lengths and pieces.
    std::uint32_t state = 12345;
    auto random_text = [&](std::size_t most_pieces) {
        state = state * 1103515245u + 12345u;
        std::wstring text;
        // The number of pieces ranges from 0 to most_pieces, so empty texts occur too.
        for (std::size_t n = (state >> 16) % (most_pieces + 1); n > 0; --n) {
            state = state * 1103515245u + 12345u;
            text.append(pieces[(state >> 16) % std::size(pieces)]);
        }
        return text;
    };
    int compared = 0;
    for (int i = 0; i < 50000; ++i) {
        const std::wstring command = random_text(6), value = random_text(3);
        std::wstring expected = command;
        std::uint32_t expected_count = 0;
        // The reference works on a copy. Inputs whose rescanning would not end are skipped.
        if (!substitute_by_rescanning(expected, L"{{0}}", value, expected_count)) continue;
        std::wstring actual = command;
        ASSERT_EQ(substitute_placeholder(actual, 0, 0, value), expected_count)
            << testing::PrintToString(command) << " " << testing::PrintToString(value);
        ASSERT_EQ(actual, expected) << testing::PrintToString(command) << " " << testing::PrintToString(value);
        // Only cases with more than one replacement count, since those are where rescanning and a
        // single pass could differ.
        if (expected_count > 1) ++compared;
    }
    EXPECT_GT(compared, 1000); // the random texts hold the placeholder often enough to matter
}

TEST_F(PatternTest, TokensWithoutPlaceholderAreDiscardedAndStillCounted) {
    // Tokens "b" and "d" sit at indices 1 and 3, which the pattern lacks, so each is dropped with
    // a warning while "a" and "c" fill the command.
    Expansion result = expand(L"{{0}} {{2}}", {L"a", L"b", L"c", L"d"});
    EXPECT_EQ(result.commands, (std::vector<std::wstring>{L"a c"}));
    EXPECT_EQ(result.messages, discard_warning("b", 1) + discard_warning("d", 3));

    // {{1}} is not part of {{10}}.
    result = expand(L"{{10}} {{1}}", {L"0", L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"ten"});
    // "{{1}}" is matched only as a whole, not inside "{{10}}": "1" is used and "ten" fills index
    // 10. Indices 0 and 2 to 9 get warnings.
    EXPECT_EQ(result.commands, (std::vector<std::wstring>{L"ten 1"}));
    EXPECT_EQ(result.messages.find(discard_warning("1", 1)), std::string::npos);

    result = expand(L"fixed", {L"a", L":", L":", L"b"});
    // Each group drops its index-0 token but still queues the fixed text, giving one command per
    // group.
    EXPECT_EQ(result.commands, (std::vector<std::wstring>{L"fixed", L"fixed"}));
    EXPECT_EQ(result.messages, discard_warning("a", 0) + discard_warning("b", 0));

    // {{0:f}} is not a placeholder: the token is discarded and the text stays.
    result = expand(L"{{0:f}}", {L"a"});
    // Lower-case "f" is not a path suffix, so the text stays and token "a" has no placeholder.
    EXPECT_EQ(result.commands, (std::vector<std::wstring>{L"{{0:f}}"}));
    EXPECT_EQ(result.messages, discard_warning("a", 0));
}

TEST_F(PatternTest, LinesHaveNoSeparatorAndTracesFrameTheValues) {
    console_settings.trace = true;
    // Without a separator, ":" is an ordinary token and all tokens form one group: ":" fills {{0}}
    // and "x" at index 1 is dropped. The trace shows a missing separator as <NULL> and frames
    // values with `` and ´´.
    const Expansion result = expand(L"run {{0}}", {L":", L"x"}, false, nullptr);
    EXPECT_EQ(result.commands, (std::vector<std::wstring>{L"run :"}));
    EXPECT_EQ(result.messages, "Separator: ``<NULL>\xC2\xB4\xC2\xB4\n"
                               "Pattern: ``run {{0}}\xC2\xB4\xC2\xB4\n"
                               "Process token: :\n"
                               "Process token: x\n" +
                                   discard_warning("x", 1) + "Enqueue: ``run :\xC2\xB4\xC2\xB4\n");
}

TEST(PathSplit, BothPlatformsPathForms) {
    struct Case {
        const wchar_t* full;
        PathParts parts;
    };
    // The drive is an "X:" prefix or empty. The directory runs through the last separator, "/" or
    // "\\". The name runs to the last dot after that, and the extension starts at that dot. A UNC
    // prefix stays in the directory, ".profile" is all extension, and a dot in a directory is
    // ignored.
    const Case cases[] = {
        {L"C:\\work\\docs\\report.final.txt", {L"C:", L"\\work\\docs\\", L"report.final", L".txt"}},
        {L"\\\\server\\share\\a.txt", {L"", L"\\\\server\\share\\", L"a", L".txt"}},
        {L"C:\\work\\.profile", {L"C:", L"\\work\\", L"", L".profile"}},
        {L"C:\\work", {L"C:", L"\\", L"work", L""}},
        {L"C:\\", {L"C:", L"\\", L"", L""}},
        {L"C:/mixed\\seps/x", {L"C:", L"/mixed\\seps/", L"x", L""}},
        {L"/home/u/a.tar.gz", {L"", L"/home/u/", L"a.tar", L".gz"}},
        {L"/home/u.d/file", {L"", L"/home/u.d/", L"file", L""}},
        {L"/home/u/dir/", {L"", L"/home/u/dir/", L"", L""}},
        {L"/", {L"", L"/", L"", L""}},
    };
    for (const Case& c : cases) {
        PathParts parts;
        ASSERT_TRUE(split_full_path(c.full, parts)) << testing::PrintToString(std::wstring(c.full));
        EXPECT_EQ(parts.drive, c.parts.drive);
        EXPECT_EQ(parts.directory, c.parts.directory);
        EXPECT_EQ(parts.name, c.parts.name);
        EXPECT_EQ(parts.extension, c.parts.extension);
    }
}

TEST(PathSplit, PartsUpTo8191CharactersOnly) {
    const std::wstring fits(8191, L'a'), too_long(8192, L'a');
    PathParts parts;
    // The directory is a slash, 8189 characters and a slash, which makes 8191. The name has 8191
    // characters. The extension is a dot plus 8190 characters, also 8191. One more character in
    // any part makes the split fail.
    EXPECT_TRUE(split_full_path(L"/" + fits.substr(2) + L"/" + fits + L"." + fits.substr(1), parts));
    EXPECT_EQ(parts.directory.size(), 8191u);
    EXPECT_EQ(parts.name.size(), 8191u);
    EXPECT_EQ(parts.extension.size(), 8191u);
    EXPECT_FALSE(split_full_path(L"/" + too_long + L"/x.y", parts));
    EXPECT_FALSE(split_full_path(L"/d/" + too_long + L".y", parts));
    EXPECT_FALSE(split_full_path(L"/d/x." + too_long, parts));
}

namespace {

// Runs in a fresh directory of its own, so that full paths are known.
struct PathPatternTest : PatternTest {
    std::filesystem::path previous, directory;
    void SetUp() override {
        PatternTest::SetUp();
        // The current directory is saved here and restored in TearDown, since the working
        // directory is shared by the whole process.
        previous = std::filesystem::current_path();
        directory = std::filesystem::temp_directory_path() /
                    ("corvane-pattern-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::create_directories(directory);
        std::filesystem::current_path(directory);
        // The current directory is read back, so the expected values use the path as the system
        // reports it, which is the path expansion prepends.
        directory = std::filesystem::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(previous);
        // The directory is removed only after leaving it, since it was the working directory.
        std::filesystem::remove_all(directory);
        PatternTest::TearDown();
    }
};

// Expected paths are built with the native separator, so the same test holds on both platforms.
constexpr wchar_t SEP = std::filesystem::path::preferred_separator;

} // namespace

TEST_F(PathPatternTest, PathPlaceholdersOfATokenAndOfAnEmptyToken) {
    const std::wstring cwd = directory.wstring();
    const std::wstring parent = directory.parent_path().wstring();
    const std::wstring base = directory.filename().wstring();
    // The drive is taken only when the second character is ':', so it is empty on POSIX paths.
    const std::wstring drive = cwd.size() >= 2 && cwd[1] == L':' ? cwd.substr(0, 2) : L"";
    const std::wstring token = std::wstring(L"docs") + SEP + L"report.final.txt";
    // :F is the current directory, a separator and the token. :D is the drive and :P the rest of
    // the directory with a trailing separator. :N is "report.final" and :X is ".txt".
    Expansion result = expand(L"{{0}}|{{0:F}}|{{0:D}}|{{0:P}}|{{0:N}}|{{0:X}}", {token});
    ASSERT_EQ(result.commands.size(), 1u);
    EXPECT_EQ(result.commands[0], token + L"|" + cwd + SEP + token + L"|" + drive + L"|" +
                                      cwd.substr(drive.size()) + SEP + L"docs" + SEP + L"|report.final|.txt");

    result = expand(L"{{0}}|{{0:F}}|{{0:D}}|{{0:P}}|{{0:N}}|{{0:X}}", {L""});
    ASSERT_EQ(result.commands.size(), 1u);
    std::wstring parent_dir = parent.substr(drive.size());
    // For an empty token :F is the current directory itself, so :P is its parent with one trailing
    // separator (a root such as "/" already has it) and :N is the directory's own name.
    if (parent_dir.empty() || parent_dir.back() != SEP) parent_dir.push_back(SEP);
    EXPECT_EQ(result.commands[0], L"|" + cwd + L"|" + drive + L"|" + parent_dir + L"|" + base + L"|");
    EXPECT_EQ(result.messages, "");
}

TEST_F(PathPatternTest, UnsplittableAndImpossiblePathsClearTheirPlaceholders) {
    const std::wstring cwd = directory.wstring();
    const std::wstring long_name(8192, L'n');
    Expansion result = expand(L"{{0:F}}|{{0:P}}|{{0:N}}|{{0:X}}", {long_name});
    // A name of 8192 characters cannot be split, so :P, :N and :X come out empty while :F still
    // holds the full path.
    EXPECT_EQ(result.commands, (std::vector<std::wstring>{cwd + SEP + long_name + L"|||"}));

    // A 40000-character token leaves both :F and :N empty. With auto-wrap each becomes "", and no
    // warning is printed.
    result = expand(L"[{{0:F}}][{{0:N}}]", {std::wstring(40000, L'a')}, true);
    EXPECT_EQ(result.commands, (std::vector<std::wstring>{L"[\"\"][\"\"]"}));
    EXPECT_EQ(result.messages, "");
}

TEST_F(PathPatternTest, AutoWrapQuotesPathPartsWithBlanks) {
    const std::wstring cwd = directory.wstring();
    const std::wstring drive = cwd.size() >= 2 && cwd[1] == L':' ? cwd.substr(0, 2) : L"";
    // :P ends in a separator. On Windows that trailing backslash is doubled before the closing
    // quotation mark. :X is empty and wraps to "".
    const Expansion result = expand(L"{{0:P}} {{0:X}}", {std::wstring(L"my dir") + SEP + L"file"}, true);
    // A trailing backslash (Windows) is doubled, so that it does not escape the closing mark.
    const std::wstring end = SEP == L'\\' ? std::wstring(L"\\\\") : std::wstring(1, SEP);
    EXPECT_EQ(result.commands, (std::vector<std::wstring>{L"\"" + cwd.substr(drive.size()) + SEP + L"my dir" +
                                                          end + L"\" \"\""}));
}
