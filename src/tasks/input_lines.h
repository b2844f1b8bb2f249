// Commands from the input file and standard input: one command per line, each line split into
// tokens (or taken whole) and handed to command assembly or pattern expansion.
#pragma once

#include <string>

#include "base/line_reader.h"

// Traces the line ("Read line: %s\n"), splits it into tokens as CommandLineToArgvW does (the
// whole line is one token with no_split_lines) and hands them on without a separator, so the
// line gives at most one command. `line` is trimmed and not empty.
void process_line(const std::wstring& line);

// Traces the NUL-separated record ("Read line: %s\n") and hands it on as one token that is to
// reach the child as exactly one argument.
void process_record(const std::wstring& record);

// Opens the input file at `path` as read_command_file reads it. False after "ERROR: Unbale to
// open file ..." when it cannot be opened.
bool open_command_file(LineReader& reader, const std::wstring& path);

// The next piece of input as read_commands takes it: a line piece, or a NUL-separated record
// with null_records. False at the end of the input. Prints nothing.
bool read_input_piece(LineReader& reader, std::wstring& piece);
// Takes one piece as read_commands does: trimmed and skipped when blank (a record only when
// empty), reported when it holds a NUL, otherwise handed to process_line (process_record).
void take_input_piece(const std::wstring& piece);

// Reads the commands of the file at `path` (UTF-8, or UTF-16LE with input_utf16; a byte-order
// mark decides). False after "ERROR: Unbale to open file ..." when it cannot be opened.
bool read_command_file(const std::wstring& path);

// Reads the reader to its end: each piece is trimmed, blank ones are skipped, the others go to
// process_line; with null_records each non-empty record goes to process_record. A read error
// ends the input like its end does.
void read_commands(LineReader& reader);

// --- platform side (line_split_posix.cpp / line_split_win32.cpp) ---
// Splits the line into tokens and hands them on; ends the process when splitting fails.
void split_line_and_hand_off(const std::wstring& line);
