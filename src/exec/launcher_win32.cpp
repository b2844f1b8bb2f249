// Children on Windows: suspended creation at the priority class, the job object that kills every
// process of the batch with the program, process handles per slot, and the one wait for them.
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "base/exit_routines.h"
#include "base/native_file_win32.h"
#include "base/process_env.h"
#include "base/process_env_win32.h"
#include "config/options.h"
#include "exec/launcher.h"

const wchar_t* const SHELL_PREFIX = L"cmd.exe /c \"";

namespace {

std::array<HANDLE, MAX_INSTANCES_LIMIT> slot_handles{};
// With --task-timeout each task has a job of its own, nested in the batch's job, so that a task
// that runs too long is killed with every process it started.
std::array<HANDLE, MAX_INSTANCES_LIMIT> slot_jobs{};

HANDLE job_object = nullptr;

void close_job_object() {
    if (job_object == nullptr) return;
    TerminateJobObject(job_object, KILL_EXIT_CODE);
    CloseHandle(job_object);
    job_object = nullptr;
}

// The job object, made on first use: every process in it dies when the program ends, and a
// crashing one ends at once instead of waiting for an error dialog. Null on failure; the next
// launch tries again.
HANDLE get_job_object() {
    if (job_object != nullptr) return job_object;
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    job_object = job;
    register_exit_routine(close_job_object);
    return job_object;
}

} // namespace

ChildLaunch create_child(std::uint32_t slot, const std::wstring& command_line, NativeFile output,
                         NativeFile error_output) {
    ChildLaunch launch;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const HANDLE redirection = output == NO_NATIVE_FILE ? nullptr : handle_of(output);
    if (redirection != nullptr) {
        // hStdInput stays null: a redirected child has no standard input.
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdOutput = redirection;
        startup.hStdError = error_output == NO_NATIVE_FILE ? redirection : handle_of(error_output);
    }
    DWORD flags = priority_class_for(options.priority) | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                  CREATE_BREAKAWAY_FROM_JOB;
    if (options.detached) flags |= CREATE_NEW_CONSOLE;

    // CreateProcessW may write into the command line.
    std::vector<wchar_t> writable(command_line.begin(), command_line.end());
    writable.push_back(L'\0');
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, redirection != nullptr, flags, nullptr,
                        nullptr, &startup, &process)) {
        launch.error_code = GetLastError();
        return launch;
    }

    // Assigned before the first instruction runs, so whatever the child starts is in the job too.
    if (!options.no_job_control) {
        const HANDLE job = get_job_object();
        if (job == nullptr || !AssignProcessToJobObject(job, process.hProcess)) launch.outside_job = true;
    }
    if (options.task_timeout_ms != 0) {
        // Where the task's job cannot be made, a kill reaches the task's own process only.
        const HANDLE task_job = CreateJobObjectW(nullptr, nullptr);
        if (task_job != nullptr && AssignProcessToJobObject(task_job, process.hProcess))
            slot_jobs[slot] = task_job;
        else if (task_job != nullptr)
            CloseHandle(task_job);
    }
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        TerminateProcess(process.hProcess, KILL_EXIT_CODE);
        close_process(slot);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        launch.outcome = ChildStart::abandoned;
        return launch;
    }
    CloseHandle(process.hThread);
    slot_handles[slot] = process.hProcess;
    launch.outcome = ChildStart::started;
    launch.process_id = process.dwProcessId;
    return launch;
}

NativeFile open_null_device() {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    const HANDLE handle = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      OPEN_ALWAYS, 0, nullptr);
    return handle == INVALID_HANDLE_VALUE ? NO_NATIVE_FILE : native_file_of(handle);
}

std::wstring system_error_text(std::uint32_t code) {
    wchar_t buffer[1024];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        code, LANG_USER_DEFAULT, buffer, 1024, nullptr);
    return std::wstring(buffer, length);
}

WaitEnd wait_for_processes(const std::uint32_t* slots, std::uint32_t count, std::uint32_t timeout_ms,
                           std::uint32_t& position, std::uint32_t& error_code) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (std::uint32_t i = 0; i < count; ++i)
        handles[i] = slot_handles[slots[i]];
    DWORD watched = count;
    if (interrupt_event != nullptr) handles[watched++] = interrupt_event;
    // Among several signalled handles the system reports the lowest position.
    const DWORD result =
        WaitForMultipleObjects(watched, handles, FALSE, timeout_ms != 0 ? timeout_ms : INFINITE);
    if (result < WAIT_OBJECT_0 + count) {
        position = result - WAIT_OBJECT_0;
        return WaitEnd::child_ended;
    }
    if (interrupt_event != nullptr && result == WAIT_OBJECT_0 + count) return WaitEnd::interrupted;
    if (result == WAIT_TIMEOUT && timeout_ms != 0) return WaitEnd::timed_out;
    error_code = GetLastError();
    return WaitEnd::failed;
}

bool reap_process(std::uint32_t slot, std::uint32_t& exit_code) {
    DWORD code = 0;
    if (!GetExitCodeProcess(slot_handles[slot], &code)) return false;
    exit_code = code;
    return true;
}

std::uint32_t last_exit_signal() {
    return 0;
}

void kill_process(std::uint32_t slot) {
    if (slot_jobs[slot] != nullptr) TerminateJobObject(slot_jobs[slot], KILL_EXIT_CODE);
    TerminateProcess(slot_handles[slot], KILL_EXIT_CODE);
}

void killed_process_end(std::uint32_t, std::uint32_t& exit_code, std::uint32_t& signal) {
    exit_code = KILL_EXIT_CODE;
    signal = 0;
}

void kill_running_processes() {
    for (std::uint32_t slot = 0; slot < MAX_INSTANCES_LIMIT; ++slot)
        if (slot_handles[slot] != nullptr) kill_process(slot);
}

void close_process(std::uint32_t slot) {
    if (slot_handles[slot] != nullptr) CloseHandle(slot_handles[slot]);
    slot_handles[slot] = nullptr;
    // The task's job is not kill-on-close: what is left of it stays in the batch's job.
    if (slot_jobs[slot] != nullptr) CloseHandle(slot_jobs[slot]);
    slot_jobs[slot] = nullptr;
}
