// Tagged output on Windows: anonymous pipes, read by blocking ReadFile calls on the readers'
// own threads (anonymous pipes have no overlapped reads); the end of every writer shows as a
// broken pipe.
#include <windows.h>

#include "base/native_file_win32.h"
#include "exec/tagged_output.h"
#include "tasks/input_stream.h"

const std::string_view OUTPUT_LINE_BREAK = "\r\n";

namespace {
thread_local DWORD last_error = 0;

void read_pipe_to_its_end(void* context) {
    PipeReader* const reader = static_cast<PipeReader*>(context);
    while (serve_pipe_reader(reader)) {
    }
    end_pipe_reader(reader);
}
} // namespace

bool watch_pipe_reader(PipeReader* reader, NativeFile) {
    // A thread per pipe, in blocking reads.
    return start_reader_thread(read_pipe_to_its_end, reader);
}

bool create_output_pipe(NativeFile& read_end, NativeFile& write_end) {
    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    if (!CreatePipe(&reading, &writing, nullptr, 0)) return false;
    // The child inherits a copy of the write end made for it alone; the program keeps none.
    const NativeFile child_end = child_copy(native_file_of(writing));
    CloseHandle(writing);
    if (child_end == NO_NATIVE_FILE) {
        CloseHandle(reading);
        return false;
    }
    read_end = native_file_of(reading);
    write_end = child_end;
    return true;
}

long long read_output(NativeFile file, char* buffer, std::size_t size) {
    DWORD got = 0;
    const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (ReadFile(handle_of(file), buffer, chunk, &got, nullptr)) return got;
    last_error = GetLastError();
    return last_error == ERROR_BROKEN_PIPE || last_error == ERROR_HANDLE_EOF ? 0 : -1;
}

std::uint32_t last_output_error() {
    return last_error != 0 ? last_error : GetLastError();
}

bool rewind_output_file(NativeFile file) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) != 0;
}

bool write_standard_stream_bytes(StandardStream stream, std::string_view bytes) {
    std::size_t written = 0;
    const bool whole = write_standard_handle(
        GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), bytes.data(),
        bytes.size(), written);
    if (!whole) last_error = GetLastError();
    return whole;
}
