// Redirection files: a fresh file per child in the output directory, named after the time of
// the launch, starting with a header that names the command line.
#pragma once

#include <cstdint>
#include <string>

// An operating-system file handle (a HANDLE on Windows, a descriptor on Linux) or NO_NATIVE_FILE.
using NativeFile = std::intptr_t;
constexpr NativeFile NO_NATIVE_FILE = -1;

// Creates the next free "YYYYMMDD-HHMMSS-xxxxx.log" in `out_path` and writes its header.
// Answers a handle the child can be given as output (inheritable on Windows, close-on-exec on
// Linux), positioned after the header; or NO_NATIVE_FILE after the warning
// "Warning: Failed to open redirection file!". The caller closes it.
NativeFile create_redirection_file(const std::wstring& out_path, const std::wstring& command_line);
