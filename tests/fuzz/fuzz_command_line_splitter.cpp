// Fuzz target: the Windows-rules command-line splitter and the quoting that commands are built
// with. Whatever a line splits into, the same arguments wrapped by append_wrapped split back into
// themselves; arguments the fuzzer makes up survive the same trip; and reusing the storage of an
// earlier split changes nothing.
#include <algorithm>

#include "fuzz_support.h"
#include "tasks/argument_quoting.h"
#include "tasks/command_line_splitter.h"

namespace {

// The program name knows no escapes: quoted when it holds no quotation mark, else as it is
// (a split only gives a name with a quotation mark when it was written unquoted, without blanks).
std::wstring quoted_line(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    if (arguments.empty()) return line;
    const std::wstring& program = arguments[0];
    if (program.find(L'"') == std::wstring::npos) {
        line = L'"' + program + L'"';
    } else {
        line = program;
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        line.push_back(L' ');
        append_wrapped(line, arguments[i]);
    }
    return line;
}

std::wstring wide_of(const std::string& bytes) {
    std::wstring text;
    for (unsigned char b : bytes)
        text.push_back(static_cast<wchar_t>(b));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The line is the input up to its first zero byte; after it, made-up arguments.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t line_end = std::min(bytes.find('\0'), bytes.size());
    const std::wstring line = wide_of(bytes.substr(0, line_end));

    const std::vector<std::wstring> arguments = split_command_line(line);
    fuzz_check(split_command_line(quoted_line(arguments)) == arguments, "quoted arguments split back");

    // Storage left from a longer split must not leak into a shorter one.
    std::vector<std::wstring> reused = {L"left", L"over\"", L"\\\\"};
    reused.resize(reused.size() + 2, L"stale");
    const std::size_t count = split_command_line_into(line, reused);
    fuzz_check(count == arguments.size() &&
                   std::equal(arguments.begin(), arguments.end(), reused.begin(), reused.begin() + count),
               "a split into used storage gives the same arguments");

    // Arguments made up by the fuzzer, each ended by a zero byte, after a program name.
    if (line_end == bytes.size()) return 0;
    std::vector<std::wstring> made_up = {L"program"};
    const std::wstring rest = wide_of(bytes.substr(line_end + 1));
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find(L'\0', start), rest.size());
        made_up.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    fuzz_check(split_command_line(quoted_line(made_up)) == made_up, "made-up arguments split back");
    return 0;
}
