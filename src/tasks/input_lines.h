// Commands from the input file and standard input: one command per line, each line split into
// tokens (or taken whole) and handed to command assembly or pattern expansion.
#pragma once

#include <cstdint>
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

// The longest line (or record) that is run: the longest command line Windows takes. A longer one
// is not run at all, so that no part of it ever runs as a command of its own.
constexpr std::size_t LONGEST_INPUT_LINE = LINE_PIECE_CHARS;

// One line of input as read_commands takes it (a NUL-separated record with null_records).
struct InputLine {
    std::wstring text;        // the line with its line feed, or the record; empty when too long
    bool too_long = false;    // longer than LONGEST_INPUT_LINE, without its line end
    std::uint64_t number = 0; // of a line too long: its number in its input, from 1
    std::wstring source;      // of a line too long: its input's path, empty for standard input
};

// The next line of input. A line too long is read to its end and passed over, a piece at a time,
// however long it is. False at the end of the input. Prints nothing.
bool read_input_line(LineReader& reader, InputLine& line);
// Takes one line as read_commands does: trimmed and skipped when blank (a record only when
// empty), reported when it holds a NUL, otherwise handed to process_line (process_record). A line
// too long is reported with its input and number, and queued as a task that fails without
// running.
void take_input_line(const InputLine& line);

// Reads the commands of the file at `path` (UTF-8, or UTF-16LE with input_utf16; a byte-order
// mark decides). False after "ERROR: Unbale to open file ..." when it cannot be opened.
bool read_command_file(const std::wstring& path);

// Reads the reader to its end: each line is trimmed, blank ones are skipped, the others go to
// process_line; with null_records each non-empty record goes to process_record; a line too long
// goes to take_input_line. A read error ends the input like its end does.
void read_commands(LineReader& reader);

// --- platform side (line_split_posix.cpp / line_split_win32.cpp) ---
// Splits the line into tokens and hands them on; ends the process when splitting fails.
void split_line_and_hand_off(const std::wstring& line);
