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

void read_commands(LineReader& reader) {
    if (options.null_records) {
        // A record is taken whole: nothing is trimmed and nothing split; only empty ones,
        // which name nothing, are passed over.
        std::wstring record;
        while (read_record(reader, record))
            if (!record.empty()) process_record(record);
        return;
    }
    std::wstring piece;
    std::wstring line;
    while (read_line_piece(reader, piece)) {
        const std::wstring_view trimmed = trim_view(piece);
        if (trimmed.empty()) continue;
        line.assign(trimmed);
        if (holds_nul(line)) {
            warn_nul_line(line);
            continue;
        }
        process_line(line);
    }
}

bool read_command_file(const std::wstring& path) {
    LineReader reader;
    if (!open_line_reader(reader, path, options.input_utf16 ? TextEncoding::utf16le : TextEncoding::utf8)) {
        emit_message(MSG_ERROR, L"ERROR: Unbale to open file \"%s\" for reading!\n\n", path);
        return false;
    }
    read_commands(reader);
    close_line_reader(reader);
    return true;
}
