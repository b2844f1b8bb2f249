// Redirection files on Windows: the existence test and the file itself, opened with an
// inheritable handle that the launcher hands to the child as its output.
#include <windows.h>

#include "base/native_file_win32.h"
#include "exec/redirection.h"

const wchar_t DIRECTORY_SEPARATOR = L'\\';

bool file_name_taken(const std::wstring& name) {
    return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

NativeFile create_output_file(const std::wstring& name, std::string_view header) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security, CREATE_ALWAYS, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return NO_NATIVE_FILE;
    // A header that cannot be written is not a reason to lose the child's output.
    const NativeFile file = native_file_of(handle);
    write_native_file(file, header);
    return file;
}
