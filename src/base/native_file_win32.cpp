// Native files on Windows: handles opened so that others may read but not write them meanwhile,
// not inherited by children.
#include "base/native_file_win32.h"

NativeFile open_file_for_reading(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return file == INVALID_HANDLE_VALUE ? NO_NATIVE_FILE : native_file_of(file);
}

NativeFile native_standard_input() {
    return native_file_of(GetStdHandle(STD_INPUT_HANDLE));
}

long long read_native_file(NativeFile file, char* buffer, std::size_t size) {
    const HANDLE handle = handle_of(file);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return -1;
    DWORD n = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(size), &n, nullptr)) {
        // A pipe whose writer has gone is the end of the input.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<long long>(n);
}

void write_native_file(NativeFile file, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        if (!WriteFile(handle_of(file), p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

void close_native_file(NativeFile file) {
    CloseHandle(handle_of(file));
}
