// The log file's handle on Windows: opened for appending, readable but not writable by others
// (FILE_SHARE_READ), and not inheritable, so no child holds the log open.
#include <windows.h>

#include "output/log_file.h"

namespace {

HANDLE log_handle = INVALID_HANDLE_VALUE;

} // namespace

bool open_log_handle(const std::wstring& path, std::string& first_bytes, std::uint64_t& size) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                        &security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER file_size{};
    if (!::GetFileSizeEx(handle, &file_size)) {
        ::CloseHandle(handle);
        return false;
    }
    char head[3];
    DWORD read = 0;
    if (!::ReadFile(handle, head, sizeof head, &read, nullptr)) read = 0;
    first_bytes.assign(head, read);
    // Nobody else may write while the handle is open, so the end found now stays the end.
    const LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, nullptr, FILE_END)) {
        ::CloseHandle(handle);
        return false;
    }
    size = static_cast<std::uint64_t>(file_size.QuadPart);
    log_handle = handle;
    return true;
}

void append_log_bytes(std::string_view bytes) {
    if (log_handle == INVALID_HANDLE_VALUE) return;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        if (!::WriteFile(log_handle, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

void close_log_handle() {
    if (log_handle != INVALID_HANDLE_VALUE) ::CloseHandle(log_handle);
    log_handle = INVALID_HANDLE_VALUE;
}
