// The scheduler: runs the queued commands, at most max_instances at a time, with the time limit,
// the abort rule, interrupts, the progress title and the tallies of the run.
#pragma once

#include <cstdint>

// Runs the batch until the queue is empty and no child runs, or until an abort, an interrupt
// or a failed wait ends it. Afterwards no child runs, RunCounters hold the outcome and the
// queue holds the skipped commands.
void run_scheduler();

// Waits for one running child to end (at least one must run). Answers its slot, or -1 when the
// time limit passed (`timed_out`), an interrupt came (`interrupted`) or the wait failed; or the
// slot of a task that has run for its own limit (`task_expired`), still running.
int wait_for_child(bool& timed_out, bool& interrupted, bool& task_expired);

// Kills the task in `slot` that has run for its limit, after one error line naming its command
// and the limit; it counts as failed and raises exit_code to at least 1.
void kill_expired_task(std::uint32_t slot);

// Counts the ended child in `slot` and frees the slot: true when the task completed, false when
// it failed (non-zero exit code unless ignored, or an unreadable one). Raises exit_code.
bool collect_child(std::uint32_t slot);

// Kills every running child and frees its slot; each counts as failed. Prints nothing and does
// not wait for them to end.
void terminate_all_children();
