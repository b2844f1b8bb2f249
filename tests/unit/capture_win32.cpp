// Test helper on Windows: standard error captured through a temporary file set as the std handle.
#include <windows.h>

#include "capture.h"

// Only the Win32 standard-error handle is swapped. The temporary file is opened with
// FILE_FLAG_DELETE_ON_CLOSE, so it disappears at the CloseHandle below.
std::string capture_stderr(const std::function<void()>& action) {
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"cvn", 0, name);
    const HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, file);
    action();
    SetStdHandle(STD_ERROR_HANDLE, saved);
    // Writing left the file pointer at the end, so it is rewound before reading back what action
    // wrote.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.append(buffer, n);
    CloseHandle(file);
    std::string folded;
    // A CR is dropped only when an LF follows it, so "a\r\nb" becomes "a\nb" while a lone CR
    // stays.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) folded.push_back(bytes[i]);
    return folded;
}
