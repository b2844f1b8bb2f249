// The log file's handle on Windows: opened for appending, readable but not writable by others
// (FILE_SHARE_READ), and not inheritable, so no child holds the log open.
#include "base/native_file_win32.h"
#include "output/log_file.h"

NativeFile open_log_file(const std::wstring& path, std::string& first_bytes, std::uint64_t& size) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                        &security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return NO_NATIVE_FILE;
    LARGE_INTEGER file_size{};
    if (!::GetFileSizeEx(handle, &file_size)) {
        ::CloseHandle(handle);
        return NO_NATIVE_FILE;
    }
    char head[3];
    DWORD read = 0;
    if (!::ReadFile(handle, head, sizeof head, &read, nullptr)) read = 0;
    first_bytes.assign(head, read);
    // Nobody else may write while the handle is open, so the end found now stays the end.
    const LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
        ::CloseHandle(handle);
        return NO_NATIVE_FILE;
    }
    size = static_cast<std::uint64_t>(file_size.QuadPart);
    return native_file_of(handle);
}
