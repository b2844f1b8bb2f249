// Native files on Windows: handles opened so that others may read but not write them meanwhile,
// not inherited by children.
#include "base/native_file_win32.h"

#include <algorithm>
#include <mutex>
#include <string>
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

// How long a write to a standard pipe goes on waiting once the interrupt event is signalled: a
// slow reader still takes the last messages, a reader that is gone does not hold the run.
constexpr DWORD PATIENCE_AFTER_END_MS = 1000;

// The writing thread of one standard handle that is a pipe. The bytes are its own copy: a write
// given up keeps them, and its thread, until the process ends.
struct StandardWriter {
    // Held for a whole write: threads that copy tagged output write too.
    std::mutex lock;
    HANDLE target = nullptr;
    HANDLE work = nullptr; // auto-reset: bytes are handed over
    HANDLE done = nullptr; // auto-reset: they are written, or the write failed
    std::string bytes;
    std::size_t written = 0;
    DWORD error = ERROR_SUCCESS;
    bool given_up = false;
};

StandardWriter standard_writers[2];
std::mutex writers_lock;

DWORD WINAPI write_on_thread(void* parameter) {
    auto* writer = static_cast<StandardWriter*>(parameter);
    for (;;) {
        WaitForSingleObject(writer->work, INFINITE);
        writer->written = 0;
        writer->error = ERROR_SUCCESS;
        while (writer->written < writer->bytes.size()) {
            const std::size_t left = writer->bytes.size() - writer->written;
            const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
            DWORD n = 0;
            if (!WriteFile(writer->target, writer->bytes.data() + writer->written, chunk, &n, nullptr) || n == 0) {
                writer->error = n == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_WRITE_FAULT : GetLastError();
                break;
            }
            writer->written += n;
        }
        SetEvent(writer->done);
    }
}

// The writer of `handle`, made on its first write; null when the handle is no pipe, when no
// interrupt event exists yet, or when no thread can be made.
StandardWriter* writer_of(HANDLE handle) {
    const std::lock_guard<std::mutex> hold(writers_lock);
    for (StandardWriter& writer : standard_writers)
        if (writer.target == handle) return &writer;
    if (read_end_event == nullptr || GetFileType(handle) != FILE_TYPE_PIPE) return nullptr;
    for (StandardWriter& writer : standard_writers) {
        if (writer.target != nullptr) continue;
        writer.work = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        writer.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE thread = writer.work != nullptr && writer.done != nullptr
                            ? CreateThread(nullptr, 64 * 1024, write_on_thread, &writer, 0, nullptr)
                            : nullptr;
        if (thread == nullptr) {
            for (HANDLE event : {writer.work, writer.done})
                if (event != nullptr) CloseHandle(event);
            writer.work = writer.done = nullptr;
            return nullptr;
        }
        CloseHandle(thread);
        writer.target = handle;
        return &writer;
    }
    return nullptr;
}

bool write_directly(HANDLE handle, const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    while (written < size) {
        const std::size_t left = size - written;
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!WriteFile(handle, data + written, chunk, &n, nullptr)) return false;
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        written += n;
    }
    return true;
}

} // namespace

bool write_standard_handle(HANDLE handle, const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    if (size == 0) return true;
    StandardWriter* writer = writer_of(handle);
    if (writer == nullptr) return write_directly(handle, data, size, written);
    const std::lock_guard<std::mutex> hold(writer->lock);
    if (writer->given_up) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }
    writer->bytes.assign(data, size);
    SetEvent(writer->work);
    const HANDLE waits[2] = {writer->done, read_end_event};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 &&
        WaitForSingleObject(writer->done, PATIENCE_AFTER_END_MS) != WAIT_OBJECT_0) {
        writer->given_up = true;
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }
    written = writer->written;
    SetLastError(writer->error);
    return writer->error == ERROR_SUCCESS;
}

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
