// The scheduler (portable): launch while slots are free, otherwise block in one wait on all
// running children and the interrupt event; the rules for time-outs, aborts and interrupts.
#include "exec/scheduler.h"

#include "config/options.h"
#include "driver/process_env.h"
#include "exec/group_output.h"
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

void free_slot(std::uint32_t slot) {
    release_child(slot);
    process_table.slots[slot].in_use = false;
    process_table.slots[slot].process_id = 0;
    --run_counters.running;
}

// How a pass ends: go on with the next pass, end the run (with the interrupt message when it
// was interrupted), or only kill what runs (after a failed wait).
enum class PassEnd { next_pass, end_run, kill_and_return };

} // namespace

int wait_for_child(bool& timed_out, bool& interrupted, bool& task_expired) {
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
    const std::uint64_t wait_start = steady_ms();
    // One wait, unless a task's own limit or the progress line's clock comes before --timeout.
    for (bool waiting = true; waiting;) {
        const WaitPlan plan = plan_wait(wait_start, slots, count);
        switch (wait_for_children(slots, count, plan.timeout_ms, position, error_code)) {
        case WaitEnd::child_ended:
            return static_cast<int>(slots[position]);
        case WaitEnd::interrupted:
            interrupted = true;
            return -1;
        case WaitEnd::timed_out:
            if (plan.deadline == WaitDeadline::timeout) {
                timed_out = true;
                return -1;
            }
            if (const int slot = expired_task_slot(slots, count); slot >= 0) {
                task_expired = true;
                return slot;
            }
            refresh_progress_line();
            break;
        case WaitEnd::failed:
            waiting = false;
            break;
        }
    }
    emit_message(MSG_TRACE, L"WaitForMultipleObjects() failed with Win32 error code: 0x%X.\n\n", error_code);
    return -1;
}

bool collect_child(std::uint32_t slot) {
    print_task_output(slot);
    const std::uint32_t process_id = process_table.slots[slot].process_id;
    std::uint32_t exit_code = 1;
    bool completed = false;
    if (read_child_exit_code(slot, exit_code)) {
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
    free_slot(slot);
    raise_exit_code(exit_code);
    if (completed)
        ++run_counters.completed;
    else
        ++run_counters.failed;
    return completed;
}

void terminate_all_children() {
    for (std::uint32_t slot = 0; slot < options.max_instances; ++slot) {
        if (!process_table.slots[slot].in_use) continue;
        kill_child(slot);
        print_task_output(slot);
        free_slot(slot);
        ++run_counters.failed;
        raise_exit_code(1);
    }
}

void kill_expired_task(std::uint32_t slot) {
    emit_message(MSG_ERROR, L"\nERROR: Task timeout of %u ms encountered, terminating process: %s\n\n",
                 options.task_timeout_ms, task_command_line(slot));
    kill_child(slot);
    print_task_output(slot);
    free_slot(slot);
    ++run_counters.failed;
    raise_exit_code(1);
}

void run_scheduler() {
    bool stop_requested = false;
    bool interrupted = false;
    PassEnd end = PassEnd::next_pass;
    start_progress_line();
    report_progress();
    while (end == PassEnd::next_pass) {
        if ((task_count() == 0 && run_counters.running == 0) || stop_requested || interrupted) {
            end = PassEnd::end_run;
            break;
        }

        bool launch_stopped = false;
        while (task_count() != 0 && run_counters.running < options.max_instances) {
            // An interrupt is honoured before any further launch, also while slots are free.
            if (interrupt_signalled()) {
                raise_exit_code(1);
                stop_requested = interrupted = true;
                launch_stopped = true;
                break;
            }
            if (!start_task(take_task())) {
                raise_exit_code(1);
                if (options.abort_on_failure) {
                    stop_requested = true;
                    launch_stopped = true;
                    break;
                }
            }
            report_progress();
        }

        if (!launch_stopped && run_counters.running > 0 &&
            (run_counters.running >= options.max_instances || task_count() == 0)) {
            bool timed_out = false;
            bool task_expired = false;
            const int slot = wait_for_child(timed_out, interrupted, task_expired);
            if (task_expired) {
                // The others go on, unless a failure ends the batch.
                kill_expired_task(static_cast<std::uint32_t>(slot));
                if (options.abort_on_failure) end = PassEnd::end_run;
            } else if (slot >= 0) {
                if (!collect_child(static_cast<std::uint32_t>(slot)) && options.abort_on_failure)
                    end = PassEnd::end_run;
            } else {
                raise_exit_code(1);
                if (timed_out) {
                    emit_message(MSG_ERROR,
                                 L"\nERROR: Timeout encountered, terminating running process!\n\n");
                    // Without --abort the queue goes on once the children of this wait are gone.
                    if (options.abort_on_failure)
                        end = PassEnd::end_run;
                    else
                        terminate_all_children();
                } else if (interrupted) {
                    end = PassEnd::end_run;
                } else {
                    emit_message(MSG_ERROR, L"\nFATAL ERROR: Failed to wait for running process!\n\n");
                    end = PassEnd::kill_and_return;
                }
            }
        }
        if (end == PassEnd::next_pass) report_progress();
    }

    if (end == PassEnd::end_run && interrupted) {
        emit_message(MSG_ERROR, L"\nSIGINT: Interrupted by user, exiting!\n\n");
        if (log_is_open()) write_log(L"INTERRUPTED !!!\n");
    }
    terminate_all_children();
    stop_progress_line();
}
