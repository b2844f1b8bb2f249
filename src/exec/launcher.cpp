// Starting tasks (portable): the command line, announcement, output choice, the messages of
// every outcome, and the slot each task takes.
#include "exec/launcher.h"

#include <memory>

#include "base/text.h"
#include "config/options.h"
#include "exec/group_output.h"
#include "exec/job_log.h"
#include "exec/redirection.h"
#include "exec/run_records.h"
#include "exec/tagged_output.h"
#include "output/log_file.h"
#include "output/messages.h"
#include "tasks/pattern_expansion.h"

void (*job_control_started)() = nullptr;

namespace {

void report_creation_failure(const std::wstring& command_line, std::uint32_t code) {
    emit_message(MSG_TRACE, L"CreateProcessW() failed with Win32 error code: 0x%X.\n\n", code);
    report_system_error(code);
    emit_message(MSG_ERROR, L"ERROR: Process ``%s\u00B4\u00B4could not be created!\n\n", command_line);
    if (log_is_open()) write_log(L"Process creation failed! (Error  0x%X)\n", code);
}

// The output the task's child gets: a redirection file, the null device, or its group files.
// The caller closes what it answers once the child has its own copies.
void choose_output(Task& task, NativeFile& output, NativeFile& error_output) {
    if (!options.out_path.empty()) {
        output = create_redirection_file(options.out_path, task.command_line);
    } else if (options.discard_output) {
        output = open_null_device();
        if (output == NO_NATIVE_FILE)
            emit_message(MSG_WARNING, L"Warning: Failed to open redirection file!\n\n");
    } else if (options.group_output) {
        open_group_files(task.group, output, error_output);
    } else if (options.tag_lines) {
        open_tagged_pipes(task.tag_prefix, output, error_output);
    }
}

} // namespace

void echo_command_line(const Task& task) {
    emit_message(MSG_HIGHLIGHT, L"%s\n\n", task.command_line);
}

std::wstring shown_command_line(const std::wstring& command) {
    return options.use_shell ? SHELL_PREFIX + command + L"\"" : command;
}

void build_task_command(Task& task, const std::wstring& command) {
    task.command_line = shown_command_line(command);
    task.argv = program_arguments(command);
}

std::uint32_t find_free_slot() {
    std::uint32_t slot = process_table.last_slot;
    do {
        slot = (slot + 1) % options.max_instances;
    } while (process_table.slots[slot] != nullptr);
    return slot;
}

void report_system_error(std::uint32_t code) {
    const std::wstring text = system_error_text(code);
    if (text.empty()) return;
    emit_message(MSG_WARNING, L"\nProcess creation has failed: %s\n\n", trim_view(text));
}

StartOutcome start_task(const Launcher& launcher, PendingTask& pending) {
    auto task = std::make_unique<Task>();
    // The slot is known only now, and with it the command's last placeholders.
    task->slot = find_free_slot();
    const std::wstring command = complete_task_command(pending.command, pending.number, task->slot + 1);
    // From here on the command line is the final text: shown, written into the redirection file
    // and run. The job log holds the command itself, as other writers of the format do.
    build_task_command(*task, command);
    task->order = pending.order;
    if (options.tag_lines) task->tag_prefix = tag_prefix(pending.tagged ? pending.tag : command);
    if (!options.group_output) echo_command_line(*task);
    if (log_is_open()) write_log(L"Starting process: %s\n", task->command_line);
    task->job = open_job_entry(command, pending.number);
    task->started_ms = launcher.now_ms();

    NativeFile output = NO_NATIVE_FILE;
    NativeFile error_output = NO_NATIVE_FILE;
    choose_output(*task, output, error_output);
    // Grouped, the command line is printed with the output it belongs to; a task whose files
    // could not be made writes to the console at once, and is announced at once.
    if (options.group_output) {
        task->echo_with_output = task->group.grouped;
        if (!task->echo_with_output) echo_command_line(*task);
    }
    task->pending.number = pending.number;
    const ChildLaunch launch = launcher.start(*task, output, error_output);
    // The child has its own copies of the outputs now (or none were made); group files it shares
    // stay open until the task's output is printed.
    if (!(options.group_output && children_share_group_files())) {
        if (output != NO_NATIVE_FILE) close_native_file(output);
        if (error_output != NO_NATIVE_FILE) close_native_file(error_output);
    }
    // A child that did not start wrote nothing: its group files are closed empty.
    // The tasks that run hold what this one lacks: it waits for one of them to end.
    const bool postponed = launch.outcome == ChildStart::not_created && run_counters.running > 0 &&
                           is_passing_shortage(launch.error_code);
    if (launch.outcome != ChildStart::started) {
        finish_group_output(task->group, task->command_line);
        if (task->echo_with_output && !postponed) echo_command_line(*task);
    }

    if (postponed) {
        const std::wstring reason = system_error_text(launch.error_code);
        emit_message(MSG_WARNING, L"WARNING: The task cannot start now (%s): it starts again once another task has ended.\n\n",
                     trim_view(reason));
        if (log_is_open()) write_log(L"Process creation postponed! (Error  0x%X)\n", launch.error_code);
        return StartOutcome::postponed;
    }
    if (launch.outcome == ChildStart::not_created) {
        report_creation_failure(task->command_line, launch.error_code);
        write_job_entry(task->job, launcher.now_ms() - task->started_ms, NOT_CREATED_EXIT_VALUE, 0);
        return StartOutcome::failed;
    }
    if (launch.outside_job)
        emit_message(MSG_WARNING, L"WARNING: Failed to assign process to job object!\n\n");
    if (launch.outcome == ChildStart::abandoned) {
        emit_message(MSG_ERROR, L"ERROR: Failed to resume the process -> terminating!\n\n");
        write_job_entry(task->job, launcher.now_ms() - task->started_ms, NOT_CREATED_EXIT_VALUE, 0);
        return StartOutcome::failed;
    }

    emit_message(MSG_TRACE, L"Process 0x%X has been started.\n\n", launch.process_id);
    if (log_is_open()) write_log(L"Process started: 0x%X\n", launch.process_id);
    task->process_id = launch.process_id;
    if (options.task_timeout_ms != 0) task->deadline_ms = task->started_ms + options.task_timeout_ms;
    task->pending = std::move(pending);
    process_table.last_slot = task->slot;
    process_table.slots[task->slot] = std::move(task);
    ++run_counters.running;
    return StartOutcome::started;
}
