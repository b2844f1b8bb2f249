// Grouped output on Windows: temporary files opened FILE_FLAG_DELETE_ON_CLOSE, so that nothing
// is left on disk however the program ends; copied through a buffer (Windows has no copy
// between two open handles).
#include <windows.h>

#include <array>
#include <string>

#include "base/native_file_win32.h"
#include "config/options.h"
#include "exec/group_output.h"
#include "output/messages.h"

namespace {

struct GroupFiles {
    HANDLE output = INVALID_HANDLE_VALUE;
    HANDLE error = INVALID_HANDLE_VALUE;
};

std::array<GroupFiles, MAX_INSTANCES_LIMIT> slot_files;

HANDLE open_unnamed_file() {
    wchar_t directory[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH) return INVALID_HANDLE_VALUE;
    // The name is unique for the program and its slot; a leftover of an earlier run is no
    // hindrance: GetTempFileNameW picks a free name and creates the file.
    wchar_t name[MAX_PATH + 1];
    if (GetTempFileNameW(directory, L"cvg", 0, name) == 0) return INVALID_HANDLE_VALUE;
    // Reopened for deletion on close; the empty file GetTempFileNameW made goes with it.
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

void close_handle(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

HANDLE inheritable_copy(HANDLE handle) {
    HANDLE copy = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
    return copy;
}

void copy_whole(HANDLE source, DWORD target_id) {
    const HANDLE target = GetStdHandle(target_id);
    LARGE_INTEGER start{};
    if (target == nullptr || target == INVALID_HANDLE_VALUE ||
        !SetFilePointerEx(source, start, nullptr, FILE_BEGIN))
        return;
    static char buffer[256 * 1024];
    DWORD got = 0;
    while (ReadFile(source, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        for (DWORD done = 0; done < got;) {
            DWORD written = 0;
            if (!WriteFile(target, buffer + done, got - done, &written, nullptr) || written == 0) return;
            done += written;
        }
    }
}

} // namespace

bool open_group_files(std::uint32_t slot, NativeFile& child_output, NativeFile& child_error) {
    GroupFiles& files = slot_files[slot];
    files.output = open_unnamed_file();
    files.error = files.output != INVALID_HANDLE_VALUE ? open_unnamed_file() : INVALID_HANDLE_VALUE;
    // The program keeps handles that children do not inherit; the child gets copies that it
    // alone inherits, closed here once it has started.
    const HANDLE output_copy = files.error != INVALID_HANDLE_VALUE ? inheritable_copy(files.output) : nullptr;
    const HANDLE error_copy = output_copy != nullptr ? inheritable_copy(files.error) : nullptr;
    if (error_copy == nullptr) {
        if (output_copy != nullptr) CloseHandle(output_copy);
        close_handle(files.output);
        close_handle(files.error);
        emit_message(MSG_WARNING, L"WARNING: Failed to create the files for grouped output!\n\n");
        return false;
    }
    child_output = native_file_of(output_copy);
    child_error = native_file_of(error_copy);
    return true;
}

void finish_group_output(std::uint32_t slot) {
    GroupFiles& files = slot_files[slot];
    if (files.output == INVALID_HANDLE_VALUE) return;
    copy_whole(files.output, STD_OUTPUT_HANDLE);
    copy_whole(files.error, STD_ERROR_HANDLE);
    close_handle(files.output);
    close_handle(files.error);
}
