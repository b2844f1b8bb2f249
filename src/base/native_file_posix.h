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
