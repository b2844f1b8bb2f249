// The scheduler: runs the queued commands, at most max_instances at a time, with the time limits,
// the abort rule, interrupts, the progress title and the tallies of the run.
#pragma once

#include "exec/launcher.h"

// Runs the batch through `launcher` until the queue is empty and no task runs, or until an
// abort, an interrupt or a failed wait ends it. Afterwards no task runs, RunCounters hold the
// outcome and the queue holds the skipped commands.
void run_scheduler(const Launcher& launcher);
