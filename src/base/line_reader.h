// The line reader behind the options file, the input file and standard input: byte-order
// marks, UTF-8 and UTF-16LE decoding and text-mode line ends, the same on both platforms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/native_file.h"

enum class TextEncoding { utf8, utf16le };

// The longest piece one read hands out, in characters; a longer line comes in several pieces.
constexpr std::size_t LINE_PIECE_CHARS = 32767;

struct LineReader {
    NativeFile file = NO_NATIVE_FILE; // the open file or standard input
    std::wstring path;                // the file's path; empty for standard input
    std::uint64_t lines_taken = 0;    // lines (records) its user has taken whole, for messages
    bool owns_file = false;
    bool console = false; // typed text read as characters (a console on Windows)
    TextEncoding encoding = TextEncoding::utf8;
    std::vector<char> bytes; // raw input not decoded yet
    std::size_t byte_pos = 0;
    std::wstring text; // decoded input not handed out yet
    std::size_t text_pos = 0;
    bool end_of_input = false; // end of file, read error or Ctrl+Z seen
    bool text_mode = true;     // Ctrl+Z ends the input; off for NUL-separated records
};

// Opens a file for reading, others may read but not write it meanwhile. A mark at the start
// decides the encoding (EF BB BF UTF-8, FF FE UTF-16LE), otherwise `encoding` holds; a file that
// starts FE FF is refused. Prints nothing; answers false when the file cannot be opened.
bool open_line_reader(LineReader& reader, const std::wstring& path, TextEncoding encoding);
// Reads standard input in the given encoding; no mark is looked for. Typed text on a console
// is read as characters, whatever the encoding.
void open_stdin_reader(LineReader& reader, TextEncoding encoding);
// The next piece of text: characters up to and including a line feed, at most LINE_PIECE_CHARS;
// a CR directly before LF is dropped and Ctrl+Z ends the input. False at the end of the input.
bool read_line_piece(LineReader& reader, std::wstring& line);
// The next NUL-separated record, without its NUL, whole whatever its content (line breaks, CR and
// Ctrl+Z included); the last record needs no NUL. Of a record longer than `most_chars` only that
// many characters are kept and `too_long` is set: the rest is read and passed over, so that its
// length costs no memory. False at the end of the input. Sets the reader to binary-safe text:
// call it from the first read on.
bool read_record(LineReader& reader, std::wstring& record, std::size_t most_chars, bool& too_long);
void close_line_reader(LineReader& reader);
