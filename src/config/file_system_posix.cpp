// File-system questions on Linux: stat, mkdir and /proc/self/exe, with wide paths turned back
// into the bytes they were decoded from.
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/text.h"
#include "config/file_system.h"

namespace {

// A path with a NUL in it cannot reach the kernel whole; it is treated as naming nothing.
bool to_native(const std::wstring& path, std::string& native) {
    if (path.find(L'\0') != std::wstring::npos) return false;
    native = to_utf8(path);
    return true;
}

} // namespace

PathKind path_kind(const std::wstring& path) {
    std::string native;
    struct stat info {};
    if (!to_native(path, native) || ::stat(native.c_str(), &info) != 0) return PathKind::missing;
    return S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::other;
}

bool create_directory(const std::wstring& path) {
    std::string native;
    return to_native(path, native) && ::mkdir(native.c_str(), 0777) == 0;
}

std::wstring executable_path() {
    // The kernel answers the resolved absolute path, so no further normalising is needed.
    std::vector<char> buffer(32768);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return from_utf8(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

bool is_path_separator(wchar_t c) {
    return c == L'/';
}
