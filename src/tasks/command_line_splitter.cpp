// Splitting a command line into arguments by the CommandLineToArgvW rules (portable).
#include "tasks/command_line_splitter.h"

namespace {

bool is_blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

struct ArgumentSink {
    std::vector<std::wstring>& arguments;
    std::size_t count = 0;

    std::wstring& next() {
        if (count < arguments.size())
            arguments[count].clear();
        else
            arguments.emplace_back();
        return arguments[count++];
    }
};

} // namespace

std::size_t split_command_line_into(std::wstring_view line, std::vector<std::wstring>& arguments) {
    ArgumentSink sink{arguments};
    if (line.empty()) return 0;

    const std::size_t n = line.size();
    std::size_t i = 0;

    // The program name is a path: quoting is all it knows, a backslash is an ordinary character.
    std::wstring* current = &sink.next();
    if (line[0] == L'"') {
        const std::size_t close = line.find(L'"', 1);
        const std::size_t end = close == std::wstring_view::npos ? n : close;
        current->append(line.substr(1, end - 1));
        i = close == std::wstring_view::npos ? n : close + 1;
    } else {
        while (i < n && !is_blank(line[i]))
            ++i;
        current->append(line.substr(0, i));
    }
    while (i < n && is_blank(line[i]))
        ++i;
    if (i == n) return sink.count;

    current = &sink.next();
    unsigned quotes = 0;         // 1 while inside quotation marks
    std::size_t backslashes = 0; // the run of backslashes just taken
    while (i < n) {
        const wchar_t c = line[i];
        if (is_blank(c) && quotes == 0) {
            backslashes = 0;
            while (i < n && is_blank(line[i]))
                ++i;
            if (i < n) current = &sink.next();
            continue;
        }
        if (c == L'\\') {
            current->push_back(c);
            ++backslashes;
            ++i;
            continue;
        }
        if (c != L'"') {
            // A run of ordinary characters (blanks too, inside quotation marks) is taken at once.
            std::size_t end = i + 1;
            while (end < n && line[end] != L'\\' && line[end] != L'"' &&
                   (quotes != 0 || !is_blank(line[end])))
                ++end;
            current->append(line.substr(i, end - i));
            backslashes = 0;
            i = end;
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
    return sink.count;
}

std::vector<std::wstring> split_command_line(std::wstring_view line) {
    std::vector<std::wstring> arguments;
    arguments.resize(split_command_line_into(line, arguments));
    return arguments;
}
