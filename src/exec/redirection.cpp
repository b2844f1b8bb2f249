// Redirection files (portable): the free-name search, the name format and the header bytes.
#include "exec/redirection.h"

#include "base/text.h"
#include "output/local_time.h"
#include "output/messages.h"

std::wstring redirection_file_name(const std::wstring& out_path, const std::tm& when, std::uint32_t counter) {
    static constexpr wchar_t HEX[] = L"0123456789abcdef";
    std::wstring name = out_path;
    name.push_back(DIRECTORY_SEPARATOR);
    name.append(format_local_time(when, L"%Y%m%d-%H%M%S"));
    name.push_back(L'-');
    for (int shift = 16; shift >= 0; shift -= 4)
        name.push_back(HEX[(counter >> shift) & 0xF]);
    name.append(L".log");
    return name;
}

std::wstring find_free_file_name(const std::wstring& out_path, const std::tm& when) {
    for (std::uint32_t counter = 0; counter <= MAX_REDIRECTION_COUNTER; ++counter) {
        std::wstring name = redirection_file_name(out_path, when, counter);
        if (!file_name_taken(name)) return name;
    }
    return {};
}

std::wstring find_free_file_name(const std::wstring& out_path) {
    std::tm now{};
    if (!current_local_time(now)) return {};
    return find_free_file_name(out_path, now);
}

std::string redirection_header(const std::wstring& command_line) {
    std::string header = "\xEF\xBB\xBF";
    append_utf8(header, command_line);
    header.append("\r\n\r\n");
    return header;
}

NativeFile create_redirection_file(const std::wstring& out_path, const std::wstring& command_line) {
    const std::wstring name = find_free_file_name(out_path);
    const NativeFile file =
        name.empty() ? NO_NATIVE_FILE : create_output_file(name, redirection_header(command_line));
    if (file == NO_NATIVE_FILE) emit_message(MSG_WARNING, L"Warning: Failed to open redirection file!\n\n");
    return file;
}
