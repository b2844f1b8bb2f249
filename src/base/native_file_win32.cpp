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

namespace {

HANDLE read_end_event = nullptr;
HANDLE reading_thread = nullptr;  // the thread that reads the input, for cancel_waiting_read
volatile LONG read_under_way = 0; // set while that thread may be in (or about to enter) a read

bool reads_ended() {
    return read_end_event != nullptr && WaitForSingleObject(read_end_event, 0) == WAIT_OBJECT_0;
}

} // namespace

void end_reads_at(NativeFile event) {
    read_end_event = handle_of(event);
    if (reading_thread == nullptr)
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &reading_thread, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
}

void cancel_waiting_read() {
    if (reading_thread == nullptr) return;
    // The reader looks at the event after it has announced its read, so a read it enters before
    // seeing the event is cancelled here, however late it starts.
    while (InterlockedCompareExchange(&read_under_way, 0, 0) != 0) {
        CancelSynchronousIo(reading_thread);
        Sleep(10);
    }
}

bool is_console_input(NativeFile file) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(file), &mode) != 0;
}

long long read_native_file(NativeFile file, char* buffer, std::size_t size) {
    const HANDLE handle = handle_of(file);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return -1;
    InterlockedExchange(&read_under_way, 1);
    DWORD n = 0;
    const bool read = !reads_ended() && ReadFile(handle, buffer, static_cast<DWORD>(size), &n, nullptr);
    const DWORD error = read ? ERROR_SUCCESS : GetLastError();
    InterlockedExchange(&read_under_way, 0);
    if (reads_ended()) return 0;
    // A pipe whose writer has gone is the end of the input.
    if (!read) return error == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<long long>(n);
}

long long read_console_text(NativeFile file, std::wstring& text) {
    // Typed text arrives as characters: no console code page stands between the keyboard and
    // the program. Ctrl+C ends a waiting ReadConsoleW by itself.
    wchar_t buffer[4096];
    DWORD n = 0;
    const bool read = !reads_ended() && ReadConsoleW(handle_of(file), buffer, 4096, &n, nullptr);
    if (reads_ended()) return 0;
    if (!read) return -1;
    text.append(buffer, n);
    return static_cast<long long>(n);
}

bool write_native_file(NativeFile file, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        if (!WriteFile(handle_of(file), p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        left -= written;
    }
    return true;
}

void close_native_file(NativeFile file) {
    CloseHandle(handle_of(file));
}
