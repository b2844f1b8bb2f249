// The task queue (order, exact round trip of any text, filtering) and command assembly
// (separators, quoting, traces).
#include <gtest/gtest.h>

#include "capture.h"
#include "queue_helpers.h"
#include "tasks/tokens.h"

namespace {

struct TaskListTest : ::testing::Test {
    void SetUp() override { reset_task_list(); }
    void TearDown() override { reset_task_list(); }
};

// Wraps the tokens, the start index and an optional separator in a TokenList. The separator
// pointer is null when separator is null. The helper then runs assemble_commands, which fills the
// queue, and returns everything drained from it. sep is a local, so the pointer passed stays valid
// for the whole call.
std::vector<std::wstring> assemble(const std::vector<std::wstring>& tokens, const wchar_t* separator,
                                   std::size_t first = 0) {
    const std::wstring sep = separator ? separator : L"";
    assemble_commands(TokenList{tokens, first, separator ? &sep : nullptr});
    return drain_queue();
}

} // namespace

// Each command is queued and then drained. Comparing the result with the original vector checks
// that every text, embedded NUL included, comes back exactly.
TEST_F(TaskListTest, QueueHandsOutEveryCommandUnchangedInOrder) {
    // Characters of every width the packed store distinguishes, escaped bytes and lone
    // surrogates included, and commands larger than one storage block.
    std::vector<std::wstring> commands = {
        L"convert img_000123.png img_000123.jpg",
        L"caf\u00E9 \u20AC \u4E2D",
        std::wstring(L"bad byte ") + wchar_t(0xDCFF) + L" lone " + wchar_t(0xD800) + wchar_t(0xDFFF),
        std::wstring(L"nul ") + L'\0' + L" inside",
        std::wstring(300000, L'x') + L"\u00E9",
        std::wstring(2000000, L'\u4E2D'),
        L"a",
    };
    // Values above 0xFFFF fit in one wchar_t only when it is 32 bits wide. The second line even
    // holds values past U+10FFFF and wchar_t(-1), which must still come back unchanged.
    if (sizeof(wchar_t) == 4) {
        commands.push_back(std::wstring(L"astral ") + wchar_t(0x1F600) + wchar_t(0x10FFFF));
        commands.push_back(std::wstring(L"beyond ") + wchar_t(0x110000) + wchar_t(0x7FFFFFFF) + wchar_t(-1));
    }
    for (int round = 0; round < 2; ++round) { // the second round reuses a drained queue
        // The command is copied on each pass because enqueue_task is expected to leave its
        // argument empty, as the next line checks.
        for (std::wstring command : commands) {
            enqueue_task(command);
            EXPECT_TRUE(command.empty());
        }
        EXPECT_EQ(task_count(), commands.size());
        EXPECT_EQ(drain_queue(), commands);
    }
}

// 200000 commands are queued, and one is taken after every third enqueue, so reads and writes
// interleave. The taken commands plus those drained at the end must read "task 0" through "task
// 199999" in order.
TEST_F(TaskListTest, ManySmallCommandsAcrossBlocksInterleavedWithTakes) {
    std::vector<std::wstring> taken;
    std::size_t next = 0;
    for (int i = 0; i < 200000; ++i) {
        std::wstring command = L"task " + std::to_wstring(i);
        enqueue_task(command);
        // At i = 0 this takes "task 0" at once. After that, two of every three commands stay
        // queued, so a take never finds the queue empty.
        if (i % 3 == 0) taken.push_back(take_task());
    }
    for (std::wstring& command : drain_queue())
        taken.push_back(std::move(command));
    ASSERT_EQ(taken.size(), 200000u);
    for (const std::wstring& command : taken)
        EXPECT_EQ(command, L"task " + std::to_wstring(next++));
}

// Separator tokens split commands, and empty commands from leading, doubled or trailing separators
// are dropped. A token must match the separator whole and with the same case: "a:b" and "sep" stay
// as they are. Tokens with whitespace, and empty tokens, are wrapped in quotation marks. Other
// tokens pass unchanged, even with backslashes or quotation marks. With an empty separator, empty
// tokens split the commands.
TEST_F(TaskListTest, AssemblyTable) {
    struct Case {
        std::vector<std::wstring> tokens;
        const wchar_t* separator;
        std::vector<std::wstring> commands;
    };
    const Case cases[] = {
        {{L"a", L"b", L":", L"c"}, L":", {L"a b", L"c"}},
        {{L":", L"a", L":", L":", L"b", L":"}, L":", {L"a", L"b"}},
        {{L"x", L"two words"}, L":", {L"x \"two words\""}},
        {{L"x", L""}, L":", {L"x \"\""}},
        {{L"a:b"}, L":", {L"a:b"}},
        {{L"a", L":", L"b"}, nullptr, {L"a : b"}}, // no separator: one command
        {{L"a", L"", L"b", L"", L""}, L"", {L"a", L"b"}},
        {{L"a", L"SEP", L"b", L"sep"}, L"SEP", {L"a", L"b sep"}},
        // A wrapped token's quotation marks and trailing backslashes are escaped.
        {{L"say", L"he said \"hi\""}, L":", {L"say \"he said \\\"hi\\\"\""}},
        {{L"p", L"C:\\my dir\\"}, L":", {L"p \"C:\\my dir\\\\\""}},
        {{L"p", L"  "}, L":", {L"p \"  \""}},
        {{L"p", L"a\tb"}, L":", {L"p \"a\tb\""}},
        {{L"p", L"a\u3000b"}, L":", {L"p \"a\u3000b\""}},
        {{L"p", L"C:\\dir\\", L"a\\\"b"}, L":", {L"p C:\\dir\\ a\\\"b"}},
        {{L":", L":"}, L":", {}},
    };
    // Printing the token count identifies which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(assemble(c.tokens, c.separator), c.commands) << c.tokens.size();
    // A start index of 1 skips the first token entirely.
    EXPECT_EQ(assemble({L"skipped", L"a", L"b"}, L":", 1), (std::vector<std::wstring>{L"a b"}));
}

// With tracing on, the separator is traced first, then each token as it is processed. The Enqueue
// line for a command comes when the next separator token completes it, or at the end of the
// tokens, and it shows the command already quoted.
TEST_F(TaskListTest, AssemblyTracesSeparatorTokensAndEnqueues) {
    console_settings.trace = true;
    const std::wstring colon = L":";
    const std::vector<std::wstring> tokens = {L"a", L":", L"b c"};
    const std::string out = capture_stderr([&] { assemble_commands(TokenList{tokens, 0, &colon}); });
    EXPECT_EQ(out, "Separator: ``:\xC2\xB4\xC2\xB4\n"
                   "Process token: a\n"
                   "Process token: :\n"
                   "Enqueue: ``a\xC2\xB4\xC2\xB4\n"
                   "Process token: b c\n"
                   "Enqueue: ``\"b c\"\xC2\xB4\xC2\xB4\n");
    // An empty range (start equal to size) with no separator still traces the separator, as
    // "<NULL>", but queues nothing. That leaves exactly the two commands from the first call.
    const std::string empty_range = capture_stderr([&] {
        assemble_commands(TokenList{tokens, tokens.size(), nullptr});
    });
    EXPECT_EQ(empty_range, "Separator: ``<NULL>\xC2\xB4\xC2\xB4\n");
    EXPECT_EQ(task_count(), 2u);
}

// Each command carries 1000 two-byte characters. The predicate drops every third command by
// counting its own calls, so the test relies on keep_tasks_if asking once per command in queue
// order.
TEST_F(TaskListTest, KeepingSomeCommandsKeepsTheirOrderAcrossBlocks) {
    // Several storage blocks' worth, so that taken blocks are released while kept ones return.
    std::vector<std::wstring> kept;
    for (int i = 0; i < 3000; ++i) {
        std::wstring command = std::to_wstring(i) + L" " + std::wstring(1000, L'\u00E9');
        // The command is recorded before enqueue_task, because that call empties it.
        if (i % 3 != 0) kept.push_back(command);
        enqueue_task(command);
    }
    console_settings.trace = true; // a resume re-queues without tracing every command again
    const std::string traced = capture_stderr([] {
        int asked = 0;
        keep_tasks_if([&](const std::wstring&) { return asked++ % 3 != 0; });
    });
    EXPECT_EQ(traced, "");
    EXPECT_EQ(task_count(), kept.size());
    EXPECT_EQ(drain_queue(), kept);
}
