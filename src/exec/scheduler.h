// The scheduler: runs the queued commands, at most max_instances at a time, with the time limits,
// the abort rule, interrupts, the progress title and the tallies of the run.
#pragma once

#include "exec/launcher.h"

// Commands that are still being read while the batch runs (--stream).
struct InputFeed {
    // Moves what has been read since its last call into the task queue; false once the input
    // has ended and all of it is queued.
    bool (*take_input)();
    // A wake event, signalled while something read waits to be taken or the input has ended.
    NativeFile ready_event;
};

// Runs the batch through `launcher` until the queue is empty, no task runs and the input of
// `feed` (none when null) has ended, or until an abort, an interrupt or a failed wait ends it.
// Afterwards no task runs, RunCounters hold the outcome and the queue holds the skipped
// commands. While input may still come, the title and the progress line show the tasks known
// so far and no estimate.
void run_scheduler(const Launcher& launcher, const InputFeed* feed = nullptr);
