// Console messages: which messages show (silent, trace, set-up phase), the one-shot banner,
// and the text written, which carries no colour when standard error is not a terminal.
#include <gtest/gtest.h>

#include "capture.h"
#include "output/messages.h"

namespace {

// Counts how many times the banner hook runs, so a test can check that it fired once or not at
// all; SetUp sets it back to zero before each test.
int banner_calls = 0;
// Stands in for the real banner. It counts the call and emits a normal-level line, so the expected
// output shows "<banner>" directly before the message that caused it.
void counting_banner() {
    ++banner_calls;
    emit_message(MSG_NORMAL, L"<banner>");
}

// Console settings, force_output and banner_hook are globals shared by every test in the process,
// so each test starts and ends with the defaults, forced output and no hook.
struct MessagesTest : ::testing::Test {
    void SetUp() override {
        console_settings = ConsoleSettings{};
        force_output = true;
        banner_hook = nullptr;
        banner_calls = 0;
    }
    void TearDown() override {
        console_settings = ConsoleSettings{};
        force_output = true;
        banner_hook = nullptr;
    }
};

} // namespace

TEST_F(MessagesTest, VisibilityByPhaseSilentAndTrace) {
    struct Case {
        bool force, silent, trace;
        MessageLevel level;
        bool shown;
    };
    // Each row sets the set-up phase (force), silent and trace, then emits one message at the
    // given level. "shown" says whether the text reaches standard error. For example, {false,
    // true, false, MSG_ERROR, false} shows that outside set-up, silent hides even errors.
    const Case cases[] = {
        {true, true, false, MSG_WARNING, true}, // set-up: silent has no effect yet
        {false, true, false, MSG_ERROR, false}, // run: silent silences every level
        {false, true, false, MSG_SUCCESS, false},
        {false, false, false, MSG_NORMAL, true},
        {false, false, false, MSG_TRACE, false}, // trace lines need --trace
        {false, false, true, MSG_TRACE, true},
        {true, false, false, 9, false}, // any level above 5 is a trace level
        {true, false, true, 9, true},
    };
    for (const Case& c : cases) {
        force_output = c.force;
        console_settings.silent = c.silent;
        console_settings.trace = c.trace;
        // The message is "m" followed by its own level number, so an expected "m9\n" proves that
        // the level-9 row got through.
        const std::string out = capture_stderr([&] { emit_message(c.level, L"m%u\n", c.level); });
        EXPECT_EQ(out, c.shown ? "m" + std::to_string(c.level) + "\n" : "")
            << c.force << c.silent << c.trace << c.level;
    }
}

TEST_F(MessagesTest, BannerOnceBeforeFirstVisibleNonTraceMessage) {
    console_settings.trace = true;
    // Trace is on, so the trace line is visible, yet it does not trigger the banner. The banner
    // comes just before the warning, and the error after it gets none, giving exactly one call.
    banner_hook = counting_banner;
    const std::string out = capture_stderr([] {
        emit_message(MSG_TRACE, L"t1\n");
        emit_message(MSG_WARNING, L"w\n");
        emit_message(MSG_ERROR, L"e\n");
    });
    EXPECT_EQ(out, "t1\n<banner>w\ne\n");
    EXPECT_EQ(banner_calls, 1);
}

TEST_F(MessagesTest, SilencedMessageLeavesTheBannerArmed) {
    force_output = false;
    console_settings.silent = true;
    banner_hook = counting_banner;
    // The warning is silenced, so nothing is written and the hook is never called. The hook
    // pointer also stays set, so a later visible message can still trigger the banner.
    EXPECT_EQ(capture_stderr([] { emit_message(MSG_WARNING, L"w\n"); }), "");
    EXPECT_EQ(banner_calls, 0);
    EXPECT_NE(banner_hook, nullptr);
}

TEST_F(MessagesTest, BannerText) {
    // rfind with start position 0 works as a starts-with check: the output must begin with a
    // newline, a 79-character rule and the title line. It must also hold a rule followed by a
    // space and a blank line, and no escape byte, since captured standard error is not a terminal.
    const std::string out = capture_stderr(print_banner);
    const std::string rule(79, '=');
    EXPECT_EQ(
        out.rfind("\n" + rule + "\nCorvane - Parallel Batch Processor, Version 1.0.4 [Jun  8 2016]\n", 0),
        0u);
    EXPECT_NE(out.find(rule + " \n\n"), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST_F(MessagesTest, TextLeavesAsUtf8) {
    // Wide text leaves as UTF-8: U+00E9 becomes C3 A9 and each U+00B4 becomes C2 B4.
    EXPECT_EQ(capture_stderr([] { emit_message(MSG_NORMAL, L"``%s\u00B4\u00B4\n", L"caf\u00E9"); }),
              "``caf\xC3\xA9\xC2\xB4\xC2\xB4\n");
}
