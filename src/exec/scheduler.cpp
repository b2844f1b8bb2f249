// The scheduler (portable): launch while slots are free, otherwise block in one wait on all
// running tasks, their deadlines and the interrupt event; the rules for time-outs, aborts and
// interrupts. A task asked to end keeps its slot through its grace period while the others go on.
#include "exec/scheduler.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process_env.h"
#include "config/options.h"
#include "exec/group_output.h"
#include "exec/job_log.h"
#include "exec/run_records.h"
#include "exec/tagged_output.h"
#include "exec/wait_plan.h"
#include "output/log_file.h"
#include "output/messages.h"
#include "output/progress_line.h"
#include "tasks/task_queue.h"

namespace {

// The input that still brings commands while the batch runs; null once it has ended (or when
// there is none).
const InputFeed* open_input = nullptr;

// Failed tasks that run again (--retries). Each goes to the end of the queue as it stands when
// it fails: it is due once every command queued before that has been taken, so that commands
// read later (--stream) come after it.
struct Retry {
    PendingTask task;
    std::uint64_t due_after = 0; // a count of commands taken from the queue
};
std::deque<Retry> retries;
std::uint64_t commands_taken = 0;

bool retry_due() {
    return !retries.empty() && commands_taken >= retries.front().due_after;
}

// A task whose launch met a shortage that passes while other tasks ran: it is launched first,
// once one of them has ended (`held_back_waits` until then).
std::optional<PendingTask> held_back;
bool held_back_waits = false;

// Whether a task waits for a free slot: a postponed one, a queued command or a retry whose turn
// has come.
bool task_waiting() {
    return held_back.has_value() || task_count() != 0 || retry_due();
}

// The next task to launch from the retries and the queue; one must be waiting there. The place
// of a line too long to run takes no number.
PendingTask next_task() {
    if (retry_due()) {
        PendingTask task = std::move(retries.front().task);
        retries.pop_front();
        return task;
    }
    ++commands_taken;
    PendingTask task;
    task.command = take_task(&task.tag, &task.tagged, &task.rejected);
    if (!task.rejected) task.number = take_task_number();
    task.retries_left = options.retries;
    return task;
}

// Queues the failed task again when it has attempts left and the run goes on; false when its
// failure counts.
bool retry_later(PendingTask& task, std::uint32_t exit_code) {
    if (task.retries_left == 0 || interrupt_signalled()) return false;
    --task.retries_left;
    task.last_exit_code = exit_code;
    emit_message(MSG_WARNING, L"WARNING: The task runs again later (attempt %u of %u)!\n\n",
                 options.retries - task.retries_left + 1, options.retries + 1);
    retries.push_back(Retry{std::move(task), commands_taken + task_count()});
    return true;
}

// Retries that never got their turn (the run stopped early) count as failed, with the exit
// code of their last attempt.
void count_pending_retries() {
    for (const Retry& retry : retries) {
        ++run_counters.failed;
        raise_exit_code(retry.task.last_exit_code);
    }
    retries.clear();
}

void set_progress_title() {
    if (options.silent || run_counters.total_tasks == 0) return;
    const std::uint32_t done = run_counters.completed + run_counters.failed;
    if (open_input != nullptr) {
        // The total is what has been read so far: no percentage until the input has ended.
        set_console_title(L"Corvane - %u task%s running (%u of %u completed, reading input)",
                          run_counters.running, run_counters.running != 1 ? L"s" : L"", done,
                          run_counters.total_tasks);
        return;
    }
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
                                        run_counters.running, open_input == nullptr});
}

// A task's grouped output as one block: its command line, what it wrote (output, then error) and
// the message of its failure. Under --keep-order a block waits, its files still open, until the
// blocks of every earlier task are printed.
struct OutputBlock {
    std::wstring command_line;
    bool echo = false;
    std::string tag_prefix;
    GroupFiles files;
    bool failed = false;
    std::uint32_t exit_code = 0;
};

// --keep-order: the blocks of tasks that ended before their turn, by their place in the queue,
// and the place whose block is printed next.
std::map<std::uint64_t, OutputBlock> waiting_blocks;
std::uint64_t next_turn = 0;
std::uint64_t next_order = 0;

void print_failure(std::uint32_t exit_code) {
    emit_message(MSG_ERROR, L"\nERROR: The command has failed! (ExitCode: %u)\n\n", exit_code);
}

// Printed where the progress line stood. Output that could not be copied whole fails the run:
// exit_code becomes at least 1.
void print_block(OutputBlock& block) {
    hide_progress_line();
    if (block.echo) emit_message(MSG_HIGHLIGHT, L"%s\n\n", block.command_line);
    if (!finish_group_output(block.files, block.command_line,
                             block.tag_prefix.empty() ? nullptr : &block.tag_prefix))
        raise_exit_code(1);
    if (block.failed) print_failure(block.exit_code);
    show_progress_line();
}

// Prints the waiting blocks whose turn has come.
void print_blocks_in_turn() {
    for (auto first = waiting_blocks.begin(); first != waiting_blocks.end() && first->first == next_turn;
         first = waiting_blocks.begin()) {
        print_block(first->second);
        waiting_blocks.erase(first);
        ++next_turn;
    }
}

// The task's output, with its failure message when `failed` (the message alone without
// --group): printed now, or under --keep-order once every earlier task's is.
void print_task_output(Task& task, bool failed, std::uint32_t exit_code) {
    if (!options.group_output) {
        if (failed) print_failure(exit_code);
        return;
    }
    OutputBlock block{task.command_line, task.echo_with_output, task.tag_prefix, task.group, failed, exit_code};
    task.group = GroupFiles{};
    if (!options.keep_order) {
        print_block(block);
        return;
    }
    waiting_blocks.emplace(task.order, std::move(block));
    print_blocks_in_turn();
}

// A task that never ran has printed all it had: the tasks after it need not wait for it.
void pass_turn(std::uint64_t order) {
    if (!options.keep_order) return;
    waiting_blocks.emplace(order, OutputBlock{});
    print_blocks_in_turn();
}

// At the end of the run, also one ended by --abort or an interrupt: every block still waiting is
// printed in queue order (a task that was never collected leaves a gap that is passed over).
void print_waiting_blocks() {
    for (auto& [order, block] : waiting_blocks)
        print_block(block);
    waiting_blocks.clear();
}

// The most blocks that wait at once: each holds two open files, so the launches pause once
// this many ended tasks wait behind a task that still runs.
bool backlog_full() {
    return options.keep_order && waiting_blocks.size() >= KEEP_ORDER_BACKLOG_PER_SLOT * options.max_instances;
}

// The running tasks in slot order: among tasks that end together the one in the lowest slot is
// collected first.
std::vector<Task*> running_tasks() {
    std::vector<Task*> tasks;
    tasks.reserve(run_counters.running);
    for (std::uint32_t slot = 0; slot < process_table.slots.size(); ++slot)
        if (process_table.slots[slot] != nullptr) tasks.push_back(process_table.slots[slot].get());
    return tasks;
}

// Moves the commands read since the last look into the queue; the batch's total grows by them.
// Once the input has ended the wait no longer watches it.
void take_input(const Launcher& launcher) {
    if (open_input == nullptr) return;
    if (!open_input->take_input()) {
        open_input = nullptr;
        launcher.watch_input(NO_NATIVE_FILE);
    }
    run_counters.total_tasks = run_counters.completed + run_counters.failed + run_counters.running +
                               task_count() + static_cast<std::uint32_t>(retries.size()) +
                               (held_back.has_value() ? 1 : 0);
    report_progress();
}

// Tasks asked to end whose processes are not all gone yet.
std::uint32_t terminating_tasks = 0;

// Takes the counted task out of its slot; its record, process and files go with it.
void release_slot(Task& task) {
    if (task.state == TaskState::terminating) --terminating_tasks;
    process_table.slots[task.slot].reset();
    --run_counters.running;
}

// How a pass ends: the next pass follows; or the run ends because of --abort, an interrupt or
// a failed wait (which only kills what runs, with no message of its own at the end).
enum class PassEnd { next_pass, aborted, interrupted, wait_failed };


// What ended a wait: a task's process (`task` ended), a task whose own limit has passed
// (`task_expired`, still running), a task asked to end whose processes are all gone
// (`termination_done`), input that gave a free slot a command or ended while nothing runs
// (`input_taken`), or the wait's own end (time-out, interrupt, failure).
enum class Event {
    task_ended,
    task_expired,
    termination_done,
    input_taken,
    timed_out,
    interrupted,
    wait_failed
};

struct WaitOutcome {
    Event event = Event::wait_failed;
    Task* task = nullptr;
};

WaitOutcome wait_for_event(const Launcher& launcher) {
    if (run_counters.running == 0 && open_input == nullptr) {
        emit_message(MSG_ERROR, L"INTERNAL ERROR: No runnings processes to be awaited!\n\n");
        abort_program();
    }
    // Deadlines of their own (a task's limit, a grace period) are looked at only when tasks have
    // them, so that an ended task costs the same however many run.
    const bool own_deadlines = options.task_timeout_ms != 0 || terminating_tasks != 0;
    const std::vector<Task*> tasks = own_deadlines ? running_tasks() : std::vector<Task*>{};
    // One wait, unless a task's own limit, a grace period or the progress line's clock comes
    // before --timeout.
    const std::uint64_t wait_start = launcher.now_ms();
    for (;;) {
        const std::uint64_t now = launcher.now_ms();
        for (Task* task : tasks)
            if (task->state == TaskState::terminating && launcher.termination_done(*task, now))
                return {Event::termination_done, task};
        if (Task* task = expired_task(now, tasks.data(), tasks.size())) return {Event::task_expired, task};
        // --timeout limits a wait for running tasks, not a wait for input alone.
        const WaitPlan plan = plan_wait(now, wait_start, tasks.data(), tasks.size(), progress_line_shown(),
                                        run_counters.running != 0);
        const WaitResult result = launcher.wait(plan.timeout_ms);
        switch (result.end) {
        case WaitEnd::child_ended:
            return {Event::task_ended, result.task};
        case WaitEnd::input_ready:
            take_input(launcher);
            // A command for a free slot ends the wait, and so does the end of the input with
            // nothing running; otherwise the same wait goes on, its --timeout clock included.
            if ((task_waiting() && run_counters.running < options.max_instances) ||
                (open_input == nullptr && run_counters.running == 0))
                return {Event::input_taken, nullptr};
            continue;
        case WaitEnd::timed_out:
            if (plan.deadline == WaitDeadline::timeout) return {Event::timed_out, nullptr};
            if (plan.deadline == WaitDeadline::refresh) refresh_progress_line();
            continue;
        case WaitEnd::interrupted:
            return {Event::interrupted, nullptr};
        case WaitEnd::failed:
            emit_message(MSG_TRACE, L"WaitForMultipleObjects() failed with Win32 error code: 0x%X.\n\n",
                         result.error_code);
            return {Event::wait_failed, nullptr};
        }
    }
}

// How a task's attempt ended: it completed, it failed and runs again later, or it failed for good.
enum class TaskEnd { completed, retried, failed };

// The exit value the job log gives an attempt: -1 for a task the program killed, 0 for one
// ended by a signal of its own (the signal column tells), else its exit code.
std::int64_t logged_exit_value(const ExitStatus& status, std::uint32_t exit_code) {
    if (status.killed) return KILLED_EXIT_VALUE;
    return status.signal != 0 ? 0 : exit_code;
}

// Counts a failed attempt, or queues the task again when it has attempts left; releases its
// slot either way.
TaskEnd count_failure(Task& task, std::uint32_t exit_code) {
    PendingTask pending = std::move(task.pending);
    release_slot(task);
    if (retry_later(pending, exit_code)) return TaskEnd::retried;
    raise_exit_code(exit_code);
    ++run_counters.failed;
    return TaskEnd::failed;
}

// Counts the ended task and releases its slot: completed, or failed (non-zero exit code unless
// ignored, or an unreadable one), in which case it may run again. Raises exit_code for a
// failure that counts. Its output is printed (under --keep-order once its turn has come).
TaskEnd collect_task(const Launcher& launcher, Task& task) {
    const ExitStatus status = launcher.reap(task);
    std::uint32_t exit_code = status.exit_code;
    // A task ended by the same interrupt as the run (Ctrl+C reaches the tasks too) fails as the
    // interrupted run does, with 1, whichever of the two ends the wait first.
    if (status.interrupt_signal && interrupt_signalled()) exit_code = 1;
    bool completed = false;
    if (status.known) {
        emit_message(MSG_TRACE, L"Process 0x%X terminated with exit code 0x%X.\n", task.process_id,
                     exit_code);
        if (log_is_open())
            write_log(L"Process terminated: 0x%X (Exit code: 0x%X).\n", task.process_id, exit_code);
        completed = exit_code == 0 || options.ignore_exit_code;
        print_task_output(task, !completed, exit_code);
    } else {
        exit_code = 1;
        print_task_output(task, false, 0);
        emit_message(MSG_WARNING, L"WARNING: Exit code for process 0x%X could not be determined.\n",
                     task.process_id);
        if (log_is_open()) write_log(L"Process terminated: 0x%X (Exit code N/A).\n", task.process_id);
    }
    write_job_entry(task.job, launcher.now_ms() - task.started_ms, logged_exit_value(status, exit_code),
                    status.signal);
    if (!completed) return count_failure(task, exit_code);
    release_slot(task);
    raise_exit_code(exit_code);
    ++run_counters.completed;
    return TaskEnd::completed;
}

// Whether a kill ends the task for good or it may run again (a time-out: yes; the end of the
// run: no).
enum class AfterKill { retry, count };

// Counts a task the program killed, whose processes are gone, and releases its slot: it failed
// (and runs again when it may), exit_code becomes at least 1 when that counts. What it wrote
// under --group is printed.
void count_terminated_task(const Launcher& launcher, Task& task, AfterKill after) {
    const ExitStatus status = launcher.reap(task);
    write_job_entry(task.job, launcher.now_ms() - task.started_ms, KILLED_EXIT_VALUE, status.signal);
    print_task_output(task, false, 0);
    if (after == AfterKill::retry) {
        count_failure(task, 1);
        return;
    }
    release_slot(task);
    ++run_counters.failed;
    raise_exit_code(1);
}

// Ends every running task, those in their grace period included, and counts each as failed,
// once all of them are gone. Prints nothing of its own.
void end_running_tasks(const Launcher& launcher, AfterKill after) {
    if (run_counters.running == 0) return;
    const std::vector<Task*> tasks = running_tasks();
    launcher.end_all(tasks.data(), tasks.size());
    for (Task* task : tasks)
        count_terminated_task(launcher, *task, after);
}

// Whether some running task is on its last attempt: a time-out under --abort then ends the run.
bool last_attempt_running() {
    for (const Task* task : running_tasks())
        if (task->pending.retries_left == 0) return true;
    return false;
}

// Asks the task that has run for its own limit to end, after one error line naming its command
// and the limit. It keeps its slot until its processes are gone, which the wait tells; where
// the system ends them at once it is counted now.
void end_expired_task(const Launcher& launcher, Task& task) {
    emit_message(MSG_ERROR, L"\nERROR: Task timeout of %u ms encountered, terminating process: %s\n\n",
                 options.task_timeout_ms, task.command_line);
    launcher.terminate(task);
    task.state = TaskState::terminating;
    ++terminating_tasks;
    if (launcher.termination_done(task, launcher.now_ms()))
        count_terminated_task(launcher, task, AfterKill::retry);
}

// Launches while tasks wait and slots are free. An interrupt is honoured before any further
// launch, also while slots are free; a failed launch, or a rejected line, ends the run under
// --abort, unless the task runs again.
PassEnd launch_phase(const Launcher& launcher) {
    // A postponed task waits for a task to end (wait_phase), not for another pass.
    if (held_back.has_value() && held_back_waits) return PassEnd::next_pass;
    while (task_waiting() && run_counters.running < options.max_instances && !backlog_full()) {
        if (interrupt_signalled()) {
            raise_exit_code(1);
            return PassEnd::interrupted;
        }
        PendingTask task;
        if (held_back.has_value()) {
            // It keeps its place in the order of the output.
            task = std::move(*held_back);
            held_back.reset();
        } else {
            task = next_task();
            task.order = next_order++;
        }
        // A line too long to run was reported when it was read; its place fails as a launch
        // that could not be made does, without taking a slot, and never runs again.
        const StartOutcome outcome = task.rejected ? StartOutcome::failed : start_task(launcher, task);
        if (outcome == StartOutcome::postponed) {
            held_back = std::move(task);
            held_back_waits = true;
            return PassEnd::next_pass;
        }
        if (outcome == StartOutcome::failed) {
            pass_turn(task.order);
            if (task.rejected || !retry_later(task, 1)) {
                ++run_counters.failed;
                raise_exit_code(1);
                if (options.abort_on_failure) return PassEnd::aborted;
            }
        }
        report_progress();
    }
    return PassEnd::next_pass;
}

// Waits for one event once every slot is taken or nothing is left to launch, and applies the
// rules for it: a failed task under --abort ends the run; a task over its own limit is asked to
// end (and ends the run under --abort); a time-out kills what runs (and ends the run under
// --abort); an interrupt or a failed wait ends the run. Under --abort only a task's last
// attempt ends the run: one that runs again does not.
PassEnd wait_phase(const Launcher& launcher) {
    // With nothing queued and nothing running, the wait is for the input alone.
    // While the --keep-order backlog is full, the task whose turn it is still runs.
    const bool must_wait = (run_counters.running > 0 &&
                            (run_counters.running >= options.max_instances || backlog_full())) ||
                           (held_back_waits && run_counters.running > 0) ||
                           (!task_waiting() && (run_counters.running > 0 || open_input != nullptr));
    // Without a running task a postponed task is tried again at once (and then fails).
    if (run_counters.running == 0) held_back_waits = false;
    if (!must_wait) return PassEnd::next_pass;
    const WaitOutcome outcome = wait_for_event(launcher);
    switch (outcome.event) {
    case Event::task_ended: {
        held_back_waits = false;
        const TaskEnd end = collect_task(launcher, *outcome.task);
        return end == TaskEnd::failed && options.abort_on_failure ? PassEnd::aborted : PassEnd::next_pass;
    }
    case Event::termination_done:
        held_back_waits = false;
        count_terminated_task(launcher, *outcome.task, AfterKill::retry);
        return PassEnd::next_pass;
    case Event::input_taken:
        return PassEnd::next_pass;
    case Event::task_expired: {
        // The others go on, unless a failure ends the batch.
        const bool last_attempt = outcome.task->pending.retries_left == 0;
        end_expired_task(launcher, *outcome.task);
        return options.abort_on_failure && last_attempt ? PassEnd::aborted : PassEnd::next_pass;
    }
    case Event::timed_out:
        emit_message(MSG_ERROR, L"\nERROR: Timeout encountered, terminating running process!\n\n");
        if (options.abort_on_failure && last_attempt_running()) {
            raise_exit_code(1);
            return PassEnd::aborted;
        }
        // Otherwise the queue goes on once the tasks of this wait are gone; those with attempts
        // left run again.
        end_running_tasks(launcher, AfterKill::retry);
        return PassEnd::next_pass;
    case Event::interrupted:
        raise_exit_code(1);
        return PassEnd::interrupted;
    case Event::wait_failed:
        break;
    }
    raise_exit_code(1);
    emit_message(MSG_ERROR, L"\nFATAL ERROR: Failed to wait for running process!\n\n");
    return PassEnd::wait_failed;
}

} // namespace

void run_scheduler(const Launcher& launcher, const InputFeed* feed) {
    if (process_table.slots.size() < options.max_instances) process_table.slots.resize(options.max_instances);
    open_input = feed;
    waiting_blocks.clear();
    next_turn = 0;
    next_order = 0;
    if (open_input != nullptr) launcher.watch_input(open_input->ready_event);
    start_progress_line();
    report_progress();
    PassEnd end = PassEnd::next_pass;
    // An interrupt during set-up ends the run before its first launch, also with nothing queued.
    if (interrupt_signalled()) {
        raise_exit_code(1);
        end = PassEnd::interrupted;
    }
    while (end == PassEnd::next_pass && (task_waiting() || run_counters.running != 0 || open_input != nullptr)) {
        end = launch_phase(launcher);
        if (end == PassEnd::next_pass) {
            end = wait_phase(launcher);
            if (end != PassEnd::next_pass) break;
        }
        // The title shows the pass's outcome, also when launching stopped.
        report_progress();
    }

    if (end == PassEnd::interrupted) {
        emit_message(MSG_ERROR, L"\nSIGINT: Interrupted by user, exiting!\n\n");
        if (log_is_open()) write_log(L"INTERRUPTED !!!\n");
    }
    end_running_tasks(launcher, AfterKill::count);
    count_pending_retries();
    commands_taken = 0;
    // A postponed task that never started is not run.
    held_back.reset();
    held_back_waits = false;
    print_waiting_blocks();
    // The last lines of tagged pipes come before the summary.
    if (options.tag_lines && !options.group_output) finish_tagged_pipes();
    // Reading stops with the run; what was read but not taken is not counted.
    if (open_input != nullptr) launcher.watch_input(NO_NATIVE_FILE);
    open_input = nullptr;
    stop_progress_line();
}
