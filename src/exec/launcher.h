// Starting children: the command line as it is shown and run, where the child's output goes,
// the job that holds every process the children start, and the slot each running child takes.
#pragma once

#include <cstdint>
#include <string>

#include "exec/redirection.h"

// The exit code the program gives to every process it kills.
constexpr std::uint32_t KILL_EXIT_CODE = 666;

// Starts `command` (wrapped for the shell under --shell), announces it and records the child in
// the process table. True: the child runs in a slot and `running` grew by one. False: no child
// runs, `failed` grew by one, and the messages have been printed. A free slot must exist.
bool start_task(std::wstring command);

// Prints the system's text for an error code as "Process creation has failed: ..." at warning
// level; prints nothing when the system has no text for it.
void report_system_error(std::uint32_t code);

// The slot the next child takes: the first free one after `last_slot`, cyclically among the
// first `max_instances`. A free slot must exist.
std::uint32_t find_free_slot();

// Called once, at the first launch under job control (Linux: the supervisor must then kill what
// is left at its end).
extern void (*job_control_started)();

// --- platform side (launcher_posix.cpp / launcher_win32.cpp) ---
// Each slot's process (handle or pidfd) is kept there, indexed like the process table.

// What --shell puts before the command; a closing double quote follows the command.
extern const wchar_t* const SHELL_PREFIX;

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

// Creates the child for `command_line` at the priority of the options, inside the job unless
// job control is off, detached under --detached, with standard output and error on `output`
// unless it is NO_NATIVE_FILE (standard error on `error_output` when that is not
// NO_NATIVE_FILE). On success the child's process is kept for `slot`. Prints nothing.
ChildLaunch create_child(std::uint32_t slot, const std::wstring& command_line, NativeFile output,
                         NativeFile error_output);

// The null device opened for writing, to be given to a child, or NO_NATIVE_FILE. The caller
// closes it with close_native_file.
NativeFile open_null_device();

// The system's message for an error code (empty when it has none).
std::wstring system_error_text(std::uint32_t code);

enum class WaitEnd { child_ended, timed_out, interrupted, failed };

// Blocks until a child in one of the `count` (at least 1) `slots` ends, the interrupt event is
// signalled or `timeout_ms` (0: no limit) passes. For an ended child, `position` is the lowest
// position in `slots` whose child has ended (children come before the interrupt); after a
// failure, `error_code` is the system's code.
WaitEnd wait_for_processes(const std::uint32_t* slots, std::uint32_t count, std::uint32_t timeout_ms,
                           std::uint32_t& position, std::uint32_t& error_code);

// Collects the ended process in `slot` (Linux: reaps it, and the untracked ones that ended) and
// reads its exit code (128 + signal number for a Linux child ended by a signal); false when the
// code cannot be read.
bool reap_process(std::uint32_t slot, std::uint32_t& exit_code);
// The signal that ended the process reaped last by reap_process; 0 when it exited (always 0 on
// Windows).
std::uint32_t last_exit_signal();
// Kills every running child. Windows: TerminateProcess with KILL_EXIT_CODE, without waiting
// (the job keeps what they started until the program ends). Linux: the termination sequence for
// them and, with job control, for everything else below the program (SIGTERM, up to 2 s to
// clean up, then SIGKILL); it returns when they are gone, at once when they end at once.
void kill_running_processes();
// Kills the child in `slot` alone (--task-timeout). Windows: with the task's own job, everything
// it started, without waiting for its end. Linux: the termination sequence for the child and
// every process below it (up to the grace period); the child is then reaped, its wait status kept
// for killed_process_end.
void kill_process(std::uint32_t slot);
// How the child in `slot` ended after kill_process or kill_running_processes, for the job log.
// Windows: KILL_EXIT_CODE and no signal. Linux: the signal that ended it (SIGTERM, or SIGKILL when
// it outlived the grace period or is not known); a child that exited in answer to SIGTERM gives
// its exit code and SIGTERM, so that a kill never reads as a success.
void killed_process_end(std::uint32_t slot, std::uint32_t& exit_code, std::uint32_t& signal);
// Lets go of the slot's process (closes its handle or pidfd).
void close_process(std::uint32_t slot);
