// The run sequence (portable): one straight line from start-up to the exit code.
#include "driver/run_program.h"

#include "base/clock.h"
#include "base/process_env.h"
#include "base/processors.h"
#include "base/version.h"
#include "config/help_screen.h"
#include "config/options.h"
#include "config/options_file.h"
#include "driver/notification_sound.h"
#include "exec/job_log.h"
#include "exec/launcher.h"
#include "exec/run_records.h"
#include "exec/scheduler.h"
#include "output/log_file.h"
#include "output/messages.h"
#include "tasks/arguments.h"
#include "tasks/input_lines.h"
#include "tasks/input_stream.h"
#include "tasks/pattern_expansion.h"
#include "tasks/task_queue.h"

namespace {

std::uint32_t setup_failure(const wchar_t* message) {
    emit_message(MSG_WARNING, L"%s", message);
    return EXIT_SETUP_FAILURE;
}

// Raises the program's own priority, with a warning for each part the system refused.
void boost_own_priority(std::uint32_t value) {
    const PriorityFailures failures = set_own_priority(value);
    if (failures.process) emit_message(MSG_WARNING, L"WARNING: Failed to change process priority!\n\n");
    if (failures.thread) emit_message(MSG_WARNING, L"WARNING: Failed to change thread priority!\n\n");
}

// Reads the input file and standard input to their ends.
bool read_whole_input() {
    if (!options.input_file.empty() && !read_command_file(options.input_file)) return false;
    if (options.read_stdin) {
        LineReader input;
        open_stdin_reader(input, options.input_utf16 ? TextEncoding::utf16le : TextEncoding::utf8);
        read_commands(input);
        close_line_reader(input);
    }
    return true;
}

// --stream: starts reading and waits only until the first command is queued (or the input has
// ended, or an interrupt ended it). True while more input may come.
bool start_streaming_input(bool& input_open) {
    if (!start_input_stream()) return false;
    input_open = true;
    while (input_open && task_count() == 0) {
        wait_for_streamed_input();
        input_open = take_streamed_input();
    }
    return true;
}

// --dry-run: each queued command, as it would be run, a line each on standard output; the queue
// is left empty. Written in pieces of some thousand characters, not a line at a time.
// The commands as they would run: numbered as the run numbers them, and in the slots a run takes
// when each task ends before a slot is needed again. A line too long to run is left out.
void print_commands() {
    std::wstring text;
    std::uint32_t slot = 0;
    while (task_count() != 0) {
        bool rejected = false;
        const std::wstring command = take_task(nullptr, nullptr, &rejected);
        if (rejected) continue;
        slot = (slot + 1) % options.max_instances;
        text += shown_command_line(complete_task_command(command, take_task_number(), slot + 1));
        text += L'\n';
        if (text.size() >= 32 * 1024) {
            standard_output_write(text);
            text.clear();
        }
    }
    if (!text.empty()) standard_output_write(text);
}

} // namespace

double elapsed_seconds(std::uint64_t start_ms, std::uint64_t end_ms) {
    const auto difference = static_cast<std::int32_t>(static_cast<std::uint32_t>(end_ms - start_ms));
    return static_cast<double>(difference) * 0.001;
}

void print_summary(std::uint32_t total, std::uint32_t completed, std::uint32_t failed, std::uint32_t skipped,
                   double seconds) {
    if (completed >= 1 && failed == 0)
        emit_message(MSG_SUCCESS,
                     L"Executed %u task(s) in %.2f seconds. All tasks completed successfully.\n\n", total,
                     seconds);
    else if (skipped != 0)
        emit_message(MSG_WARNING,
                     L"Executed %u task(s) in %.2f seconds, %u task(s) failed, %u tasks skipped!\n\n", total,
                     seconds, failed, skipped);
    else
        emit_message(MSG_WARNING, L"Executed %u task(s) in %.2f seconds, %u task(s) failed!\n\n", total,
                     seconds, failed);
}

std::uint32_t run_program(const std::vector<std::wstring>& arguments) {
    // Console text is written unbuffered by the console writer, one write per message.
    install_process_handlers();
    banner_hook = print_banner;
    reset_options();
    reset_run_records();
    admit_tasks_by(nullptr);

    std::wstring options_file;
    if (!load_options_file(options_file))
        return setup_failure(
            L"Failed to parse options file. Please fix your options file and try again!\n\n");
    if (!process_arguments(arguments))
        return setup_failure(
            L"Failed to parse command-line arguments. Run with option \"--help\" for guidance!\n\n");
    if (options.show_version) {
        print_version_line();
        return 0;
    }
    if (options.show_help) {
        print_help();
        return 0;
    }
    // Told only now: --trace may come from the command line, read after the file.
    if (!options_file.empty()) emit_message(MSG_TRACE, L"Options file: ``%s\u00B4\u00B4\n", options_file);

    if (!options.silent) {
        dress_console();
        set_console_title(L"Corvane - Initializing...");
    }
    if (options.jobs != JOBS_NOT_GIVEN) {
        // --jobs has no cap at 63, and wins over --count.
        options.max_instances = options.jobs != 0 ? options.jobs : processor_count();
    } else if (options.max_instances == 0) {
        const std::uint32_t processors = cpu_count();
        options.max_instances = processors < MAX_INSTANCES_LIMIT ? processors : MAX_INSTANCES_LIMIT;
    }
    options.max_instances = tasks_within_limits(options.max_instances);
    // The program runs one step above its children, so that it reacts at once when one ends.
    if (!options.no_boost) boost_own_priority(options.priority + 1);
    // A dry run writes no log; it reads the job log only to leave out what is done.
    if (!options.log_file.empty() && !options.dry_run) open_log(options.log_file);
    if (!options.job_log.empty() && (!options.dry_run || options.resume_failed) &&
        !open_job_log(options.job_log, options.resume_failed))
        return EXIT_SETUP_FAILURE;

    // Under --stream set-up ends with the first command, and the rest is read while the batch runs
    // (a dry run reads it all first: it has nothing to start meanwhile).
    const bool streaming =
        options.stream && !options.dry_run && (!options.input_file.empty() || options.read_stdin);
    bool input_open = false;
    if (!(streaming ? start_streaming_input(input_open) : read_whole_input()))
        return setup_failure(L"Failed to read commands from specified input file!\n\n");

    // An interrupt during set-up ended the reading; the run then ends as interrupted, with
    // whatever was queued skipped, even when nothing was.
    if (task_count() == 0 && !interrupt_signalled()) {
        stop_input_stream();
        return setup_failure(L"Nothing to do. Run with option \"--help\" for guidance!\n\n");
    }

    // The batch is the queue as set-up left it; a resume below leaves out what is done.
    run_counters.total_tasks = task_count();
    force_output = false;
    if (banner_hook != nullptr) {
        banner_hook = nullptr;
        emit_message(MSG_NORMAL, L"\nCorvane v%u.%u.%u [%S]\n\n", VERSION_MAJOR, VERSION_MINOR, VERSION_PATCH,
                     BUILD_DATE);
    }
    // Under --stream the tasks still to come are checked as they are queued, and the count is
    // told once the run is over.
    if (options.resume_failed && input_open) {
        skip_done_tasks_as_queued();
    } else if (options.resume_failed) {
        const std::uint32_t done = skip_done_tasks();
        run_counters.total_tasks = task_count();
        emit_message(MSG_NORMAL, L"Job log: %u task(s) already completed, not run again.\n\n", done);
    }
    if (options.dry_run) {
        print_commands();
        return 0;
    }
    if (log_is_open())
        write_log(L"Enqueued tasks: %u (Parallel instances: %u)\n", task_count(), options.max_instances);
    emit_message(MSG_TRACE, L"Tasks in queue: %u\n", task_count());
    emit_message(MSG_TRACE, L"Maximum parallel instances: %u\n", options.max_instances);

    const std::uint64_t start = steady_ms();
    const InputFeed feed{take_streamed_input, input_open ? streamed_input_event() : NO_NATIVE_FILE};
    run_scheduler(system_launcher(), input_open ? &feed : nullptr);
    const std::uint64_t end = steady_ms();
    // Reading ends with the run, also when --abort or an interrupt ended it first.
    stop_input_stream();
    if (options.resume_failed && input_open)
        emit_message(MSG_NORMAL, L"Job log: %u task(s) already completed, not run again.\n\n",
                     done_tasks_skipped());

    emit_message(MSG_NORMAL, L"\n--------\n\n");
    const double seconds = elapsed_seconds(start, end);
    print_summary(run_counters.total_tasks, run_counters.completed, run_counters.failed, task_count(),
                  seconds);
    if (log_is_open())
        write_log(L"Total execution time: %.2f seconds (Tasks completed/failed/skipped: %u/%u/%u)\n", seconds,
                  run_counters.completed, run_counters.failed, task_count());
    // An interrupt anywhere in the run silences the sound.
    if (options.notify && !interrupt_signalled()) play_notification_sound();
    return run_counters.exit_code;
}
