// Redirection files on Windows: each file created exclusively (CREATE_NEW), with an
// inheritable handle that the launcher hands to the child as its output.
#include <windows.h>

#include "base/native_file_win32.h"
#include "exec/redirection.h"

const wchar_t DIRECTORY_SEPARATOR = L'\\';

NativeFile create_new_output_file(const std::wstring& name, std::string_view header, bool& name_taken) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE handle =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security, CREATE_NEW, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A directory of that name answers "access denied" rather than "exists".
        name_taken =
            error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
            (error == ERROR_ACCESS_DENIED && ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES);
        return NO_NATIVE_FILE;
    }
    // A header that cannot be written is not a reason to lose the child's output.
    const NativeFile file = native_file_of(handle);
    write_native_file(file, header);
    return file;
}
