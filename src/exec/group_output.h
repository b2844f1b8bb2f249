// Grouped output (--group): each task's standard output and error go to two unnamed temporary
// files of their own, which are copied whole to the program's standard output and error when
// the task ends, so that the output of tasks never interleaves.
#pragma once

#include <cstdint>

#include "base/native_file.h"

// Creates the two files of the slot's task (deleted when closed, never held in memory) and
// answers handles of them for the child, which the caller closes after the launch. False,
// after the warning "WARNING: Failed to create the files for grouped output!", when they cannot
// be made: the task then writes to the console as without --group.
bool open_group_files(std::uint32_t slot, NativeFile& child_output, NativeFile& child_error);

// Copies what the slot's task wrote, output first, then error, whole, to the program's own
// standard output and error, and closes (so deletes) the files. Nothing when the slot has none.
void finish_group_output(std::uint32_t slot);
