// Raw input for the line reader on Windows: files opened so that others may read but not
// write them meanwhile, and not inherited by children.
#include <windows.h>

#include "tasks/line_reader.h"

bool open_native_file(const std::wstring& path, std::intptr_t& handle) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

std::intptr_t native_standard_input() {
    return reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
}

long long read_native(std::intptr_t handle, char* buffer, std::size_t size) {
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return -1;
    DWORD n = 0;
    if (!ReadFile(file, buffer, static_cast<DWORD>(size), &n, nullptr)) {
        // A pipe whose writer has gone is the end of the input.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<long long>(n);
}

void close_native_file(std::intptr_t handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}
