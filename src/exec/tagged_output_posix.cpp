// Tagged output on Linux: pipes and plain blocking reads (the readers run on threads of their
// own, so a read may wait as long as the task writes nothing).
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/native_file_posix.h"
#include "exec/tagged_output.h"

const std::string_view OUTPUT_LINE_BREAK = "\n";

bool create_output_pipe(NativeFile& read_end, NativeFile& write_end) {
    // Close-on-exec: the child gets its own copy of the write end through dup2, and no other
    // child keeps the pipe open.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    read_end = native_file_of(ends[0]);
    write_end = native_file_of(ends[1]);
    return true;
}

long long read_output(NativeFile file, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(descriptor_of(file), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

std::uint32_t last_output_error() {
    return static_cast<std::uint32_t>(errno);
}

bool rewind_output_file(NativeFile file) {
    return ::lseek(descriptor_of(file), 0, SEEK_SET) == 0;
}

bool write_standard_stream_bytes(StandardStream stream, std::string_view bytes) {
    return write_standard_stream(stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO, bytes.data(),
                                 bytes.size());
}
