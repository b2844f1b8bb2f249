// Native files on Windows: handles opened so that others may read but not write them meanwhile,
// not inherited by children.
#include "base/native_file_win32.h"

#include <algorithm>
#include <vector>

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
HANDLE read_stop_event = nullptr;

bool signalled(HANDLE event) {
    return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

bool reads_ended() {
    return signalled(read_end_event) || signalled(read_stop_event);
}

// One read of a pipe, done by a thread of its own so that the reading thread can wait for the
// read and the interrupt event together: a synchronous pipe read can neither be waited on nor
// be cancelled everywhere (Wine). An abandoned read keeps its record and thread until the
// process ends, which is soon, since an interrupt ends the run.
struct PipeRead {
    HANDLE pipe;
    std::vector<char> buffer;
    DWORD count = 0;
    BOOL read = FALSE;
    DWORD error = ERROR_SUCCESS;
};

DWORD WINAPI read_pipe_on_thread(void* parameter) {
    auto* pending = static_cast<PipeRead*>(parameter);
    pending->read = ReadFile(pending->pipe, pending->buffer.data(),
                             static_cast<DWORD>(pending->buffer.size()), &pending->count, nullptr);
    if (!pending->read) pending->error = GetLastError();
    return 0;
}

// The result of ReadFile on the pipe, or false with ERROR_OPERATION_ABORTED once the reads end.
bool read_pipe(HANDLE pipe, char* buffer, std::size_t size, DWORD& count) {
    auto* pending = new PipeRead{pipe, std::vector<char>(size)};
    const HANDLE thread = CreateThread(nullptr, 0, read_pipe_on_thread, pending, 0, nullptr);
    if (thread == nullptr) {
        delete pending;
        return ReadFile(pipe, buffer, static_cast<DWORD>(size), &count, nullptr) != 0;
    }
    HANDLE waits[3] = {thread};
    DWORD waited = 1;
    for (HANDLE event : {read_end_event, read_stop_event})
        if (event != nullptr) waits[waited++] = event;
    if (WaitForMultipleObjects(waited, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CloseHandle(thread);
        SetLastError(ERROR_OPERATION_ABORTED);
        return false; // the thread still owns `pending`
    }
    CloseHandle(thread);
    count = pending->count;
    std::copy_n(pending->buffer.data(), count, buffer);
    const bool read = pending->read != 0;
    const DWORD error = pending->error;
    delete pending;
    SetLastError(error);
    return read;
}

} // namespace

void end_reads_at(NativeFile event) {
    read_end_event = handle_of(event);
}

void stop_reads_at(NativeFile event) {
    read_stop_event = event == NO_NATIVE_FILE ? nullptr : handle_of(event);
}

bool is_console_input(NativeFile file) {
    DWORD mode = 0;
    return GetConsoleMode(handle_of(file), &mode) != 0;
}

long long read_native_file(NativeFile file, char* buffer, std::size_t size) {
    const HANDLE handle = handle_of(file);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return -1;
    if (reads_ended()) return 0;
    DWORD n = 0;
    const bool pipe =
        (read_end_event != nullptr || read_stop_event != nullptr) && GetFileType(handle) == FILE_TYPE_PIPE;
    if (!(pipe ? read_pipe(handle, buffer, size, n)
               : ReadFile(handle, buffer, static_cast<DWORD>(size), &n, nullptr))) {
        if (reads_ended()) return 0;
        // A pipe whose writer has gone is the end of the input.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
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

bool file_is_owners_alone(NativeFile) {
    return true;
}
