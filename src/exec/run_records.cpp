// The records of a batch (portable).
#include "exec/run_records.h"

ProcessTable process_table;
RunCounters run_counters;

void reset_run_records() {
    run_counters.running = 0;
    run_counters.exit_code = 0;
    run_counters.completed = 0;
    run_counters.failed = 0;
    // Resetting each slot destroys the Task it owns, but the vector keeps its size.
    for (std::unique_ptr<Task>& slot : process_table.slots)
        slot.reset();
}

void raise_exit_code(std::uint32_t code) {
    // Keeps the largest code: raising with 3 and then 1 leaves exit_code at 3.
    if (code > run_counters.exit_code) run_counters.exit_code = code;
}
