// The scheduler: runs the queued commands, at most max_instances at a time, with the time limit,
// the abort rule, interrupts, the progress title and the tallies of the run.
#pragma once

#include <cstdint>

// Runs the batch until the queue is empty and no child runs, or until an abort, an interrupt
// or a failed wait ends it. Afterwards no child runs, RunCounters hold the outcome and the
// queue holds the skipped commands.
void run_scheduler();

