// The log file: time-stamped records of a run appended to a text file, written straight to the
// file record by record so that a killed run keeps everything it logged.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "base/native_file.h"
#include "base/whole_lines.h"
#include "output/format.h"

// Opens the log for appending (UTF-8 mark for a new or empty file, UTF-16LE continued when the
// file starts FF FE, a separator line when it already holds more than a mark), after cutting off
// a last line without its line feed. Others may read
// the file but not write it while it is open, and children do not inherit it. On failure
// (a file starting FE FF included) prints "ERROR: Failed to open log file ..." and the run goes
// on without a log. Does nothing while a log is open.
void open_log(const std::wstring& path);
bool log_is_open();
// Appends "[YYYY:MM:DD hh:mm:ss] " (local time) and the text as one record. Only called while
// the log is open; a record whose time cannot be read is left out whole.
void write_log_record(std::wstring_view text);

template <class... Args> void write_log(FormatText<Args...> format, const Args&... args) {
    write_log_record(format_text<Args...>(format, args...));
}

// Exit routine registered by open_log; closes the log if it is open.
void close_log();

// --- the file format (portable), exposed for tests ---
enum class LogEncoding { utf8, utf16le, refused };
// How a file that starts with these bytes (up to three) is continued: FF FE in UTF-16LE,
// FE FF not at all, anything else in UTF-8.
LogEncoding log_encoding_of(std::string_view first_bytes);
// The bytes of `text` in the log: every line feed written as CR LF, then encoded.
std::string encode_log_text(std::wstring_view text, LogEncoding encoding);
// Written, without a stamp, when a file that holds more than a byte-order mark is opened.
constexpr const wchar_t* LOG_SEPARATOR = L"---------------------\n";
// "[2016:06:08 09:05:03] " for that moment.
std::wstring log_record_prefix(const std::tm& when);
// The size a log file of `size` bytes that starts with `first_bytes` keeps once a last line
// without its line feed (a record a killed run left half written) is cut off: its byte-order mark
// stays. `size` when the file is not continued or cannot be read.
std::uint64_t whole_log_size(std::string_view first_bytes, std::uint64_t size, const ReadBytesAt& read_at);
// Appends one record stamped with `when`.
void write_log_record_at(const std::tm& when, std::wstring_view text);

// --- platform side (log_file_posix.cpp / log_file_win32.cpp) ---
// Opens or creates the file for reading and appending, closed to children, with other writers
// kept out; a regular file is cut back to whole_log_size. Positioned at its end; answers its
// first bytes (up to three) and its size.
// NO_NATIVE_FILE, printing nothing, when the file cannot be opened that way.
NativeFile open_log_file(const std::wstring& path, std::string& first_bytes, std::uint64_t& size);
// Appends the bytes whole or not at all: after a short write (a full disk) the file is cut back
// to where they began, so the next record does not start in the middle of a line.
void append_log_bytes(NativeFile file, std::string_view bytes);
