// Native files on Linux: descriptors opened close-on-exec, reads and writes retried after a
// signal, writes waiting while a non-blocking descriptor is full.
#include "base/native_file_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"

namespace {

int read_end_event = -1;

} // namespace

void end_reads_at(NativeFile event) {
    read_end_event = descriptor_of(event);
}

bool is_console_input(NativeFile) {
    return false;
}

long long read_console_text(NativeFile, std::wstring&) {
    // A terminal gives bytes, read by read_native_file; is_console_input never answers true.
    return -1;
}

NativeFile open_file_for_reading(const std::wstring& path) {
    // Without O_NONBLOCK a named pipe with no writer blocks the open itself, where no interrupt
    // can reach it; non-blocking, the reads wait instead, in poll beside the interrupt event.
    const int fd = ::open(to_utf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NO_NATIVE_FILE;
    // A directory opens on Linux but is not a file to read (Windows refuses it too).
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return NO_NATIVE_FILE;
    }
    return native_file_of(fd);
}

NativeFile native_standard_input() {
    return native_file_of(STDIN_FILENO);
}

long long read_native_file(NativeFile file, char* buffer, std::size_t size) {
    const int fd = descriptor_of(file);
    for (;;) {
        // Waiting in poll beside the interrupt event (which stays readable once signalled) ends
        // a read that waits for a pipe or terminal, and input without end (/dev/zero, a
        // producer that never stops) is abandoned at the next read.
        pollfd ready[2] = {{fd, POLLIN, 0}, {read_end_event, POLLIN, 0}};
        const nfds_t count = read_end_event < 0 ? 1 : 2;
        if (::poll(ready, count, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (count == 2 && ready[1].revents != 0) return 0;
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return n;
    }
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A descriptor shared with a program that made it non-blocking (a terminal or pipe
            // we inherited) refuses while it is full: the text waits until it can be taken.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd writable{fd, POLLOUT, 0};
                if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_native_file(NativeFile file, std::string_view bytes) {
    return write_all(descriptor_of(file), bytes.data(), bytes.size());
}

void close_native_file(NativeFile file) {
    ::close(descriptor_of(file));
}
