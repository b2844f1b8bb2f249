// Commands from the input file and standard input (portable).
#include "tasks/input_lines.h"

#include "base/text.h"
#include "config/options.h"
#include "output/messages.h"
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

void take_input_piece(const std::wstring& piece) {
    if (options.null_records) {
        // A record is taken whole: nothing is trimmed and nothing split; only empty ones,
        // which name nothing, are passed over.
        if (!piece.empty()) process_record(piece);
        return;
    }
    const std::wstring_view trimmed = trim_view(piece);
    if (trimmed.empty()) return;
    const std::wstring line(trimmed);
    if (holds_nul(line)) {
        warn_nul_line(line);
        return;
    }
    process_line(line);
}

bool read_input_piece(LineReader& reader, std::wstring& piece) {
    return options.null_records ? read_record(reader, piece) : read_line_piece(reader, piece);
}

void read_commands(LineReader& reader) {
    std::wstring piece;
    while (read_input_piece(reader, piece))
        take_input_piece(piece);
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
