// Tagged output (--tag): every line a task writes reaches the program's standard output or error
// with the task's tag and a TAB before it, and whole: the bytes of two tasks never share a line.
// Grouped output is tagged while it is copied; otherwise the task writes into two pipes that are
// read off the scheduler's thread, so that its loop never waits for a task's output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/native_file.h"
#include "exec/group_output.h"

// Lines being cut out of a task's bytes: a line is handed out, with the prefix before it, once its
// line break has come; what is left at the end is handed out by finish_tagged_lines.
struct LineTagger {
    std::string prefix;
    std::string partial; // the unfinished line, its prefix included
    bool at_line_start = true;
};

// Appends to `out` every line that `bytes` completes, each with the prefix.
void tag_lines(LineTagger& tagger, std::string_view bytes, std::string& out);
// Appends to `out` the unfinished line, prefixed and ended by `line_break`; nothing when there is
// none.
void finish_tagged_lines(LineTagger& tagger, std::string_view line_break, std::string& out);

// What goes before each line of a task: its tag in UTF-8 and a TAB.
std::string tag_prefix(const std::wstring& tag);

// Copies a grouped output file from its start to the standard stream, each line with `prefix`.
CopyResult copy_tagged_file(NativeFile file, StandardStream stream, const std::string& prefix);

// Makes the two pipes of a task that is not grouped and starts the threads that read them and
// write the lines, with `prefix`, to the program's standard output and error. The child's ends go
// to `child_output` and `child_error`, which the caller closes after the launch. False, after the
// warning "WARNING: Failed to create the pipes for tagged output!", when they cannot be made: the
// task then writes untagged, as without --tag.
bool open_tagged_pipes(const std::string& prefix, NativeFile& child_output, NativeFile& child_error);

// Blocks until every pipe made so far has been read to its end, that is until the processes of
// the tasks and whatever they left running have closed them; an interrupt ends the wait early.
void finish_tagged_pipes();

// A pipe being read: its read end, the stream its lines go to, and its unfinished line.
struct PipeReader;
// Reads what the reader's pipe holds, waiting for it, and writes the finished lines; false once
// the pipe has ended and its last line is written.
bool serve_pipe_reader(PipeReader* reader);
// After serve_pipe_reader answered false: closes the pipe and deletes the reader, so that the
// end of the run no longer waits for it.
void end_pipe_reader(PipeReader* reader);

// --- platform side (tagged_output_posix.cpp / tagged_output_win32.cpp) ---

// Has serve_pipe_reader called for `reader` whenever its `pipe` has something to read (or has
// ended), off the scheduler's thread, until it answers false, and then end_pipe_reader; false
// when that cannot be arranged (the reader is then still the caller's).
bool watch_pipe_reader(PipeReader* reader, NativeFile pipe);

// The line break added to an unfinished last line.
extern const std::string_view OUTPUT_LINE_BREAK;
// A pipe whose two ends no child inherits; false when it cannot be made.
bool create_output_pipe(NativeFile& read_end, NativeFile& write_end);
// Reads what is there, waiting for it: the count, 0 at the end (every writer gone), negative on
// an error. Heeds no interrupt.
long long read_output(NativeFile file, char* buffer, std::size_t size);
// The system's code for the last read or write that failed.
std::uint32_t last_output_error();
// Moves the file's position to its start.
bool rewind_output_file(NativeFile file);
// Writes to the program's own standard output or error as the grouped output's copy does: a
// pipe nobody reads holds the write only until a second after an interrupt. False on a failure
// (last_output_error tells it).
bool write_standard_stream_bytes(StandardStream stream, std::string_view bytes);
