// The scheduler (portable): launch while slots are free, otherwise block in one wait on all
// running children and the interrupt event; the rules for time-outs, aborts and interrupts.
#include "exec/scheduler.h"

#include "base/process_env.h"
#include "config/options.h"
#include "exec/group_output.h"
#include "exec/job_log.h"
#include "exec/launcher.h"
#include "exec/run_records.h"
#include "exec/wait_plan.h"
#include "output/log_file.h"
#include "output/messages.h"
#include "output/progress_line.h"
#include "tasks/task_queue.h"

namespace {

void set_progress_title() {
    if (options.silent || run_counters.total_tasks == 0) return;
    const std::uint32_t done = run_counters.completed + run_counters.failed;
    const double percent = static_cast<double>(done) / static_cast<double>(run_counters.total_tasks) * 100.0;
    set_console_title(L"[%.1f%%] Corvane - %u task%s running (%u of %u completed)", percent,
                      run_counters.running, run_counters.running != 1 ? L"s" : L"", done,
                      run_counters.total_tasks);
}

// The console title and the progress line follow the tallies.
void report_progress() {
    set_progress_title();
    update_progress_line(ProgressCounts{run_counters.total_tasks,
                                        run_counters.completed + run_counters.failed, run_counters.failed,
                                        run_counters.running});
}

// The task's grouped output, copied whole where the progress line stood.
void print_task_output(std::uint32_t slot) {
    if (!options.group_output) return;
    hide_progress_line();
    finish_group_output(slot);
    show_progress_line();
}

void release_slot(std::uint32_t slot) {
    close_process(slot);
    process_table.slots[slot].in_use = false;
    process_table.slots[slot].process_id = 0;
    --run_counters.running;
}

// How a pass ends: the next pass follows; or the run ends because of --abort, an interrupt or
// a failed wait (which only kills what runs, with no message of its own at the end).
enum class PassEnd { next_pass, aborted, interrupted, wait_failed };

// The end of one running child, or why the wait ended without one; or a task that has run for
// its own limit (`task_expired`, with its slot), still running.
struct ChildEnd {
    WaitEnd end = WaitEnd::failed;
    std::uint32_t slot = 0;
    bool task_expired = false;
};

ChildEnd wait_for_child_end() {
    std::uint32_t slots[MAX_INSTANCES_LIMIT];
    std::uint32_t count = 0;
    for (std::uint32_t slot = 0; slot < options.max_instances; ++slot)
        if (process_table.slots[slot].in_use) slots[count++] = slot;
    if (count == 0) {
        emit_message(MSG_ERROR, L"INTERNAL ERROR: No runnings processes to be awaited!\n\n");
        abort_program();
    }
    std::uint32_t position = 0;
    std::uint32_t error_code = 0;
    ChildEnd result;
    // One wait, unless a task's own limit or the progress line's clock comes before --timeout.
    const std::uint64_t wait_start = steady_ms();
    for (;;) {
        const WaitPlan plan = plan_wait(wait_start, slots, count);
        result.end = wait_for_processes(slots, count, plan.timeout_ms, position, error_code);
        if (result.end != WaitEnd::timed_out || plan.deadline == WaitDeadline::timeout) break;
        if (const int slot = expired_task_slot(slots, count); slot >= 0) {
            result.task_expired = true;
            result.slot = static_cast<std::uint32_t>(slot);
            return result;
        }
        refresh_progress_line();
    }
    if (result.end == WaitEnd::child_ended) result.slot = slots[position];
    if (result.end == WaitEnd::failed)
        emit_message(MSG_TRACE, L"WaitForMultipleObjects() failed with Win32 error code: 0x%X.\n\n",
                     error_code);
    return result;
}

// Counts the ended child in `slot` and releases the slot: true when the task completed, false
// when it failed (non-zero exit code unless ignored, or an unreadable one). Raises exit_code.
bool collect_child(std::uint32_t slot) {
    print_task_output(slot);
    const std::uint32_t process_id = process_table.slots[slot].process_id;
    std::uint32_t exit_code = 1;
    bool completed = false;
    if (reap_process(slot, exit_code)) {
        emit_message(MSG_TRACE, L"Process 0x%X terminated with exit code 0x%X.\n", process_id, exit_code);
        if (log_is_open()) write_log(L"Process terminated: 0x%X (Exit code: 0x%X).\n", process_id, exit_code);
        if (exit_code != 0 && !options.ignore_exit_code)
            emit_message(MSG_ERROR, L"\nERROR: The command has failed! (ExitCode: %u)\n\n", exit_code);
        else
            completed = true;
    } else {
        exit_code = 1;
        emit_message(MSG_WARNING, L"WARNING: Exit code for process 0x%X could not be determined.\n",
                     process_id);
        if (log_is_open()) write_log(L"Process terminated: 0x%X (Exit code N/A).\n", process_id);
    }
    job_task_ended(slot, exit_code, last_exit_signal());
    release_slot(slot);
    raise_exit_code(exit_code);
    if (completed)
        ++run_counters.completed;
    else
        ++run_counters.failed;
    return completed;
}

// Releases the slot of a killed child; the task counts as failed and exit_code becomes at least
// 1. What it wrote under --group is printed.
void count_killed_task(std::uint32_t slot) {
    std::uint32_t exit_code = 0;
    std::uint32_t signal = 0;
    killed_process_end(slot, exit_code, signal);
    job_task_killed(slot, exit_code, signal);
    print_task_output(slot);
    release_slot(slot);
    ++run_counters.failed;
    raise_exit_code(1);
}

// Kills every running child and releases its slot; each counts as failed. Prints nothing of its
// own.
void kill_running_children() {
    if (run_counters.running == 0) return;
    kill_running_processes();
    for (std::uint32_t slot = 0; slot < options.max_instances; ++slot)
        if (process_table.slots[slot].in_use) count_killed_task(slot);
}

// Kills the task in `slot` that has run for its own limit, after one error line naming its
// command and the limit; it counts as failed and raises exit_code to at least 1.
void kill_expired_task(std::uint32_t slot) {
    emit_message(MSG_ERROR, L"\nERROR: Task timeout of %u ms encountered, terminating process: %s\n\n",
                 options.task_timeout_ms, task_command_line(slot));
    kill_process(slot);
    count_killed_task(slot);
}

// Launches while commands are queued and slots are free. An interrupt is honoured before any
// further launch, also while slots are free; a failed launch ends the run under --abort.
PassEnd launch_phase() {
    while (task_count() != 0 && run_counters.running < options.max_instances) {
        if (interrupt_signalled()) {
            raise_exit_code(1);
            return PassEnd::interrupted;
        }
        if (!start_task(take_task())) {
            raise_exit_code(1);
            if (options.abort_on_failure) return PassEnd::aborted;
        }
        report_progress();
    }
    return PassEnd::next_pass;
}

// Waits for one child once every slot is taken or nothing is left to launch, and applies the
// rules for its end: a failed child under --abort ends the run; a time-out kills what runs (and
// ends the run under --abort); an interrupt or a failed wait ends the run.
PassEnd wait_phase() {
    const bool must_wait =
        run_counters.running > 0 && (run_counters.running >= options.max_instances || task_count() == 0);
    if (!must_wait) return PassEnd::next_pass;
    const ChildEnd child = wait_for_child_end();
    if (child.task_expired) {
        // The others go on, unless a failure ends the batch.
        kill_expired_task(child.slot);
        return options.abort_on_failure ? PassEnd::aborted : PassEnd::next_pass;
    }
    if (child.end == WaitEnd::child_ended) {
        const bool completed = collect_child(child.slot);
        return !completed && options.abort_on_failure ? PassEnd::aborted : PassEnd::next_pass;
    }
    raise_exit_code(1);
    switch (child.end) {
    case WaitEnd::timed_out:
        emit_message(MSG_ERROR, L"\nERROR: Timeout encountered, terminating running process!\n\n");
        if (options.abort_on_failure) return PassEnd::aborted;
        // Without --abort the queue goes on once the children of this wait are gone.
        kill_running_children();
        return PassEnd::next_pass;
    case WaitEnd::interrupted:
        return PassEnd::interrupted;
    default:
        emit_message(MSG_ERROR, L"\nFATAL ERROR: Failed to wait for running process!\n\n");
        return PassEnd::wait_failed;
    }
}

} // namespace

void run_scheduler() {
    start_progress_line();
    report_progress();
    PassEnd end = PassEnd::next_pass;
    // An interrupt during set-up ends the run before its first launch, also with nothing queued.
    if (interrupt_signalled()) {
        raise_exit_code(1);
        end = PassEnd::interrupted;
    }
    while (end == PassEnd::next_pass && (task_count() != 0 || run_counters.running != 0)) {
        end = launch_phase();
        if (end == PassEnd::next_pass) {
            end = wait_phase();
            if (end != PassEnd::next_pass) break;
        }
        // The title shows the pass's outcome, also when launching stopped.
        report_progress();
    }

    if (end == PassEnd::interrupted) {
        emit_message(MSG_ERROR, L"\nSIGINT: Interrupted by user, exiting!\n\n");
        if (log_is_open()) write_log(L"INTERRUPTED !!!\n");
    }
    kill_running_children();
    stop_progress_line();
}
