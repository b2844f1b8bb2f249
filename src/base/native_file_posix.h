// Native files on Linux: descriptors, and the write-everything loop the console, the log and the
// fatal path share.
#pragma once

#include <cstddef>

#include "base/native_file.h"

inline int descriptor_of(NativeFile file) {
    return static_cast<int>(file);
}
inline NativeFile native_file_of(int fd) {
    return fd < 0 ? NO_NATIVE_FILE : static_cast<NativeFile>(fd);
}

// Writes every byte, retrying after a signal and waiting while a non-blocking descriptor is
// full, at most a second more once the event given to end_reads_at is signalled (then false
// with EAGAIN); stops at the first other error. True when every byte was written. Only makes
// system calls, so the fatal path may use it from a signal handler.
bool write_all(int fd, const char* data, std::size_t size);

// Waits until the descriptor takes more bytes (or fails), beside the end event: false with
// EAGAIN when it still has no room a second after the end event.
bool wait_until_writable(int fd);

// The descriptor through which the program writes its standard output or error (1 or 2). A
// pipe is opened a second time, non-blocking, so that a reader that takes nothing holds the
// program only as long as write_all waits (to a second after the end event); anything else is
// the standard descriptor itself (a file shares its offset with the tasks' writes). Once a write
// has given up, the stream is given up: -1, and every later write to it is dropped.
int standard_stream_descriptor(int standard_fd);
// Notes that a write to the stream gave up after the end event (see above).
void give_up_standard_stream(int standard_fd);
// write_all to standard output or error through standard_stream_descriptor.
bool write_standard_stream(int standard_fd, const char* data, std::size_t size);
