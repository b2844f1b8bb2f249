// The log file: time-stamped records of a run appended to a text file, flushed after each
// record so that a killed run keeps what it wrote.
#pragma once

#include <string>
#include <string_view>

#include "output/format.h"

// Opens the log for appending (UTF-8 mark for a new or empty file, UTF-16LE continued when the
// file starts FF FE, a separator line when it already holds records). On failure prints
// "ERROR: Failed to open log file ..." and the run goes on without a log.
void open_log(const std::wstring& path);
bool log_is_open();
// Appends "[YYYY:MM:DD hh:mm:ss] " and the text as one record. Only called while the log is open.
void write_log_record(std::wstring_view text);

template <class... Args> void write_log(FormatText<Args...> format, const Args&... args) {
    write_log_record(format_text<Args...>(format, args...));
}

// Exit routine registered by open_log.
void close_log();
