// A running task: one record that the scheduler owns from the launch until the task is counted,
// holding everything the run knows of it (its command line, its process, its slot, its clocks,
// its job-log entry, its grouped output and how far its termination has come).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/native_file.h"

// The operating-system side of a task's process (Linux: pid, pidfd and the processes a kill must
// reach; Windows: the process handle and the task's own job). Defined by the platform's launcher.
struct ChildProcess;
struct ChildProcessDeleter {
    void operator()(ChildProcess* process) const;
};
using ChildProcessPtr = std::unique_ptr<ChildProcess, ChildProcessDeleter>;

// How a task's process ended, all in one value. `exit_code` is what the run counts (on Linux
// 128 + the signal for a process ended by a signal); `signal` is the signal that ended it (0
// when it exited, always 0 on Windows); `killed` when the program ended it. Unknown: the exit
// code could not be read.
struct ExitStatus {
    bool known = false;
    std::uint32_t exit_code = 1;
    std::uint32_t signal = 0;
    bool killed = false;
    // Ended by one of the signals that interrupt a run (Linux: SIGINT, SIGQUIT, SIGTERM, SIGHUP),
    // as Ctrl+C ends every process of the terminal's foreground group at once.
    bool interrupt_signal = false;
};

// A task's line in the job log, opened at its launch and written when it ends. `seq` 0: no job
// log.
struct JobEntry {
    std::uint64_t seq = 0;
    std::int64_t start_ms = 0; // since the epoch
    std::string command;       // escaped for the log
};

// The two unnamed files that hold a task's output under --group until it ends; none for a
// stream of the program's that goes to the null device. `grouped`: the task's output is held.
struct GroupFiles {
    NativeFile output = NO_NATIVE_FILE;
    NativeFile error = NO_NATIVE_FILE;
    bool grouped = false;
};

// A task that waits for its launch: the command as queued (under a pattern "{{#}}" and "{{%}}"
// are filled in at the launch), its number in the queue (from 1, kept by every attempt), how
// many more attempts it may have after this one, and the exit code of its last failed attempt;
// its tag (--tag: the tokens that filled the pattern, when `tagged`) and the place of this
// attempt's output (--keep-order). `rejected`: the place of an input line too long to run.
struct PendingTask {
    std::wstring command;
    std::uint64_t number = 0;
    std::uint32_t retries_left = 0;
    std::uint32_t last_exit_code = 0;
    std::wstring tag;
    bool tagged = false;
    std::uint64_t order = 0;
    bool rejected = false;
};

// Where a task is in its life.
enum class TaskState {
    running,     // its process runs and nobody has asked it to end
    terminating, // asked to end: the grace period runs until `kill_at_ms`, then SIGKILL
};

struct Task {
    // The command line as it is shown, logged and written into a redirection file (under
    // --shell with the shell's prefix).
    std::wstring command_line;
    // On Linux the program and its arguments as they are run, built together with
    // `command_line`; empty on Windows, where the command line itself is run.
    std::vector<std::string> argv;
    // The command as queued, its number and the attempts it has left: what a retry starts from.
    PendingTask pending;
    std::uint32_t slot = 0;
    std::uint32_t process_id = 0;
    ChildProcessPtr process;
    std::uint64_t started_ms = 0;  // steady_ms() at the launch
    std::uint64_t deadline_ms = 0; // its own limit (--task-timeout); 0: none
    TaskState state = TaskState::running;
    std::uint64_t kill_at_ms = 0; // while terminating: when what is left gets SIGKILL
    JobEntry job;
    GroupFiles group;
    // Under --group the command line is echoed with the task's output, not at its launch.
    bool echo_with_output = false;
    // --tag: what goes before each line of its output (its tag and a TAB); empty without --tag.
    std::string tag_prefix;
    // Its place in the queue, counted from 0 at each launch: under --keep-order its output waits
    // until those of every earlier task are printed.
    std::uint64_t order = 0;
};
