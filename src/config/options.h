// The settings of a run: one process-wide record, filled from defaults, the options file and
// the command line, in that order, and only read once the batch starts.
#pragma once

#include <cstdint>
#include <string>

constexpr std::uint32_t MAX_INSTANCES_LIMIT = 63;
// --jobs: at most this many tasks at once; JOBS_NOT_GIVEN until the option is given.
constexpr std::uint32_t MAX_JOBS = 4096;
constexpr std::uint32_t JOBS_NOT_GIVEN = 0xFFFFFFFFu;
// --retries: at most this many more attempts of a failed task.
constexpr std::uint32_t MAX_RETRIES = 1000;
constexpr std::uint32_t MAX_TIMEOUT_MS = 4294967294u;
constexpr std::uint32_t MAX_PRIORITY = 4;
constexpr const wchar_t* DEFAULT_SEPARATOR = L":";

struct Options {
    std::wstring pattern;            // --pattern
    std::uint32_t max_instances = 0; // --count, 0..63; 0 = one per processor
    std::wstring separator;          // --separator
    bool read_stdin = false;         // --stdin
    std::wstring input_file;         // --input
    std::wstring log_file;           // --logfile
    std::wstring out_path;           // --out-path
    bool auto_wrap = false;          // --auto-wrap
    bool no_split_lines = false;     // --no-split-lines
    bool use_shell = false;          // --shell
    std::uint32_t timeout_ms = 0;    // --timeout, 0 = no limit
    std::uint32_t priority = 2;      // --priority, 0..4
    bool detached = false;           // --detached
    bool abort_on_failure = false;   // --abort
    bool no_job_control = false;     // --no-jobctrl
    bool no_boost = false;           // --no-boost
    bool discard_output = false;     // --discard-output
    bool ignore_exit_code = false;   // --ignore-exitcode
    bool input_utf16 = false;        // --utf16
    bool notify = false;             // --notify
    bool trace = false;              // --trace
    bool silent = false;             // --silent
    bool no_colors = false;          // --no-colors
    bool show_help = false;          // --help
    // Beyond the help screen's first list:
    std::wstring job_log;                // --joblog
    bool resume_failed = false;          // --resume-failed
    bool show_version = false;           // --version
    bool null_records = false;           // --null
    std::uint32_t task_timeout_ms = 0;   // --task-timeout, 0 = no limit
    bool group_output = false;           // --group
    bool show_progress = false;          // --progress
    std::uint32_t jobs = JOBS_NOT_GIVEN; // --jobs, 0..4096; 0 = one per processor, without a cap
    bool stream = false;                 // --stream: tasks start while the input is still read
    bool keep_order = false;             // --keep-order: grouped outputs in the order of the queue
    bool tag_lines = false;              // --tag: each line of a task's output starts with its tag
    bool dry_run = false;                // --dry-run: print the commands, run none
    std::uint32_t retries = 0;           // --retries, 0..1000: more attempts of a failed task

    friend bool operator==(const Options&, const Options&) = default;
};

extern Options options;

// Puts every field back to its default (the console's settings too).
void reset_options();

// Hands the console its part of the settings (--silent, --trace, --no-colors, --progress). Called
// whenever an option is applied, so that an option acts on the messages that follow it.
void publish_console_settings();
