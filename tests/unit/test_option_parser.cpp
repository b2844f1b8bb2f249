// The option parser: number and flag conversions, the key table, bounds, and the four refusals,
// which leave every field as it was.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "config/option_parser.h"
#include "config/options.h"
#include "output/messages.h"

// The refusal of a --task-timeout value that is not plain digits within the range.
#define TASK_TIMEOUT_REFUSED(value)                                                                          \
    "ERROR: Argument \"" value                                                                               \
    "\" of option \"--task-timeout\" is not a whole number from 0 to 4294967294!\n\n"

namespace {

using Change = void (*)(Options&);

// Option state is one global record, so SetUp resets it. force_output is turned on so refusal
// messages are written and can be compared, and no banner is printed before them.
struct OptionParserTest : ::testing::Test {
    void SetUp() override {
        reset_options();
        force_output = true;
        banner_hook = nullptr;
    }
    void TearDown() override { reset_options(); }
};

// A record that differs from the defaults, so that a refused option visibly leaves it alone.
Options baseline() {
    // reset_options rewrites the global record too, so callers must copy the returned record back
    // into options before parsing against it.
    reset_options();
    Options record = options;
    record.max_instances = 7;
    record.priority = 1;
    record.use_shell = true;
    record.pattern = L"p";
    return record;
}

} // namespace

TEST(ParseUnsigned, SkipsBlanksTakesSignWrapsAndStopsAtNonDigit) {
    struct Case {
        const wchar_t* text;
        bool ok;
        std::uint32_t number;
    };
    const Case cases[] = {
        {L"8", true, 8},          {L" \t8", true, 8},
        {L"\u30008", true, 8}, // ideographic space is white space too
        {L"+8", true, 8},         {L"12abc", true, 12},
        {L"0x10", true, 0},       {L"4294967295", true, 4294967295u},
        {L"4294967296", true, 0}, // 2^32 wraps
        {L"4294967303", true, 7}, {L"-1", true, 4294967295u},
        {L"-0", true, 0},         {L"007", true, 7},
        {L"5 6", true, 5},        {L"", false, 0},
        {L"   ", false, 0},       {L"abc", false, 0},
        {L"+", false, 0},         {L"-x", false, 0},
        {L"+-1", false, 0},       {L"+ 1", false, 0}, // no blanks between sign and digits
        {L"\uFF11", false, 0},                        // only ASCII digits count
    };
    for (const Case& c : cases) {
        // The value starts at 12345, so a success that never writes the number would show up. On
        // failure the value is not checked at all.
        std::uint32_t number = 12345;
        EXPECT_EQ(parse_unsigned(c.text, number), c.ok) << testing::PrintToString(std::wstring(c.text));
        if (c.ok) {
            EXPECT_EQ(number, c.number) << testing::PrintToString(std::wstring(c.text));
        }
    }
}

// Only an exact, case-insensitive 0, 1, no or yes is accepted. There is no trimming, so " 1" and
// "1 " fail, and "00", "y", "true" and "on" are refused.
TEST(ParseBoolean, AcceptsOnlyZeroOneNoYesIgnoringCase) {
    struct Case {
        const wchar_t* text;
        bool ok;
        bool flag;
    };
    const Case cases[] = {
        {L"0", true, false},   {L"NO", true, false},    {L"nO", true, false},    {L"1", true, true},
        {L"yes", true, true},  {L"YeS", true, true},    {L"", false, false},     {L" 1", false, false},
        {L"1 ", false, false}, {L"true", false, false}, {L"on", false, false},   {L"y", false, false},
        {L"2", false, false},  {L"00", false, false},   {L"yes!", false, false},
    };
    for (const Case& c : cases) {
        // The flag starts opposite to the expected result, so an accepted text must actually write
        // it.
        bool flag = !c.flag;
        EXPECT_EQ(parse_boolean(c.text, flag), c.ok) << testing::PrintToString(std::wstring(c.text));
        if (c.ok) {
            EXPECT_EQ(flag, c.flag) << testing::PrintToString(std::wstring(c.text));
        }
    }
}

// Each key is applied to fresh defaults and compared with a record in which only its own field
// changed. A key that writes the wrong field, or a second field, fails the whole-record
// comparison. Flags given an empty value become true.
TEST_F(OptionParserTest, EveryKeyReachesItsOwnField) {
    struct Case {
        const wchar_t* key;
        const wchar_t* value;
        Change change;
    };
    const Case cases[] = {
        {L"pattern", L"v", [](Options& o) { o.pattern = L"v"; }},
        {L"count", L"3", [](Options& o) { o.max_instances = 3; }},
        {L"separator", L"v", [](Options& o) { o.separator = L"v"; }},
        {L"stdin", L"", [](Options& o) { o.read_stdin = true; }},
        {L"input", L"v", [](Options& o) { o.input_file = L"v"; }},
        {L"logfile", L"v", [](Options& o) { o.log_file = L"v"; }},
        {L"out-path", L"v", [](Options& o) { o.out_path = L"v"; }},
        {L"auto-wrap", L"", [](Options& o) { o.auto_wrap = true; }},
        {L"no-split-lines", L"", [](Options& o) { o.no_split_lines = true; }},
        {L"shell", L"", [](Options& o) { o.use_shell = true; }},
        {L"timeout", L"3", [](Options& o) { o.timeout_ms = 3; }},
        {L"priority", L"3", [](Options& o) { o.priority = 3; }},
        {L"detached", L"", [](Options& o) { o.detached = true; }},
        {L"abort", L"", [](Options& o) { o.abort_on_failure = true; }},
        {L"no-jobctrl", L"", [](Options& o) { o.no_job_control = true; }},
        {L"no-boost", L"", [](Options& o) { o.no_boost = true; }},
        {L"discard-output", L"", [](Options& o) { o.discard_output = true; }},
        {L"ignore-exitcode", L"", [](Options& o) { o.ignore_exit_code = true; }},
        {L"utf16", L"", [](Options& o) { o.input_utf16 = true; }},
        {L"notify", L"", [](Options& o) { o.notify = true; }},
        {L"trace", L"", [](Options& o) { o.trace = true; }},
        {L"silent", L"", [](Options& o) { o.silent = true; }},
        {L"no-colors", L"", [](Options& o) { o.no_colors = true; }},
        {L"help", L"", [](Options& o) { o.show_help = true; }},
        {L"joblog", L"v", [](Options& o) { o.job_log = L"v"; }},
        {L"resume-failed", L"", [](Options& o) { o.resume_failed = true; }},
        {L"version", L"", [](Options& o) { o.show_version = true; }},
        {L"null", L"yes", [](Options& o) { o.null_records = true; }},
        {L"task-timeout", L"5000", [](Options& o) { o.task_timeout_ms = 5000; }},
        {L"group", L"1", [](Options& o) { o.group_output = true; }},
        {L"progress", L"", [](Options& o) { o.show_progress = true; }},
    };
    for (const Case& c : cases) {
        reset_options();
        Options expected = options;
        c.change(expected);
        bool ok = false;
        // An accepted option must print nothing at all.
        EXPECT_EQ(capture_stderr([&] { ok = parse_option(c.key, c.value); }), "");
        EXPECT_TRUE(ok);
        EXPECT_TRUE(options == expected) << testing::PrintToString(std::wstring(c.key));
    }
}

// Each row starts from the baseline record. A null change means the record must still equal the
// baseline exactly. An empty message means the option is accepted, and otherwise the exact refusal
// text is expected.
TEST_F(OptionParserTest, ValuesBoundsAndRefusals) {
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        Change change;       // null: the record stays as it was
        const char* message; // empty: accepted
    };
    // From these rows: count clamps to 63 and priority to 4. In "-1", the sign makes the value
    // wrap to 4294967295, which timeout clamps to MAX_TIMEOUT_MS. 4294967296 wraps to 0 and is
    // accepted. task-timeout and jobs refuse anything but plain digits, and the top of the range
    // named in the message is 4294967294. A refusal names the key as it was written, e.g.
    // "--CoUnT".
    const Case cases[] = {
        // Keys: whole, ASCII case folded, never trimmed or abbreviated.
        {L"COUNT", L"4", [](Options& o) { o.max_instances = 4; }, ""},
        {L"Count", L"4", [](Options& o) { o.max_instances = 4; }, ""},
        {L"coun", L"4", nullptr, "ERROR: Unknown option \"--coun\" encountred!\n\n"},
        {L"count ", L"4", nullptr, "ERROR: Unknown option \"--count \" encountred!\n\n"},
        {L"verbose", L"", nullptr, "ERROR: Unknown option \"--verbose\" encountred!\n\n"},
        {L"=5", L"", nullptr, "ERROR: Unknown option \"--=5\" encountred!\n\n"},
        {L"c\u00D6unt", L"4", nullptr, "ERROR: Unknown option \"--c\xC3\x96unt\" encountred!\n\n"},
        // Integers: clamped silently, converted leniently, required.
        {L"count", L"100", [](Options& o) { o.max_instances = 63; }, ""},
        {L"count", L"0", [](Options& o) { o.max_instances = 0; }, ""},
        {L"count", L"12abc", [](Options& o) { o.max_instances = 12; }, ""},
        {L"count", L" 5", [](Options& o) { o.max_instances = 5; }, ""},
        {L"count", L"abc", nullptr, "ERROR: Argument \"abc\" doesn't look like a valid integer!\n\n"},
        {L"count", L"", nullptr, "ERROR: Argument for option \"--count\" is missing!\n\n"},
        {L"CoUnT", L"", nullptr, "ERROR: Argument for option \"--CoUnT\" is missing!\n\n"},
        {L"timeout", L"-1", [](Options& o) { o.timeout_ms = MAX_TIMEOUT_MS; }, ""},
        {L"timeout", L"4294967294", [](Options& o) { o.timeout_ms = MAX_TIMEOUT_MS; }, ""},
        {L"timeout", L"4294967296", [](Options& o) { o.timeout_ms = 0; }, ""},
        {L"priority", L"9", [](Options& o) { o.priority = 4; }, ""},
        {L"priority", L"-1", [](Options& o) { o.priority = 4; }, ""},
        {L"priority", L"0", [](Options& o) { o.priority = 0; }, ""},
        {L"priority", L"x", nullptr, "ERROR: Argument \"x\" doesn't look like a valid integer!\n\n"},
        // Numbers of the options beyond the specified ones: plain digits within the range, or
        // one error naming the value; "2m" is not two milliseconds, nor "1e3" one.
        {L"task-timeout", L"4294967294", [](Options& o) { o.task_timeout_ms = MAX_TIMEOUT_MS; }, ""},
        {L"task-timeout", L"007", [](Options& o) { o.task_timeout_ms = 7; }, ""},
        {L"task-timeout", L"2m", nullptr, TASK_TIMEOUT_REFUSED("2m")},
        {L"task-timeout", L"1e3", nullptr, TASK_TIMEOUT_REFUSED("1e3")},
        {L"task-timeout", L"4294967295", nullptr, TASK_TIMEOUT_REFUSED("4294967295")},
        {L"task-timeout", L"4294967297", nullptr, TASK_TIMEOUT_REFUSED("4294967297")},
        {L"task-timeout", L"-1", nullptr, TASK_TIMEOUT_REFUSED("-1")},
        {L"Task-Timeout", L"", nullptr, "ERROR: Argument for option \"--Task-Timeout\" is missing!\n\n"},
        {L"jobs", L"+5", nullptr,
         "ERROR: Argument \"+5\" of option \"--jobs\" is not a whole number from 0 to 4096!\n\n"},
        {L"jobs", L"4096", [](Options& o) { o.jobs = 4096; }, ""},
        // Booleans: a missing value means true; only 0/1/NO/YES are values.
        {L"shell", L"No", [](Options& o) { o.use_shell = false; }, ""},
        {L"shell", L"0", [](Options& o) { o.use_shell = false; }, ""},
        {L"detached", L"yes", [](Options& o) { o.detached = true; }, ""},
        {L"help", L"0", [](Options&) {}, ""},
        {L"shell", L"true", nullptr, "ERROR: Argument \"true\" doesn't look like a valid boolean!\n\n"},
        {L"shell", L" 1", nullptr, "ERROR: Argument \" 1\" doesn't look like a valid boolean!\n\n"},
        {L"stdin", L"on", nullptr, "ERROR: Argument \"on\" doesn't look like a valid boolean!\n\n"},
        // Strings: taken as written; absent means empty.
        {L"pattern", L"", [](Options& o) { o.pattern.clear(); }, ""},
        {L"separator", L"", [](Options& o) { o.separator.clear(); }, ""},
        {L"pattern", L" x", [](Options& o) { o.pattern = L" x"; }, ""},
        {L"input", L"\"a b\" ", [](Options& o) { o.input_file = L"\"a b\" "; }, ""},
        {L"logfile", L"a=b", [](Options& o) { o.log_file = L"a=b"; }, ""},
        // The job log's name cannot be left out: "--joblog log.tsv" is not a log named log.tsv.
        {L"joblog", L"", nullptr, "ERROR: Argument for option \"--joblog\" is missing!\n\n"},
    };
    for (const Case& c : cases) {
        Options expected = baseline();
        // The global record is set to the baseline before parsing, so any write made by a refused
        // option shows up as a difference.
        options = expected;
        if (c.change) c.change(expected);
        bool ok = false;
        // The value is captured by reference inside the lambda, because capture_stderr only
        // returns the text written.
        const std::string out = capture_stderr([&] { ok = parse_option(c.name, c.value); });
        const std::string where = testing::PrintToString(std::wstring(c.name) + L"=" + c.value);
        EXPECT_EQ(out, c.message) << where;
        // parse_option must return true exactly when no message is expected.
        EXPECT_EQ(ok, c.message[0] == '\0') << where;
        // Refusals must leave every field untouched, not only the one named by the key.
        EXPECT_TRUE(options == expected) << where;
    }
}
