// Native files: the operating system's own file (a HANDLE on Windows, a descriptor on Linux)
// behind one portable type, with the few operations the portable code needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Holds a HANDLE or a descriptor; only the platform files (native_file_posix.h,
// native_file_win32.h) look inside.
enum class NativeFile : std::intptr_t {};
constexpr NativeFile NO_NATIVE_FILE = static_cast<NativeFile>(-1);

// Opens an existing regular file for reading, others may read but not write it meanwhile, not
// inherited by children; NO_NATIVE_FILE on failure (a directory included).
NativeFile open_file_for_reading(const std::wstring& path);
NativeFile native_standard_input();
// Reads up to `size` bytes: the count, 0 at the end of the input, negative on an error.
long long read_native_file(NativeFile file, char* buffer, std::size_t size);
// Writes every byte, retrying after a signal; stops at the first other error.
void write_native_file(NativeFile file, std::string_view bytes);
void close_native_file(NativeFile file);
