// The full path of a pattern token on Windows: GetFullPathNameW against the current directory.
#include <windows.h>

#include <string>

#include "tasks/pattern_expansion.h"

std::wstring full_path_of(const std::wstring& token) {
    // GetFullPathNameW refuses an empty name; "." names the current directory itself.
    const wchar_t* name = token.empty() ? L"." : token.c_str();
    std::wstring full(FULL_PATH_LIMIT + 1, L'\0');
    const DWORD length = GetFullPathNameW(name, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length > FULL_PATH_LIMIT) return std::wstring();
    full.resize(length);
    return full;
}
