// File-system questions on Windows: file attributes, CreateDirectoryW and the module path.
#include <windows.h>

#include <vector>

#include "config/file_system.h"

namespace {
constexpr DWORD PATH_BUFFER_CHARS = 32768;
}

PathKind path_kind(const std::wstring& path) {
    // A path with a NUL in it cannot reach the system whole; it names nothing.
    if (path.find(L'\0') != std::wstring::npos) return PathKind::missing;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::directory : PathKind::other;
}

bool create_directory(const std::wstring& path) {
    return path.find(L'\0') == std::wstring::npos && CreateDirectoryW(path.c_str(), nullptr) != 0;
}

std::wstring executable_path() {
    std::vector<wchar_t> module(PATH_BUFFER_CHARS);
    const DWORD length = GetModuleFileNameW(nullptr, module.data(), PATH_BUFFER_CHARS);
    if (length == 0 || length >= PATH_BUFFER_CHARS) return {};
    std::vector<wchar_t> full(PATH_BUFFER_CHARS);
    const DWORD full_length = GetFullPathNameW(module.data(), PATH_BUFFER_CHARS, full.data(), nullptr);
    if (full_length == 0 || full_length >= PATH_BUFFER_CHARS) return {};
    return std::wstring(full.data(), full_length);
}

bool is_path_separator(wchar_t c) {
    return c == L'/' || c == L'\\';
}
