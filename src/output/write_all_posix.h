// Linux only: writing a whole buffer to a descriptor, shared by the console, the log and the
// fatal path.
#pragma once

#include <cstddef>

// Writes every byte, retrying after a signal; stops at the first other error. Only makes
// system calls, so the fatal path may use it from a signal handler.
void write_all(int fd, const char* data, std::size_t size);
