// Starting tasks and the operations on their processes: the command line as it is shown and
// run, where the child's output goes, and the launcher, the small interface (start, wait, kill)
// through which the scheduler reaches processes, so that a test can stand in for the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/native_file.h"
#include "exec/task.h"

// The exit code the program gives to every process it kills (Windows).
constexpr std::uint32_t KILL_EXIT_CODE = 666;

// How a launch ended. `abandoned`: the child was created but could not be put under control
// (Windows: its suspended thread would not resume), so it was killed at once. On Linux the
// pidfd is made with the child, so a launch is never abandoned there.
enum class ChildStart { started, not_created, abandoned };

struct ChildLaunch {
    ChildStart outcome = ChildStart::not_created;
    std::uint32_t error_code = 0; // the system's code when not created
    bool outside_job = false;     // job control was asked for, but the child runs outside the job
    std::uint32_t process_id = 0;
};

enum class WaitEnd { child_ended, timed_out, interrupted, input_ready, failed };

// What a wait saw: for an ended child, its task, the one in the lowest slot among those seen
// ended together (children come before the interrupt, the interrupt before new input); after a
// failure, `error_code` is the system's code.
struct WaitResult {
    WaitEnd end = WaitEnd::failed;
    Task* task = nullptr;
    std::uint32_t error_code = 0;
};

// The scheduler's operations on processes. The system's launcher is system_launcher(); the unit
// tests give the scheduler one of their own, with a clock they move.
struct Launcher {
    // The clock that deadlines are counted on, in milliseconds.
    std::uint64_t (*now_ms)();
    // Creates the task's process (from `argv` on Linux, `command_line` on Windows) at the priority
    // of the options, inside the job unless job control is off, detached under --detached, with
    // standard output and error on `output` unless it is NO_NATIVE_FILE (standard error on
    // `error_output` when that is not NO_NATIVE_FILE). When started, the task holds its process
    // and is watched: the wait tells when its process ends. Prints nothing.
    ChildLaunch (*start)(Task& task, NativeFile output, NativeFile error_output);
    // Blocks until the process of a watched task ends, the interrupt event or the input event is
    // signalled or `timeout_ms` (0: no limit) passes. What it costs does not grow with the tasks
    // watched. It may also wait with no task watched, for the interrupt or the input.
    WaitResult (*wait)(std::uint32_t timeout_ms);
    // From now on the wait also ends, with `input_ready`, while `event` (a wake event) is
    // signalled: commands read while the batch runs. NO_NATIVE_FILE: the wait no longer looks.
    void (*watch_input)(NativeFile event);
    // Collects the task's ended process and lets go of it. A task the program killed answers how
    // the kill ended it (Windows: KILL_EXIT_CODE; Linux: the signal that ended it, or its exit
    // code beside SIGTERM when it exited in answer to it), with `killed` set.
    ExitStatus (*reap)(Task& task);
    // Asks the task's process and every process it started to end, without waiting: Windows ends
    // them at once; Linux sends SIGTERM and sets the task's `kill_at_ms`, the end of its grace
    // period. The task is no longer watched: termination_done tells when it is gone.
    void (*terminate)(Task& task);
    // For a task asked to end: true once its process and what it started have ended. From
    // `kill_at_ms` on, what is left gets SIGKILL at each call. Never waits.
    bool (*termination_done)(Task& task, std::uint64_t now);
    // Ends the `count` tasks and what they started (with job control, everything below the
    // program), and returns once they are gone: one grace period at most for all of them. Their
    // exit status then comes from `reap`.
    void (*end_all)(Task* const* tasks, std::size_t count);
};

// The launcher of the platform.
const Launcher& system_launcher();

// Called once, at the first launch under job control (Linux: the supervisor must then kill what
// is left at its end).
extern void (*job_control_started)();

// Builds `command` into the task's command line (wrapped for the shell under --shell) and, on
// Linux, the argument vector that runs it.
void build_task_command(Task& task, const std::wstring& command);

// The command line as it is shown and run for `command`: under --shell with the shell's prefix
// and a closing double quote.
std::wstring shown_command_line(const std::wstring& command);

// Whether a failed creation met a shortage that passes as other processes end: too many
// processes or open files, too little memory.
bool is_passing_shortage(std::uint32_t error_code);

// How start_task ended: `postponed` when the creation met a passing shortage while other tasks
// ran; the task is then to be started again once one of them has ended.
enum class StartOutcome { started, failed, postponed };

// Starts the task in the next free slot: completes its command with its number and slot,
// announces it (under --group, with its output once it ends), chooses its output, creates its
// process and puts its record into the process table. Started: the task runs in a slot
// (`pending` moved into it) and `running` grew by one. Failed: no child runs, the messages have
// been printed and its job-log line written, `pending` is left as it was and the caller counts
// the failure. Postponed: no child runs, nothing was written but a warning that says why, and
// `pending` is left as it was. A free slot must exist.
StartOutcome start_task(const Launcher& launcher, PendingTask& pending);

// Prints the task's command line as it is announced.
void echo_command_line(const Task& task);

// Prints the system's text for an error code as "Process creation has failed: ..." at warning
// level; prints nothing when the system has no text for it.
void report_system_error(std::uint32_t code);

// The slot the next child takes: the first free one after `last_slot`, cyclically among the
// first `max_instances`. A free slot must exist.
std::uint32_t find_free_slot();

// --- platform side (launcher_posix.cpp / launcher_win32.cpp) ---

// What --shell puts before the command; a closing double quote follows the command.
extern const wchar_t* const SHELL_PREFIX;

// Linux: the program and its arguments for `command` (under --shell "/bin/sh", "-c" and the
// command; otherwise the command split as the Windows C runtime splits it). Windows: empty.
std::vector<std::string> program_arguments(const std::wstring& command);

// How many of `wanted` tasks the system's limits let run at once (Linux: open files and
// processes, raising the soft limit of open files where the hard one allows): `wanted`, or fewer
// after one warning that says so. At least 1.
std::uint32_t tasks_within_limits(std::uint32_t wanted);

// The null device opened for writing, to be given to a child, or NO_NATIVE_FILE. The caller
// closes it with close_native_file.
NativeFile open_null_device();

// The system's message for an error code (empty when it has none).
std::wstring system_error_text(std::uint32_t code);
