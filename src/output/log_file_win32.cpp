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
    size = static_cast<std::uint64_t>(file_size.QuadPart);
    // A run killed while writing a record leaves half a line: the next record would join it.
    // Only a file on disk is cut; a pipe has nothing to go back to.
    if (::GetFileType(handle) == FILE_TYPE_DISK) {
        const std::uint64_t whole = whole_log_size(
            first_bytes, size, [handle](std::uint64_t offset, char* buffer, std::size_t count) {
                LARGE_INTEGER position{};
                position.QuadPart = static_cast<LONGLONG>(offset);
                DWORD got = 0;
                return ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) &&
                       ::ReadFile(handle, buffer, static_cast<DWORD>(count), &got, nullptr) && got == count;
            });
        LARGE_INTEGER cut{};
        cut.QuadPart = static_cast<LONGLONG>(whole);
        if (whole < size && ::SetFilePointerEx(handle, cut, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle))
            size = whole;
    }
    // Nobody else may write while the handle is open, so the end found now stays the end.
    const LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
        ::CloseHandle(handle);
        return NO_NATIVE_FILE;
    }
    return native_file_of(handle);
}

void append_log_bytes(NativeFile file, std::string_view bytes) {
    const HANDLE handle = handle_of(file);
    // Nobody else writes the file while it is open, so the position is where these bytes begin.
    const LARGE_INTEGER zero{};
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle, zero, &start, FILE_CURRENT)) start.QuadPart = -1;
    if (write_native_file(file, bytes) || start.QuadPart < 0) return;
    if (::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) ::SetEndOfFile(handle);
}
