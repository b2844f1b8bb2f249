// The job log: one tab-separated line per task in the job-log format of GNU parallel, written
// when the task ends, and read back before a run to leave out what already succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "exec/task.h"

// The first line of a new or empty job log.
constexpr std::string_view JOB_LOG_HEADER =
    "Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n";
// The exit value of a task whose process could not be created, and of a task the program killed
// (beside the signal that ended it).
constexpr std::int64_t NOT_CREATED_EXIT_VALUE = -1;
constexpr std::int64_t KILLED_EXIT_VALUE = -1;

// One line of the job log. Times are whole milliseconds: the start since the epoch, the run
// time as measured by a steady clock. `command` is the escaped UTF-8 text of the command line.
struct JobRecord {
    std::uint64_t seq = 0;
    std::int64_t start_ms = 0;
    std::int64_t runtime_ms = 0;
    std::int64_t exit_value = 0;
    std::uint32_t signal = 0;
    std::string command;

    friend bool operator==(const JobRecord&, const JobRecord&) = default;
};

// The command line as a job log holds it: UTF-8, a tab written as "\t" and a line feed as "\n",
// so that each task stays one line. Several commands may share one escaped form; a resume
// compares escaped forms and never needs to undo the escaping.
std::string escape_job_command(std::wstring_view command_line);

// "7\t:\t1781316000.123\t     2.500\t0\t0\t1\t0\tprobe exit 1\n" for such a record: the run time
// right-aligned in ten characters, as GNU parallel writes it.
std::string format_job_record(const JobRecord& record);

// Reads one line (without its line feed). Numeric fields may be padded with blanks, as other
// writers of the format do; the command is everything after the eighth tab. False when the line
// does not have that shape.
bool parse_job_record(std::string_view line, JobRecord& record);

// How many times the log records each command (escaped) as succeeded: exit value 0, signal 0.
using DoneCommands = std::unordered_map<std::string, std::uint32_t>;

// Reads a whole job log. Header lines are passed over wherever they stand, and so is a last line
// without its line feed: a record a killed run left half written, whose command may be cut short.
// False, with `bad_line` the number (from 1) of the first line that cannot be parsed, otherwise
// true.
bool read_done_commands(std::string_view contents, DoneCommands& done, std::uint32_t& bad_line);

// --- the run's job log (used by the run sequence, the launcher and the scheduler) ---

// Opens the --joblog file for appending (a header when it is new or empty), after cutting off a
// last line without its line feed; with `resume`, reads it first. False after one error line:
// another run holds the file, it cannot be opened for writing, or a line cannot be parsed.
// Children do not inherit the file.
bool open_job_log(const std::wstring& path, bool resume);
bool job_log_is_open();
// With --resume-failed: removes from the queue every task the job log records as succeeded,
// once per success, so the run counts only the rest. Answers how many were removed.
std::uint32_t skip_done_tasks();
// The same for commands that are still to come (--stream): skip_done_tasks for those queued so
// far, then each command queued afterwards is checked as it comes (its number in the log stays
// its place in the queue). Answers how many were removed so far.
std::uint32_t skip_done_tasks_as_queued();
// How many tasks skip_done_tasks_as_queued has left out in all.
std::uint32_t done_tasks_skipped();

// The number of the next task taken from the queue: its place in the queue, from 1, passing
// over the places of the tasks a resume left out, so that a task keeps its number from run to
// run. Counted with or without a job log.
std::uint64_t take_task_number();
// Starts the numbering again from 1 (a new batch).
void reset_task_numbers();

// A task's entry, opened when its launch begins: its number and the start time, and the command
// as the task runs it, without the shell's prefix of --shell. Without a job log the entry stays
// empty (`seq` 0).
JobEntry open_job_entry(const std::wstring& command, std::uint64_t number);
// Writes the task's line: its run time, and its exit value and signal as the log records them.
// Nothing for an empty entry. A line that cannot be written makes the run's exit code at least 1;
// the first such line is reported with the system's reason.
void write_job_entry(const JobEntry& entry, std::uint64_t runtime_ms, std::int64_t exit_value,
                     std::uint32_t signal);

// Exit routine registered by open_job_log.
void close_job_log();

// --- platform side (job_log_posix.cpp / job_log_win32.cpp) ---
enum class JobLogOpening { opened, in_use, failed };
// Opens or creates the file for reading and appending, not inherited, other writers kept out
// (in_use when another run holds it), and cuts off a last line without its line feed; answers
// the size it then has. Prints nothing.
JobLogOpening open_job_log_file(const std::wstring& path, std::uint64_t& size);
// The whole file from its start; false when it cannot be read.
bool read_job_log_file(std::string& contents);
// Appends the bytes in full, or cuts the file back to where they began and answers false with
// the system's error code.
bool append_job_log_bytes(std::string_view bytes, std::uint32_t& error);
void close_job_log_file();
