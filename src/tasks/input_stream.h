// Reading the input file and standard input while the batch runs (--stream): a thread of its
// own only reads, and the main thread turns what it read into commands when it looks, so that
// the queue, the messages and the job log stay on the main thread.
#pragma once

#include <string>

#include "base/native_file.h"

// Opens the input file (when one is given) and starts reading it and then standard input (when
// read_stdin is set) on the reader thread. False after "ERROR: Unbale to open file ..." when the
// file cannot be opened (nothing is read then), or after one error line when the thread or its
// events cannot be made.
bool start_input_stream();
// Moves what has been read since the last call through the readers' rules into the task queue
// (messages of a bad line included); false once the input has ended and all of it is taken.
// Main thread only.
bool take_streamed_input();
// Blocks until something read waits to be taken or the input has ended.
void wait_for_streamed_input();
// Signalled while something read waits to be taken or the input has ended: a wake event.
NativeFile streamed_input_event();
// Ends the reading, also a read that waits for input that never comes, and lets the thread go.
// What was read and not taken is dropped.
void stop_input_stream();

// --- platform side (input_stream_posix.cpp / input_stream_win32.cpp) ---
// Runs `body(context)` on a thread of its own, which on Linux takes no asynchronous signal: those stay
// with the main thread, whose handlers and signal descriptors expect them. False when the
// thread cannot be made.
bool start_reader_thread(void (*body)(void*), void* context);
