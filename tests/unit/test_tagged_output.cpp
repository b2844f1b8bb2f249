// Tagged output: lines cut wherever the reads fall, each with its tag, and the tags a task's
// tokens make in the queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "exec/tagged_output.h"
#include "queue_helpers.h"
#include "tasks/tokens.h"

// Each case feeds its pieces to tag_lines one at a time and then calls finish_tagged_lines with
// "|". In the expected output, complete lines keep their own "\n" or "\r\n" ending. A final line
// that is never ended is written only at the finish, and "|" is appended to it.
TEST(LineTagger, EveryLineGetsTheTagWhereverTheReadsCut) {
    struct Case {
        std::vector<std::string> pieces;
        std::string expected;
    };
    // Take the case {"a", "b", "\nc"}: nothing is written until the "\n" in the third piece, which
    // produces "T\tab\n". Then "c" waits for the finish, which produces "T\tc|". An empty piece,
    // as in the last case, changes nothing.
    const Case cases[] = {
        {{}, ""},
        {{"a\n"}, "T\ta\n"},
        {{"a\nb\n"}, "T\ta\nT\tb\n"},
        {{"a", "b", "\nc"}, "T\tab\nT\tc|"},
        {{"\n\n"}, "T\t\nT\t\n"},
        {{"x\r\n", "y"}, "T\tx\r\nT\ty|"},
        {{"one\ntw", "", "o\n"}, "T\tone\nT\ttwo\n"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh tagger, so no unfinished line carries over from the case before
        // it.
        LineTagger tagger{"T\t", {}, true};
        std::string out;
        for (const std::string& piece : c.pieces)
            tag_lines(tagger, piece, out);
        finish_tagged_lines(tagger, "|", out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(LineTagger, NothingOfAnUnfinishedLineLeavesBeforeItsEnd) {
    LineTagger tagger{"T\t", {}, true};
    std::string out;
    // Only the complete line is written. "part" stays held in the tagger.
    tag_lines(tagger, "done\npart", out);
    EXPECT_EQ(out, "T\tdone\n");
    out.clear();
    // "ly" has no newline, so it joins the held "part" and nothing is written.
    tag_lines(tagger, "ly", out);
    EXPECT_EQ(out, "");
    // Finishing writes the held "partly" line with the given "\n" ending.
    finish_tagged_lines(tagger, "\n", out);
    EXPECT_EQ(out, "T\tpartly\n");
}

namespace {

// The task list is global, so resetting it before and after each test keeps queued tasks from
// leaking between tests.
struct TagQueueTest : ::testing::Test {
    void SetUp() override { reset_task_list(); }
    void TearDown() override { reset_task_list(); }
};

struct Queued {
    std::wstring command;
    std::wstring tag;
    bool tagged;
};

// Takes every queued task in order, with its tag and the flag that says whether it was queued with
// one, until task_count reaches zero.
std::vector<Queued> drain_tagged() {
    std::vector<Queued> queued;
    while (task_count() > 0) {
        Queued q;
        q.command = take_task(&q.tag, &q.tagged);
        queued.push_back(q);
    }
    return queued;
}

} // namespace

TEST_F(TagQueueTest, TagsTravelWithTheirCommandsAndSurviveFiltering) {
    const std::wstring tag = L"a \u00E9\u4E2D";
    const std::wstring empty;
    for (const wchar_t* text : {L"first", L"second", L"third"}) {
        std::wstring command = text;
        // "first" gets a non-empty tag with non-ASCII characters, "second" gets an empty tag, and
        // "third" gets a null tag pointer.
        enqueue_task(command, text[0] == L'f' ? &tag : text[0] == L's' ? &empty : nullptr);
    }
    // Removing "third" must leave the remaining commands with their own tags, in their original
    // order.
    keep_tasks_if([](const std::wstring& command) { return command != L"third"; });
    std::wstring command = L"fourth";
    // This command is queued without a tag pointer, so its flag is expected to be false.
    enqueue_task(command);
    const std::vector<Queued> queued = drain_tagged();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].command, L"first");
    EXPECT_EQ(queued[0].tag, tag);
    EXPECT_TRUE(queued[0].tagged);
    EXPECT_EQ(queued[1].command, L"second");
    EXPECT_EQ(queued[1].tag, L"");
    EXPECT_TRUE(queued[1].tagged); // an empty tag is still a tag
    EXPECT_EQ(queued[2].command, L"fourth");
    EXPECT_FALSE(queued[2].tagged);
}

TEST_F(TagQueueTest, APatternTagsWithTheTokensThatFilledIt) {
    options.pattern = L"cp {{0}} {{2}}";
    options.tag_lines = true;
    // The ":" token splits the tokens into two groups. The pattern uses positions 0 and 2, so the
    // expected tags are "a b" with "c", and "x" with "z", joined by a space. Position 1
    // ("dropped", "y") appears in neither tag.
    const std::vector<std::wstring> tokens = {L"a b", L"dropped", L"c", L":", L"x", L"y", L"z"};
    const std::wstring separator = L":";
    // Whatever expand_pattern writes to stderr is captured and ignored.
    capture_stderr([&] { expand_pattern(TokenList{tokens, 0, &separator}); });
    const std::vector<Queued> queued = drain_tagged();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].tag, L"a b c");
    EXPECT_EQ(queued[1].tag, L"x z");
    // Without --tag nothing is kept beside the command.
    options.tag_lines = false;
    capture_stderr([&] { expand_pattern(TokenList{tokens, 0, &separator}); });
    EXPECT_FALSE(drain_tagged()[0].tagged);
}
