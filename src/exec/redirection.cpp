// Redirection files (portable): the search for a name not taken, the name format and the header bytes.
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

namespace {

// Where the last name was found: the next file of the same second in the same directory starts
// its search after it, so that a batch of many tasks does not try every taken name again.
struct LastName {
    std::wstring out_path;
    std::tm when{};
    std::uint32_t counter = 0;
};
LastName last_name;

bool same_second(const std::tm& a, const std::tm& b) {
    return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
           a.tm_mon == b.tm_mon && a.tm_year == b.tm_year;
}

} // namespace

NativeFile create_redirection_file_at(const std::wstring& out_path, const std::tm& when,
                                      const std::wstring& command_line) {
    const std::string header = redirection_header(command_line);
    const bool continued = !last_name.out_path.empty() && last_name.out_path == out_path &&
                           same_second(last_name.when, when) && last_name.counter < MAX_REDIRECTION_COUNTER;
    // Each name is tried by creating it exclusively: another run writing into the same
    // directory can take a name between a test and the creation, never after it.
    for (std::uint32_t counter = continued ? last_name.counter + 1 : 0; counter <= MAX_REDIRECTION_COUNTER;
         ++counter) {
        bool name_taken = false;
        const NativeFile file =
            create_new_output_file(redirection_file_name(out_path, when, counter), header, name_taken);
        if (file != NO_NATIVE_FILE) last_name = LastName{out_path, when, counter};
        if (file != NO_NATIVE_FILE || !name_taken) return file;
    }
    return NO_NATIVE_FILE;
}

std::string redirection_header(const std::wstring& command_line) {
    std::string header = "\xEF\xBB\xBF";
    append_utf8(header, command_line);
    header.append("\r\n\r\n");
    return header;
}

NativeFile create_redirection_file(const std::wstring& out_path, const std::wstring& command_line) {
    std::tm now{};
    const NativeFile file =
        current_local_time(now) ? create_redirection_file_at(out_path, now, command_line) : NO_NATIVE_FILE;
    if (file == NO_NATIVE_FILE) emit_message(MSG_WARNING, L"Warning: Failed to open redirection file!\n\n");
    return file;
}
