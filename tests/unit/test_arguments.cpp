// Argument processing: leading options, the lone "--", --help stopping the walk, command tokens
// handed on once, and validation last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "config/options.h"
#include "output/messages.h"
#include "tasks/arguments.h"
#include "tasks/task_queue.h"

namespace {

using Change = void (*)(Options&);
using Words = std::vector<std::wstring>;

// Every test starts from default options, forced output, no banner hook and an empty queue.
// Teardown resets options and empties the queue again, so nothing queued leaks into the next test.
struct ArgumentsTest : ::testing::Test {
    void SetUp() override {
        reset_options();
        force_output = true;
        banner_hook = nullptr;
        drain();
    }
    void TearDown() override {
        reset_options();
        drain();
    }
    // Empties the shared task queue and returns the commands in the order take_task gives them.
    static Words drain() {
        Words queued;
        while (task_count() != 0)
            queued.push_back(take_task());
        return queued;
    }
};

} // namespace

// Each case gives the arguments, the expected result, the change from default options, the
// commands left queued and the exact standard-error text.
TEST_F(ArgumentsTest, OptionsThenTokensThenValidation) {
    struct Case {
        Words arguments; // without the program's path
        // Expected return value of process_arguments.
        bool ok;
        // Applied to a copy of the defaults to give the expected options; nullptr means the
        // options stay at their defaults.
        Change change;
        // Commands left in the queue, each holding its tokens joined by single blanks.
        Words queued;
        // Exact captured standard-error text; empty when nothing is printed.
        const char* message;
    };
    // Options are read only before the first token, so --count=4 after "a" joins the command. ":"
    // separates commands unless --separator names another one. Only the first "=" splits name from
    // value. --help stops the walk and queues nothing. An unknown option or a missing argument
    // also stops the walk before any token is queued. A mutual-exclusion error is found only after
    // commands are already queued.
    const Case cases[] = {
        {{}, true, nullptr, {}, ""},
        {{L"--count=4", L"a", L"b", L":", L"c"},
         true,
         [](Options& o) { o.max_instances = 4; },
         {L"a b", L"c"},
         ""},
        {{L"--", L"--count=4"}, true, nullptr, {L"--count=4"}, ""},
        {{L"--"}, true, nullptr, {}, ""},
        {{L"a", L"--count=4"}, true, nullptr, {L"a --count=4"}, ""},
        {{L"-x", L"/y"}, true, nullptr, {L"-x /y"}, ""},
        {{L"-"}, true, nullptr, {L"-"}, ""},
        {{L"--separator=+", L"a", L":", L"+", L"b"},
         true,
         [](Options& o) { o.separator = L"+"; },
         {L"a :", L"b"},
         ""},
        {{L"--pattern=x=y"}, true, [](Options& o) { o.pattern = L"x=y"; }, {}, ""},
        {{L"--COUNT=2", L"--count=3"}, true, [](Options& o) { o.max_instances = 3; }, {}, ""},
        {{L"--help", L"a", L"b"}, true, [](Options& o) { o.show_help = true; }, {}, ""},
        {{L"--help", L"--verbose"}, true, [](Options& o) { o.show_help = true; }, {}, ""},
        {{L"--help=0", L"a"}, true, nullptr, {L"a"}, ""},
        {{L"--help", L"--trace", L"--silent"}, true, [](Options& o) { o.show_help = true; }, {}, ""},
        // --trace shows the options after it, each before it is applied.
        {{L"--trace", L"--silent", L"--help"},
         false,
         [](Options& o) { o.trace = o.silent = o.show_help = true; },
         {},
         "Process token: --silent\nProcess token: --help\n"
         "ERROR: Options \"--trace\" and \"--silent\" are mutually exclusive!\n\n"},
        // Commands are queued whatever validation says; the run sequence does not run them.
        {{L"--out-path=o", L"--detached", L"a"},
         false,
         [](Options& o) { o.out_path = L"o", o.detached = true; },
         {L"a"},
         "ERROR: Options \"--out-path\" and \"--detached\" are mutually exclusive!\n\n"},
        {{L"--timeout=", L"a"},
         false,
         nullptr,
         {},
         "ERROR: Argument for option \"--timeout\" is missing!\n\n"},
        {{L"--=5"}, false, nullptr, {}, "ERROR: Unknown option \"--=5\" encountred!\n\n"},
        {{L"--shell", L"--verbose", L"a"},
         false,
         [](Options& o) { o.use_shell = true; },
         {},
         "ERROR: Unknown option \"--verbose\" encountred!\n\n"},
        {{L"--" + std::wstring(32, L'k') + L"=1"},
         false,
         nullptr,
         {},
         "ERROR: Unknown option \"--kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\" encountred!\n\n"},
    };
    for (const Case& c : cases) {
        // The whole command line, used to label any failing expectation.
        std::wstring where = L"corvane";
        for (const std::wstring& a : c.arguments)
            where += L" " + a;
        // process_arguments takes the full argument list, program path first.
        Words arguments{L"corvane"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Defaults are restored before the expected copy is taken, because the previous case left
        // its options set.
        reset_options();
        Options expected = options;
        if (c.change) c.change(expected);
        // Starts as the opposite of the expected result, so a call that never assigns it cannot
        // pass.
        bool ok = !c.ok;
        EXPECT_EQ(capture_stderr([&] { ok = process_arguments(arguments); }), c.message)
            << testing::PrintToString(where);
        EXPECT_EQ(ok, c.ok) << testing::PrintToString(where);
        EXPECT_TRUE(options == expected) << testing::PrintToString(where);
        EXPECT_EQ(drain(), c.queued) << testing::PrintToString(where);
    }
}

// With trace already on, each argument is traced once. Once the arguments are read, the separator
// and the queued command are traced too. "--x" after the first token is not an option and becomes
// part of the command.
TEST_F(ArgumentsTest, TracesEachOptionOnceAndLeavesTokensToAssembly) {
    options.trace = true; // as from the options file
    // Brings the console settings in line with the changed option before the call.
    publish_console_settings();
    const Words arguments{L"corvane", L"--count=2", L"a", L"--x"};
    const std::string out = capture_stderr([&] { EXPECT_TRUE(process_arguments(arguments)); });
    EXPECT_EQ(out, "Process token: --count=2\n"
                   "Separator: ``:\xC2\xB4\xC2\xB4\n"
                   "Process token: a\n"
                   "Process token: --x\n"
                   "Enqueue: ``a --x\xC2\xB4\xC2\xB4\n");
    EXPECT_EQ(drain(), Words{L"a --x"});
}

TEST_F(ArgumentsTest, AnOptionActsOnTheMessagesAfterIt) {
    // --trace traces what follows it, not what came before; a later --trace=0 stops the tracing.
    const Words arguments{L"corvane", L"--count=2", L"--trace", L"--detached", L"--trace=0", L"--shell", L"a"};
    const std::string out = capture_stderr([&] { EXPECT_TRUE(process_arguments(arguments)); });
    EXPECT_EQ(out, "Process token: --detached\n"
                   "Process token: --trace=0\n");
    // --trace=0 cleared the console's trace setting as well as the option.
    EXPECT_FALSE(console_settings.trace);
    drain();
    // The console follows the settings as they are reset too.
    console_settings.trace = console_settings.silent = true;
    reset_options();
    EXPECT_FALSE(console_settings.trace || console_settings.silent);
}
