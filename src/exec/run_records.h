// The records of a batch: the table of running tasks and the tallies of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/options.h"
#include "exec/task.h"

// The running tasks, each in the slot it took at its launch; an empty slot holds nothing. The
// scheduler makes as many slots as tasks may run at once.
struct ProcessTable {
    std::vector<std::unique_ptr<Task>> slots;
    // The slot filled most recently; the search for a free slot starts after it. Never reset.
    std::uint32_t last_slot = 0;
};

// Invariants: `running` equals the slots in use; completed + failed + running + queued tasks
// equals `total_tasks`. `exit_code` only grows.
struct RunCounters {
    std::uint32_t total_tasks = 0;
    std::uint32_t running = 0;
    std::uint32_t completed = 0;
    std::uint32_t failed = 0;
    std::uint32_t exit_code = 0;
};

extern ProcessTable process_table;
extern RunCounters run_counters;

// Clears the tallies (all but total_tasks) and empties every slot; last_slot is kept.
void reset_run_records();

// Raises exit_code to `code` when that is larger (unsigned comparison).
void raise_exit_code(std::uint32_t code);
