// Grouped output (--group): each task's standard output and error go to two unnamed temporary
// files of their own, which are copied whole to the program's standard output and error when
// the task ends, so that the output of tasks never interleaves.
#pragma once

#include <cstdint>
#include <string>

#include "base/native_file.h"
#include "exec/task.h"

// --keep-order: how many ended tasks may wait for their turn at once, per slot, each holding
// its two files.
constexpr std::uint32_t KEEP_ORDER_BACKLOG_PER_SLOT = 4;

// Creates the task's two files (deleted when closed, never held in memory) into `files` and
// answers handles of them for the child, which the caller closes after the launch unless
// children_share_group_files(). A stream of the program's that goes to the null device gets no
// file: the child is given the null device. False, after the warning "WARNING: Failed to create
// the files for grouped output!", when they cannot be made: the task then writes to the console
// as without --group.
bool open_group_files(GroupFiles& files, NativeFile& child_output, NativeFile& child_error);

// Copies what the task wrote, output first, then error, whole, to the program's own standard
// output and error, and closes (so deletes) the files. Nothing when it has none. False, after one
// error that names the task's `command_line`, how many bytes were lost and the system's reason,
// when a copy could not be completed (a full disk, a reader that went away). With a `tag_prefix`
// (--tag) every line starts with it.
bool finish_group_output(GroupFiles& files, const std::wstring& command_line,
                         const std::string* tag_prefix = nullptr);

// --- platform side (group_output_posix.cpp / group_output_win32.cpp) ---

enum class StandardStream { output, error };

// A new temporary file for reading and writing that no other process can open and that is gone
// once closed, not inherited; NO_NATIVE_FILE when it cannot be made. Prints nothing.
NativeFile open_unnamed_file();
// A copy of `file` for a child to be given as its output; NO_NATIVE_FILE on failure.
NativeFile child_copy(NativeFile file);
// Whether a child is given the group files themselves, which the program keeps open: where the
// child makes its own inheritable copies (Linux: its dup2; close-on-exec keeps them from every
// other child). Else (Windows) it is given inheritable copies, closed once it runs.
bool children_share_group_files();
// The null device, kept open for the run, when the program's standard `stream` goes there (and
// children share the group files); else NO_NATIVE_FILE.
NativeFile null_standard_stream(StandardStream stream);

// How a copy went: the file's size, the bytes that reached the target, and the system's error
// code when they are fewer.
struct CopyResult {
    std::uint64_t size = 0;
    std::uint64_t copied = 0;
    std::uint32_t error = 0;
};

// Copies the file from its start, whole, to the program's standard output or error.
CopyResult copy_to_standard_stream(NativeFile file, StandardStream stream);
