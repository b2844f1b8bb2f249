// Commands from the input file and standard input (portable).
#include "tasks/input_lines.h"

#include "base/text.h"
#include "config/options.h"
#include "output/messages.h"
#include "tasks/task_queue.h"
#include "tasks/tokens.h"

namespace {

// A NUL cannot be part of a command line on either platform (it would end it early), so a
// line that holds one is reported, NULs shown as "\0", instead of being run cut short.
bool holds_nul(const std::wstring& line) {
    return line.find(L'\0') != std::wstring::npos;
}

void warn_nul_line(std::wstring_view line) {
    std::wstring shown;
    for (wchar_t c : line) {
        if (c == L'\0')
            shown.append(L"\\0");
        else
            shown.push_back(c);
    }
    emit_message(MSG_WARNING, L"WARNING: Ignoring line \"%s\", which holds a NUL character!\n\n", shown);
}

} // namespace

void process_line(const std::wstring& line) {
    emit_message(MSG_TRACE, L"Read line: %s\n", line);
    if (options.no_split_lines) {
        hand_off_tokens(TokenList{std::span<const std::wstring>(&line, 1), 0, nullptr});
        return;
    }
    split_line_and_hand_off(line);
}

void process_record(const std::wstring& record) {
    emit_message(MSG_TRACE, L"Read line: %s\n", record);
    hand_off_tokens(TokenList{std::span<const std::wstring>(&record, 1), 0, nullptr, true});
}

void take_input_line(const InputLine& line) {
    if (line.too_long) {
        const std::wstring number = std::to_wstring(line.number);
        const wchar_t* kind = options.null_records ? L"Record" : L"Line";
        if (line.source.empty())
            emit_message(MSG_ERROR,
                         L"ERROR: %s %s of standard input is longer than %u characters, not run!\n\n", kind,
                         number, static_cast<std::uint32_t>(LONGEST_INPUT_LINE));
        else
            emit_message(MSG_ERROR, L"ERROR: %s %s of \"%s\" is longer than %u characters, not run!\n\n",
                         kind, number, line.source, static_cast<std::uint32_t>(LONGEST_INPUT_LINE));
        enqueue_rejected_line();
        return;
    }
    const std::wstring& piece = line.text;
    if (options.null_records) {
        // A record is taken whole: nothing is trimmed and nothing split; only empty ones,
        // which name nothing, are passed over.
        if (!piece.empty()) process_record(piece);
        return;
    }
    const std::wstring_view trimmed = trim_view(piece);
    if (trimmed.empty()) return;
    const std::wstring text(trimmed);
    if (holds_nul(text)) {
        warn_nul_line(text);
        return;
    }
    process_line(text);
}

bool read_input_line(LineReader& reader, InputLine& line) {
    line.too_long = false;
    bool read = false;
    if (options.null_records) {
        read = read_record(reader, line.text, LONGEST_INPUT_LINE, line.too_long);
    } else {
        read = read_line_piece(reader, line.text);
        // A full piece without its line feed: the line goes on unless what follows is only its
        // line end (a line of exactly the longest length) or the end of the input.
        if (read && line.text.size() == LINE_PIECE_CHARS && line.text.back() != L'\n') {
            std::wstring rest;
            while (read_line_piece(reader, rest)) {
                if (rest == L"\n") break;
                line.too_long = true;
                if (rest.back() == L'\n' || rest.size() < LINE_PIECE_CHARS) break;
            }
        }
    }
    if (!read) return false;
    ++reader.lines_taken;
    if (line.too_long) {
        line.text.clear();
        line.number = reader.lines_taken;
        line.source = reader.path;
    }
    return true;
}

void read_commands(LineReader& reader) {
    InputLine line;
    while (read_input_line(reader, line))
        take_input_line(line);
}

bool open_command_file(LineReader& reader, const std::wstring& path) {
    if (!open_line_reader(reader, path, options.input_utf16 ? TextEncoding::utf16le : TextEncoding::utf8)) {
        emit_message(MSG_ERROR, L"ERROR: Unbale to open file \"%s\" for reading!\n\n", path);
        return false;
    }
    return true;
}

bool read_command_file(const std::wstring& path) {
    LineReader reader;
    if (!open_command_file(reader, path)) return false;
    read_commands(reader);
    close_line_reader(reader);
    return true;
}
