// Fuzz target: pattern expansion, command assembly and the task queue. Tokens from arguments
// and from input lines go through the real hand-off; every command the queue gives back equals,
// in order, the one that was queued (as the trace shows it), whatever characters it holds and
// however many storage blocks the queue spans.
#include <fuzzer/FuzzedDataProvider.h>

#include "base/text.h"
#include "config/options.h"
#include "fuzz_support.h"
#include "tasks/task_queue.h"
#include "tasks/tokens.h"

namespace {

const wchar_t* const PATTERN_PIECES[] = {L"{{0}}",   L"{{1}}",   L"{{2}}",   L"{{0:F}}", L"{{0:D}}",
                                         L"{{0:P}}", L"{{0:N}}", L"{{0:X}}", L"{{1:N}}", L" ",
                                         L"run",     L"\"",      L"{{",      L"}}",      L":"};
const wchar_t* const TOKENS[] = {L"",           L"a b",   L"x.txt",   L"dir/name.ext",
                                 L"C:\\w\\f.c", L"{{0}}", L"{{0:F}}", L"\"q\"",
                                 L"\t",         L"..",    L"/",       L"a\\ \"b\\"};

// Any character the platform's wchar_t can hold, surrogates and values past Unicode included.
wchar_t any_character(FuzzedDataProvider& in) {
    return static_cast<wchar_t>(in.ConsumeIntegral<std::uint32_t>());
}

std::wstring token(FuzzedDataProvider& in, const std::wstring& separator) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return separator;
    case 1:
        return TOKENS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(TOKENS) - 1)];
    case 2: {
        std::wstring text(in.ConsumeIntegralInRange(1, 3), L'x');
        for (wchar_t& c : text)
            c = any_character(in);
        return text;
    }
    default:
        return from_utf8(in.ConsumeRandomLengthString(16));
    }
}

std::wstring pattern(FuzzedDataProvider& in) {
    std::wstring text;
    for (int pieces = in.ConsumeIntegralInRange(0, 8); pieces > 0; --pieces) {
        if (in.ConsumeBool())
            text += PATTERN_PIECES[in.ConsumeIntegralInRange<std::size_t>(0, std::size(PATTERN_PIECES) - 1)];
        else
            text += from_utf8(in.ConsumeRandomLengthString(8));
    }
    return text;
}

// The commands the trace shows being queued, in order.
std::vector<std::wstring> traced_commands() {
    const std::wstring_view head = L"Enqueue: ``";
    const std::wstring_view tail = L"\u00B4\u00B4\n";
    std::vector<std::wstring> commands;
    for (const CapturedMessage& m : captured_messages()) {
        const std::wstring_view text = m.text;
        if (m.level != MSG_TRACE || !text.starts_with(head)) continue;
        fuzz_check(text.ends_with(tail), "an enqueue trace ends its command");
        commands.emplace_back(text.substr(head.size(), text.size() - head.size() - tail.size()));
    }
    return commands;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    reset_options();
    force_output = true;
    banner_hook = nullptr;
    console_settings.trace = true;
    options.auto_wrap = in.ConsumeBool();
    if (in.ConsumeBool()) options.separator = from_utf8(in.ConsumeRandomLengthString(4));
    clear_captured_messages();

    // A few hand-offs: argument tokens (with the separator) or the tokens of one line (without),
    // the pattern possibly changing between them as an option on the command line may do.
    for (int hand_offs = in.ConsumeIntegralInRange(1, 3); hand_offs > 0; --hand_offs) {
        if (in.ConsumeBool()) options.pattern = pattern(in);
        std::vector<std::wstring> tokens;
        for (int n = in.ConsumeIntegralInRange(0, 8); n > 0; --n)
            tokens.push_back(token(in, options.separator));
        const bool arguments = in.ConsumeBool();
        hand_off_tokens(
            TokenList{std::span<const std::wstring>(tokens), 0, arguments ? &options.separator : nullptr});
    }
    // Commands of any characters, and now and then one long enough to fill several blocks.
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
        std::wstring command(in.ConsumeIntegralInRange(1, 8), L'x');
        for (wchar_t& c : command)
            c = any_character(in);
        if (in.ConsumeIntegralInRange(0, 31) == 0)
            command.append(in.ConsumeIntegralInRange(1, 600000), command[0]);
        enqueue_task(command);
        fuzz_check(command.empty(), "queueing takes the command");
    }

    const std::vector<std::wstring> queued = traced_commands();
    fuzz_check(task_count() == queued.size(),
               "the queue counts what was queued");
    for (const std::wstring& expected : queued) {
        const std::wstring taken = take_task();
        fuzz_check_equal(taken, expected, "the queue gives back each command as it was queued");
    }
    fuzz_check(task_count() == 0, "the queue ends empty");
    return 0;
}
