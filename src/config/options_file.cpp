// The options file (portable): its location beside the executable and its line grammar.
#include "config/options_file.h"

#include "base/line_reader.h"
#include "base/text.h"
#include "config/file_system.h"
#include "config/option_parser.h"
#include "output/messages.h"

namespace {

// The longest drive, directory, file name or extension that a path may have.
constexpr std::size_t MAX_PATH_PART = 8191;

} // namespace

std::wstring options_file_path_for(std::wstring_view executable) {
    if (executable.empty()) return {};
    const std::size_t drive = (executable.size() >= 2 && executable[1] == L':') ? 2 : 0;
    std::size_t name_start = executable.size();
    while (name_start > drive && !is_path_separator(executable[name_start - 1]))
        --name_start;
    const std::wstring_view name = executable.substr(name_start);
    const std::size_t dot = name.rfind(L'.');
    const std::size_t base_length = dot == std::wstring_view::npos ? name.size() : dot;
    if (name_start - drive > MAX_PATH_PART || base_length > MAX_PATH_PART ||
        name.size() - base_length > MAX_PATH_PART)
        return {};
    std::wstring path(executable.substr(0, name_start + base_length));
    path += L".ini";
    return path;
}

std::wstring options_file_path() {
    return options_file_path_for(executable_path());
}

bool load_options_file() {
    const std::wstring path = options_file_path();
    if (path.empty() || path_kind(path) != PathKind::other) return true;
    return read_options_file(path);
}

bool read_options_file(const std::wstring& path) {
    LineReader reader;
    if (!open_line_reader(reader, path, TextEncoding::utf8)) {
        emit_message(MSG_ERROR, L"ERROR: Failed to open options file \"%s\" for reading!\n\n", path);
        return false;
    }
    // Every [Corvane] header opens the section again; the file starts outside of it.
    bool in_section = false;
    std::wstring piece;
    while (read_line_piece(reader, piece)) {
        const std::wstring_view line = trim_line(piece);
        if (line.empty() || line[0] == L'#' || line[0] == L';') continue;
        if (!in_section || line[0] == L'[' || line[0] == L']') {
            in_section = equals_ignoring_ascii_case(line, L"[Corvane]");
            continue;
        }
        if (!apply_option_line(line)) {
            close_line_reader(reader);
            return false;
        }
    }
    close_line_reader(reader);
    return true;
}

bool apply_option_line(std::wstring_view line) {
    // Neither side is trimmed: "count = 4" has the key "count " and matches no option. A key of
    // more than MAX_OPTION_NAME characters matches none either and is refused as unknown.
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring_view::npos || equals == 0) return parse_option(line, {});
    return parse_option(line.substr(0, equals), line.substr(equals + 1));
}

std::wstring_view trim_line(std::wstring_view line) {
    return trim_view(line.substr(0, line.find(L'\0')));
}
