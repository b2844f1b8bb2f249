// Grouped output on Windows: temporary files opened FILE_FLAG_DELETE_ON_CLOSE, so that nothing
// is left on disk however the program ends; copied through a buffer (Windows has no copy
// between two open handles).
#include <windows.h>

#include <string>

#include "base/native_file_win32.h"
#include "exec/group_output.h"

NativeFile open_unnamed_file() {
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH) return NO_NATIVE_FILE;
    // GetTempFileNameW picks a free name and creates the file, so a leftover of an earlier run
    // is no hindrance.
    wchar_t name[MAX_PATH + 1];
    if (GetTempFileNameW(directory, L"cvg", 0, name) == 0) return NO_NATIVE_FILE;
    // Reopened for deletion on close; the empty file GetTempFileNameW made goes with it.
    return native_file_of(CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        TRUNCATE_EXISTING, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

NativeFile child_copy(NativeFile file) {
    // The program keeps handles that children do not inherit; the child gets a copy that it
    // alone inherits.
    HANDLE copy = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, handle_of(file), self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return NO_NATIVE_FILE;
    return native_file_of(copy);
}

bool children_share_group_files() {
    return false;
}

NativeFile null_standard_stream(StandardStream) {
    // The null device is not told apart from other character devices here: grouped output is
    // always held.
    return NO_NATIVE_FILE;
}

CopyResult copy_to_standard_stream(NativeFile file, StandardStream stream) {
    const HANDLE source = handle_of(file);
    const HANDLE target =
        GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    CopyResult result;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(source, &size) || size.QuadPart <= 0) return result;
    result.size = static_cast<std::uint64_t>(size.QuadPart);
    LARGE_INTEGER start{};
    if (target == nullptr || target == INVALID_HANDLE_VALUE ||
        !SetFilePointerEx(source, start, nullptr, FILE_BEGIN)) {
        result.error = target == nullptr ? ERROR_INVALID_HANDLE : GetLastError();
        return result;
    }
    static char buffer[256 * 1024];
    DWORD got = 0;
    while (result.copied < result.size) {
        if (!ReadFile(source, buffer, sizeof buffer, &got, nullptr) || got == 0) {
            result.error = got == 0 ? ERROR_HANDLE_EOF : GetLastError();
            return result;
        }
        // A pipe nobody reads holds the copy only until a second after an interrupt.
        std::size_t written = 0;
        const bool whole = write_standard_handle(target, buffer, got, written);
        result.copied += written;
        if (!whole) {
            result.error = GetLastError();
            return result;
        }
    }
    return result;
}
