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

// Writes every byte, retrying after a signal; stops at the first other error. Only makes
// system calls, so the fatal path may use it from a signal handler.
void write_all(int fd, const char* data, std::size_t size);
