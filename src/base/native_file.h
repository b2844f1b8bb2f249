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

// Opens an existing file for reading, others may read but not write it meanwhile, not
// inherited by children; NO_NATIVE_FILE on failure (a directory included). A pipe with no
// writer yet opens at once (Linux): the first read waits for one.
NativeFile open_file_for_reading(const std::wstring& path);
NativeFile native_standard_input();
// Reads up to `size` bytes: the count, 0 at the end of the input, negative on an error. Once
// the event given to end_reads_at (or stop_reads_at) is signalled, a read that waits returns and every read
// answers the end of the input.
long long read_native_file(NativeFile file, char* buffer, std::size_t size);
// Whether the file is an interactive console read as characters (Windows; on Linux a terminal
// is read as bytes like any other file).
bool is_console_input(NativeFile file);
// Reads typed text from a console, appended to `text`: the count of characters, 0 at the end
// of the input (or at an interrupt), negative on an error.
long long read_console_text(NativeFile file, std::wstring& text);
// The interrupt event: from now on it ends every read, so that set-up can be stopped however
// long its input lasts or waits; on Linux a write that waits for room gives up a second after it.
void end_reads_at(NativeFile event);
// A second event that ends every read as the interrupt event does (input whose reading is given
// up before its end); writes do not heed it. NO_NATIVE_FILE: none from now on.
void stop_reads_at(NativeFile event);
// Writes every byte, retrying after a signal; stops at the first other error. True when every
// byte was written.
bool write_native_file(NativeFile file, std::string_view bytes);
void close_native_file(NativeFile file);
// Whether the file's contents can be taken as the user's own settings: on Linux, owned by the user
// running the program or by root, and writable by nobody else; always true on Windows, where the
// file's folder decides.
bool file_is_owners_alone(NativeFile file);
