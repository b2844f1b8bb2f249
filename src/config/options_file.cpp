// The options file (portable): where it is looked for and its line grammar.
#include "config/options_file.h"

#include "base/line_reader.h"
#include "base/path_parts.h"
#include "base/text.h"
#include "config/file_system.h"
#include "config/option_parser.h"
#include "output/messages.h"

std::wstring options_file_path_for(std::wstring_view executable) {
    PathParts parts;
    if (executable.empty() || !split_path(executable, is_path_separator, parts)) return {};
    return parts.drive + parts.directory + parts.name + L".ini";
}

std::wstring options_file_path() {
    return options_file_path_for(executable_path());
}

std::vector<std::wstring> options_file_search(const std::wstring& beside, std::wstring_view xdg_config_home,
                                              std::wstring_view home, const std::wstring& system_file) {
    std::vector<std::wstring> places;
    if (!beside.empty()) places.push_back(beside);
    // A relative directory in either variable would make the file depend on the working
    // directory, so it is not used: the XDG rules say to ignore a relative XDG_CONFIG_HOME.
    const auto absolute = [](std::wstring_view directory) {
        return !directory.empty() && directory[0] == L'/';
    };
    const auto below = [](std::wstring_view directory, const wchar_t* path) {
        while (!directory.empty() && directory.back() == L'/')
            directory.remove_suffix(1);
        return std::wstring(directory) + path;
    };
    if (absolute(xdg_config_home))
        places.push_back(below(xdg_config_home, L"/corvane/corvane.ini"));
    else if (absolute(home))
        places.push_back(below(home, L"/.config/corvane/corvane.ini"));
    if (!system_file.empty()) places.push_back(system_file);
    return places;
}

std::wstring find_options_file(const std::vector<std::wstring>& candidates) {
    for (const std::wstring& path : candidates)
        if (!path.empty() && path_kind(path) == PathKind::other) return path;
    return {};
}

bool load_options_file(std::wstring& path) {
    path = find_options_file(options_file_candidates());
    return path.empty() || read_options_file(path);
}

bool read_options_file(const std::wstring& path) {
    LineReader reader;
    if (!open_line_reader(reader, path, TextEncoding::utf8)) {
        emit_message(MSG_ERROR, L"ERROR: Failed to open options file \"%s\" for reading!\n\n", path);
        return false;
    }
    // As OpenSSH treats its files: settings that another user could have written (a file planted
    // beside the program in a shared directory) are not obeyed.
    if (!file_is_owners_alone(reader.file)) {
        emit_message(MSG_WARNING,
                     L"WARNING: Ignoring options file \"%s\": it is owned by another user or writable by others!\n\n",
                     path);
        close_line_reader(reader);
        return true;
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
    // Neither side is trimmed: "count = 4" has the key "count " and matches no option.
    const std::size_t equals = line.find(L'=');
    if (equals == std::wstring_view::npos || equals == 0) return parse_option(line, {});
    return parse_option(line.substr(0, equals), line.substr(equals + 1));
}

std::wstring_view trim_line(std::wstring_view line) {
    return trim_view(line.substr(0, line.find(L'\0')));
}
