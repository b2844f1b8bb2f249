// Splitting a command line into arguments by the CommandLineToArgvW rules (portable).
#include "tasks/command_line_splitter.h"

namespace {

bool is_blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

} // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
    std::vector<std::wstring> arguments;
    if (line.empty()) return arguments;

    const std::size_t n = line.size();
    std::size_t i = 0;

    // The program name is a path: quoting is all it knows, a backslash is an ordinary character.
    std::wstring& program = arguments.emplace_back();
    if (line[0] == L'"') {
        for (i = 1; i < n && line[i] != L'"'; ++i)
            program.push_back(line[i]);
        if (i < n) ++i; // the closing quotation mark
    } else {
        for (; i < n && !is_blank(line[i]); ++i)
            program.push_back(line[i]);
    }
    while (i < n && is_blank(line[i]))
        ++i;
    if (i == n) return arguments;

    std::wstring* current = &arguments.emplace_back();
    unsigned quotes = 0;         // 1 while inside quotation marks
    std::size_t backslashes = 0; // the run of backslashes just taken
    while (i < n) {
        const wchar_t c = line[i];
        if (is_blank(c) && quotes == 0) {
            backslashes = 0;
            while (i < n && is_blank(line[i]))
                ++i;
            if (i < n) current = &arguments.emplace_back();
            continue;
        }
        if (c == L'\\') {
            current->push_back(c);
            ++backslashes;
            ++i;
            continue;
        }
        if (c != L'"') {
            current->push_back(c);
            backslashes = 0;
            ++i;
            continue;
        }
        // A quotation mark after a run of backslashes: half of them stay; an odd run escapes it.
        current->resize(current->size() - backslashes / 2);
        if (backslashes % 2 == 0) {
            ++quotes;
        } else {
            current->back() = L'"';
        }
        backslashes = 0;
        ++i;
        // Further marks in a row: every third one counting from the opening mark is literal.
        for (; i < n && line[i] == L'"'; ++i) {
            if (++quotes == 3) {
                current->push_back(L'"');
                quotes = 0;
            }
        }
        if (quotes == 2) quotes = 0;
    }
    return arguments;
}
