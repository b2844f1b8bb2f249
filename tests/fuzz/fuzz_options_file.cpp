// Fuzz target: the options file. Whatever bytes it holds, reading it either succeeds without a
// message or fails after exactly one error; the settings stay within their bounds, and no
// setting holds a line break.
#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "config/options.h"
#include "config/options_file.h"
#include "fuzz_support.h"

namespace {

std::wstring file_path;

bool holds_line_break(const std::wstring& text) {
    return text.find(L'\n') != std::wstring::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One file, rewritten for every input.
    file_path = make_scratch_file();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = to_utf8(file_path);
    std::FILE* file = std::fopen(name.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();

    reset_options();
    force_output = true;
    banner_hook = nullptr;
    clear_captured_messages();
    if (read_options_file(file_path)) {
        fuzz_check(captured_messages().empty(), "a file that is read whole prints nothing");
    } else {
        fuzz_check(captured_messages().size() == 1 && captured_count(MSG_ERROR) == 1,
                   "a refused file prints exactly one error");
        const std::wstring& text = captured_messages()[0].text;
        fuzz_check(text.starts_with(L"ERROR: ") && text.ends_with(L"!\n\n"), "the error is one line");
    }
    fuzz_check(options.max_instances <= MAX_INSTANCES_LIMIT && options.timeout_ms <= MAX_TIMEOUT_MS &&
                   options.priority <= MAX_PRIORITY,
               "numbers stay within their bounds");
    for (const std::wstring* text :
         {&options.pattern, &options.separator, &options.input_file, &options.log_file, &options.out_path})
        fuzz_check(!holds_line_break(*text), "a setting is one line");
    return 0;
}
