// Redirection files: a fresh file per child in the output directory, named after the time of
// the launch, starting with a header that names the command line.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/native_file.h"

// Creates the next free "YYYYMMDD-HHMMSS-xxxxx.log" in `out_path` and writes its header.
// Answers a handle the child can be given as output (inheritable on Windows, close-on-exec on
// Linux), positioned after the header; or NO_NATIVE_FILE after the warning
// "Warning: Failed to open redirection file!". The caller closes it.
NativeFile create_redirection_file(const std::wstring& out_path, const std::wstring& command_line);

// The first name for the current local second (counter 00000 to fffff) under which nothing
// exists yet; empty when the clock cannot be read or every name of this second is taken.
std::wstring find_free_file_name(const std::wstring& out_path);
// The same for a given moment.
std::wstring find_free_file_name(const std::wstring& out_path, const std::tm& when);

// --- portable pieces, exposed for tests ---
constexpr std::uint32_t MAX_REDIRECTION_COUNTER = 0xFFFFF;
// The directory text as given, DIRECTORY_SEPARATOR (added even after a trailing one), the
// moment as "%Y%m%d-%H%M%S", "-", the counter as five lower-case hex digits, ".log".
std::wstring redirection_file_name(const std::wstring& out_path, const std::tm& when, std::uint32_t counter);
// The bytes a redirection file starts with: EF BB BF, the command line in UTF-8, CR LF CR LF.
std::string redirection_header(const std::wstring& command_line);

// --- platform side (redirection_posix.cpp / redirection_win32.cpp) ---
// "\" on Windows, "/" on Linux.
extern const wchar_t DIRECTORY_SEPARATOR;
// True when a file, directory or link of that name exists; a name that cannot be tested counts
// as free.
bool file_name_taken(const std::wstring& name);
// Creates (or truncates) the file for writing, shared for reading only, writes `header` and
// answers the handle, inheritable on Windows and close-on-exec on Linux; NO_NATIVE_FILE, with
// nothing printed, when it cannot be created.
NativeFile create_output_file(const std::wstring& name, std::string_view header);
