// Fuzz target: the option parser and the processing of the program's arguments. An option that
// is refused changes no setting and prints exactly one error; an accepted one prints nothing;
// numbers stay within their bounds; and processing an argument vector ends in the state that
// applying its options one by one gives, failing with one error at the first refused option.
#include <cstdlib>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "base/text.h"
#include "config/options.h"
#include "config/options_file.h"
#include "fuzz_support.h"
#include "tasks/arguments.h"
#include "tasks/task_queue.h"

namespace {

const wchar_t* const OPTION_KEYS[] = {
    L"pattern",
    L"count",
    L"separator",
    L"stdin",
    L"input",
    L"logfile",
    L"out-path",
    L"auto-wrap",
    L"no-split-lines",
    L"shell",
    L"timeout",
    L"priority",
    L"detached",
    L"abort",
    L"no-jobctrl",
    L"no-boost",
    L"discard-output",
    L"ignore-exitcode",
    L"utf16",
    L"notify",
    L"trace",
    L"silent",
    L"no-colors",
    L"help",
    L"joblog",
    L"resume-failed",
    L"version",
    L"null",
    L"task-timeout",
    L"group",
    L"progress",
    L"COUNT",
    L"Trace",
    L"=",
    L"",
};
const wchar_t* const VALUES[] = {L"",   L"0",  L"1",          L"yes",        L"NO",
                                 L"2",  L"63", L"64",         L"-1",         L" 7x",
                                 L"+5", L"x",  L"4294967295", L"4294967296", L"99999999999"};

// One option line: mostly a known key with a chosen or free value, sometimes free text.
std::wstring option_line(FuzzedDataProvider& in) {
    const auto choice = in.ConsumeIntegral<std::uint8_t>();
    if (choice >= 240) return from_utf8(in.ConsumeRandomLengthString(40));
    std::wstring line = OPTION_KEYS[choice % std::size(OPTION_KEYS)];
    switch (in.ConsumeIntegral<std::uint8_t>() % 4) {
    case 0:
        break;
    case 1:
        line += L'=';
        line += VALUES[in.ConsumeIntegral<std::uint8_t>() % std::size(VALUES)];
        break;
    default:
        line += L'=';
        line += from_utf8(in.ConsumeRandomLengthString(20));
    }
    return line;
}

bool is_out_path_line(const std::wstring& line) {
    return equals_ignoring_ascii_case(std::wstring_view(line).substr(0, line.find(L'=')), L"out-path");
}

void check_bounds() {
    fuzz_check(options.max_instances <= MAX_INSTANCES_LIMIT && options.timeout_ms <= MAX_TIMEOUT_MS &&
                   options.priority <= MAX_PRIORITY,
               "numbers stay within their bounds");
}

// A refusal: nothing changed and one error, the only message that is not a trace.
void check_refusal(const Options& before) {
    fuzz_check(options == before, "a refused option changes no setting");
    fuzz_check(captured_count(MSG_ERROR) == 1 && captured_count(MSG_TRACE) + 1 == captured_messages().size(),
               "a refused option prints exactly one error");
}

void drain_queue() {
    while (task_count() > 0)
        take_task();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Validation creates the output directory: the target works in a directory of its own, and
    // --out-path only ever names "out" (made and removed again) or "missing/out" there.
    static char directory[] = "/tmp/corvane-fuzz-options-XXXXXX";
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) std::abort();
    std::atexit([] {
        rmdir("out");
        rmdir(directory);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    force_output = true;
    banner_hook = nullptr;
    std::vector<std::wstring> lines;
    const std::size_t line_count = in.ConsumeIntegralInRange<std::size_t>(1, 6);
    while (lines.size() < line_count && in.remaining_bytes() > 0) {
        std::wstring line = option_line(in);
        if (is_out_path_line(line))
            line = line.substr(0, line.find(L'=')) + (in.ConsumeBool() ? L"=out" : L"=missing/out");
        lines.push_back(std::move(line));
    }

    // Each option on its own, through the same key/value split the options file uses.
    reset_options();
    for (const std::wstring& line : lines) {
        const Options before = options;
        clear_captured_messages();
        if (apply_option_line(line))
            fuzz_check(captured_messages().empty(), "an accepted option prints nothing");
        else
            check_refusal(before);
        check_bounds();
    }

    // The same options as arguments, then tokens: the walk stops at a lone "--", after --help or
    // --version, and at the first refusal, which leaves the state the options before it made.
    std::vector<std::wstring> arguments = {L"corvane"};
    reset_options();
    bool stopped = false;
    bool refused = false;
    Options expected;
    for (const std::wstring& line : lines) {
        arguments.push_back(L"--" + line);
        if (stopped) continue;
        if (line.empty() || options.show_help || options.show_version) {
            stopped = true;
            continue;
        }
        expected = options;
        refused = !apply_option_line(line);
        stopped = refused;
    }
    if (!refused) expected = options;
    // Tokens never look like options, so that the options end where the lines end.
    while (in.remaining_bytes() > 0 && arguments.size() < 12) {
        std::wstring token = from_utf8(in.ConsumeRandomLengthString(12));
        if (token.starts_with(L"--")) token.insert(0, 1, L'x');
        arguments.push_back(std::move(token));
    }

    reset_options();
    drain_queue();
    clear_captured_messages();
    const bool accepted = process_arguments(arguments);
    if (refused) {
        fuzz_check(!accepted, "a refused option fails the processing");
        check_refusal(expected);
        fuzz_check(task_count() == 0, "nothing is queued after a refused option");
    } else {
        fuzz_check(options == expected, "the options are applied in order");
        fuzz_check(captured_count(MSG_ERROR) == (accepted ? 0u : 1u), "a failed validation prints one error");
    }
    check_bounds();
    drain_queue();
    rmdir("out");
    return 0;
}
