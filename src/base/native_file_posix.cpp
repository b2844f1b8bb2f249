// Native files on Linux: descriptors opened close-on-exec, reads and writes retried after a
// signal, writes waiting while a non-blocking descriptor is full, and an end event that ends
// the waits.
#include "base/native_file_posix.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"

namespace {

int end_event = -1;
int stop_event = -1;

// How long a write that waits for room goes on waiting once the end event is signalled: a slow
// reader still takes the last records, a reader that is gone does not hold up the end of the run.
constexpr int PATIENCE_AFTER_END_MS = 1000;

// Per standard stream (1, 2): -2 until it is first written, -1 once given up, else the
// descriptor its writes go through. Threads that copy tagged output write too.
std::atomic<int> stream_descriptors[3] = {-2, -2, -2};

} // namespace

bool wait_until_writable(int fd) {
    pollfd ready[2] = {{fd, POLLOUT, 0}, {end_event, POLLIN, 0}};
    const nfds_t count = end_event < 0 ? 1 : 2;
    int n;
    while ((n = ::poll(ready, count, -1)) < 0 && errno == EINTR) {
    }
    if (n < 0) return false;
    if (ready[0].revents != 0) return true;
    pollfd writable{fd, POLLOUT, 0};
    while ((n = ::poll(&writable, 1, PATIENCE_AFTER_END_MS)) < 0 && errno == EINTR) {
    }
    if (n > 0) return true;
    if (n == 0) errno = EAGAIN;
    return false;
}

int standard_stream_descriptor(int standard_fd) {
    std::atomic<int>& known = stream_descriptors[standard_fd];
    int current = known.load();
    if (current != -2) return current;
    int fd = standard_fd;
    struct stat info {};
    if (::fstat(standard_fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
        // A new open file description of the same pipe: O_NONBLOCK on the shared one would
        // reach the tasks that write to it too.
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", standard_fd);
        const int reopened = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (reopened >= 0) fd = reopened;
    }
    // Another thread may have chosen first: its choice stands.
    if (!known.compare_exchange_strong(current, fd)) {
        if (fd != standard_fd) ::close(fd);
        return current;
    }
    return fd;
}

void give_up_standard_stream(int standard_fd) {
    stream_descriptors[standard_fd] = -1;
}

bool write_standard_stream(int standard_fd, const char* data, std::size_t size) {
    const int fd = standard_stream_descriptor(standard_fd);
    if (fd < 0) return false;
    if (write_all(fd, data, size)) return true;
    if (errno == EAGAIN) give_up_standard_stream(standard_fd);
    return false;
}

void end_reads_at(NativeFile event) {
    end_event = descriptor_of(event);
}

void stop_reads_at(NativeFile event) {
    stop_event = descriptor_of(event);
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
        // A negative descriptor is passed over by poll.
        pollfd ready[3] = {{fd, POLLIN, 0}, {end_event, POLLIN, 0}, {stop_event, POLLIN, 0}};
        if (::poll(ready, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (ready[1].revents != 0 || ready[2].revents != 0) return 0;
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
            // A non-blocking descriptor (a terminal or pipe shared with a program that made it
            // so, a log that is a named pipe) refuses while it is full: the text waits until it
            // can be taken.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable(fd)) continue;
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

bool file_is_owners_alone(NativeFile file) {
    struct stat info {};
    if (::fstat(descriptor_of(file), &info) != 0) return false;
    const bool owner_trusted = info.st_uid == ::geteuid() || info.st_uid == 0;
    return owner_trusted && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
