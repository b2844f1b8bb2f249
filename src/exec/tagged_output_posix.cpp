// Tagged output on Linux: pipes, watched by one thread in one epoll set, so that a task costs
// two registrations rather than two threads.
#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "base/native_file_posix.h"
#include "exec/tagged_output.h"
#include "tasks/input_stream.h"

const std::string_view OUTPUT_LINE_BREAK = "\n";

namespace {

// A registered pipe: its reader, and its descriptor, taken out of the set before it is closed
// (a child between its clone and its exec may still hold a copy, which would keep the
// registration alive).
struct WatchedPipe {
    PipeReader* reader;
    int descriptor;
};

int watched_set = -1;

void watch_pipes(void*) {
    epoll_event events[64];
    for (;;) {
        const int ready = ::epoll_wait(watched_set, events, 64, -1);
        for (int i = 0; i < ready; ++i) {
            auto* const watched = static_cast<WatchedPipe*>(events[i].data.ptr);
            // Level-triggered: what one read leaves is reported again, after the other pipes'.
            if (serve_pipe_reader(watched->reader)) continue;
            ::epoll_ctl(watched_set, EPOLL_CTL_DEL, watched->descriptor, nullptr);
            end_pipe_reader(watched->reader);
            delete watched;
        }
    }
}

} // namespace

bool watch_pipe_reader(PipeReader* reader, NativeFile pipe) {
    // The thread and its set are made with the first pipe, and last as long as the program.
    static const bool watching = [] {
        watched_set = ::epoll_create1(EPOLL_CLOEXEC);
        return watched_set >= 0 && start_reader_thread(watch_pipes, nullptr);
    }();
    if (!watching) return false;
    auto* const watched = new WatchedPipe{reader, descriptor_of(pipe)};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = watched;
    if (::epoll_ctl(watched_set, EPOLL_CTL_ADD, watched->descriptor, &event) == 0) return true;
    delete watched;
    return false;
}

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
