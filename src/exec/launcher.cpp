// Starting children (portable): shell wrapping, announcement, output choice, the messages of
// every outcome, and the slot each child takes.
#include "exec/launcher.h"

#include "base/text.h"
#include "config/options.h"
#include "exec/group_output.h"
#include "exec/job_log.h"
#include "exec/run_records.h"
#include "exec/wait_plan.h"
#include "output/log_file.h"
#include "output/messages.h"

void (*job_control_started)() = nullptr;

namespace {

void report_creation_failure(const std::wstring& command_line, std::uint32_t code) {
    emit_message(MSG_TRACE, L"CreateProcessW() failed with Win32 error code: 0x%X.\n\n", code);
    report_system_error(code);
    emit_message(MSG_ERROR, L"ERROR: Process ``%s\u00B4\u00B4could not be created!\n\n", command_line);
    if (log_is_open()) write_log(L"Process creation failed! (Error  0x%X)\n", code);
}

} // namespace

std::uint32_t find_free_slot() {
    std::uint32_t slot = process_table.last_slot;
    do {
        slot = (slot + 1) % options.max_instances;
    } while (process_table.slots[slot].in_use);
    return slot;
}

void report_system_error(std::uint32_t code) {
    const std::wstring text = system_error_text(code);
    if (text.empty()) return;
    emit_message(MSG_WARNING, L"\nProcess creation has failed: %s\n\n", trim_view(text));
}

bool start_task(std::wstring command) {
    // From here on the command line is the final text: shown, logged, written into the
    // redirection file and run.
    std::wstring command_line = options.use_shell ? SHELL_PREFIX + command + L"\"" : std::move(command);
    emit_message(MSG_HIGHLIGHT, L"%s\n\n", command_line);
    if (log_is_open()) write_log(L"Starting process: %s\n", command_line);
    job_task_starting(command_line);

    const std::uint32_t slot = find_free_slot();
    NativeFile output = NO_NATIVE_FILE;
    NativeFile error_output = NO_NATIVE_FILE;
    if (!options.out_path.empty()) {
        output = create_redirection_file(options.out_path, command_line);
    } else if (options.discard_output) {
        output = open_null_device();
        if (output == NO_NATIVE_FILE)
            emit_message(MSG_WARNING, L"Warning: Failed to open redirection file!\n\n");
    } else if (options.group_output) {
        open_group_files(slot, output, error_output);
    }

    const ChildLaunch launch = create_child(slot, command_line, output, error_output);
    // The child has its own copies of the outputs now (or none were made).
    if (output != NO_NATIVE_FILE) close_native_file(output);
    if (error_output != NO_NATIVE_FILE) close_native_file(error_output);
    // A child that did not start wrote nothing: its group files are closed empty.
    if (launch.outcome != ChildStart::started) finish_group_output(slot);

    if (launch.outcome == ChildStart::not_created) {
        report_creation_failure(command_line, launch.error_code);
        job_task_not_started();
        ++run_counters.failed;
        return false;
    }
    if (launch.outside_job)
        emit_message(MSG_WARNING, L"WARNING: Failed to assign process to job object!\n\n");
    if (launch.outcome == ChildStart::abandoned) {
        emit_message(MSG_ERROR, L"ERROR: Failed to resume the process -> terminating!\n\n");
        job_task_not_started();
        ++run_counters.failed;
        return false;
    }

    emit_message(MSG_TRACE, L"Process 0x%X has been started.\n\n", launch.process_id);
    if (log_is_open()) write_log(L"Process started: 0x%X\n", launch.process_id);
    job_task_started(slot);
    note_task_started(slot, command_line);
    process_table.last_slot = slot;
    process_table.slots[slot].in_use = true;
    process_table.slots[slot].process_id = launch.process_id;
    ++run_counters.running;
    return true;
}
