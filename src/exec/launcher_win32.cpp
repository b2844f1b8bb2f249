// Children on Windows: suspended creation at the priority class, the job object that kills every
// process of the batch with the program, a task's own job for --task-timeout, and the one wait
// for the tasks' process handles.
#include <windows.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/exit_routines.h"
#include "base/native_file_win32.h"
#include "config/options.h"
#include "driver/process_env.h"
#include "driver/process_env_win32.h"
#include "exec/launcher.h"

const wchar_t* const SHELL_PREFIX = L"cmd.exe /c \"";

// A task's process handle and, with --task-timeout, its own job, nested in the batch's job, so
// that a task that runs too long is killed with every process it started.
struct ChildProcess {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    bool killed = false;
};

namespace {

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

ChildLaunch start_child(Task& task, NativeFile output, NativeFile error_output) {
    ChildLaunch launch;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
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
    std::vector<wchar_t> writable(task.command_line.begin(), task.command_line.end());
    writable.push_back(L'\0');
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, redirection != nullptr, flags, nullptr,
                        nullptr, &startup, &created)) {
        launch.error_code = GetLastError();
        return launch;
    }

    auto process = ChildProcessPtr(new ChildProcess{created.hProcess, nullptr, false});
    // Assigned before the first instruction runs, so whatever the child starts is in the job too.
    if (!options.no_job_control) {
        const HANDLE job = get_job_object();
        if (job == nullptr || !AssignProcessToJobObject(job, created.hProcess)) launch.outside_job = true;
    }
    if (options.task_timeout_ms != 0) {
        // Where the task's job cannot be made, a kill reaches the task's own process only.
        const HANDLE task_job = CreateJobObjectW(nullptr, nullptr);
        if (task_job != nullptr && AssignProcessToJobObject(task_job, created.hProcess))
            process->job = task_job;
        else if (task_job != nullptr)
            CloseHandle(task_job);
    }
    if (ResumeThread(created.hThread) == static_cast<DWORD>(-1)) {
        TerminateProcess(created.hProcess, KILL_EXIT_CODE);
        CloseHandle(created.hThread);
        launch.outcome = ChildStart::abandoned;
        return launch;
    }
    CloseHandle(created.hThread);
    task.process = std::move(process);
    launch.outcome = ChildStart::started;
    launch.process_id = created.dwProcessId;
    return launch;
}

WaitResult wait_for_tasks(Task* const* tasks, std::size_t count, std::uint32_t timeout_ms) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (std::size_t i = 0; i < count; ++i)
        handles[i] = tasks[i]->process->process;
    DWORD watched = static_cast<DWORD>(count);
    if (interrupt_event != nullptr) handles[watched++] = interrupt_event;
    if (watched == 0) {
        // Nothing to watch: only the clock can end this wait.
        Sleep(timeout_ms != 0 ? timeout_ms : INFINITE);
        return {WaitEnd::timed_out, 0, 0};
    }
    // Among several signalled handles the system reports the lowest position.
    const DWORD result =
        WaitForMultipleObjects(watched, handles, FALSE, timeout_ms != 0 ? timeout_ms : INFINITE);
    if (result < WAIT_OBJECT_0 + count) return {WaitEnd::child_ended, result - WAIT_OBJECT_0, 0};
    if (interrupt_event != nullptr && result == WAIT_OBJECT_0 + count) return {WaitEnd::interrupted, 0, 0};
    if (result == WAIT_TIMEOUT && timeout_ms != 0) return {WaitEnd::timed_out, 0, 0};
    return {WaitEnd::failed, 0, GetLastError()};
}

ExitStatus reap_task(Task& task) {
    if (task.process->killed) return ExitStatus{true, KILL_EXIT_CODE, 0, true};
    DWORD code = 0;
    if (!GetExitCodeProcess(task.process->process, &code)) return ExitStatus{};
    return ExitStatus{true, code, 0, false};
}

// Ends the task's process and, with its own job, everything it started, without waiting: the
// handle turns signalled once it is gone.
void terminate_task(Task& task) {
    ChildProcess& process = *task.process;
    process.killed = true;
    if (process.job != nullptr) TerminateJobObject(process.job, KILL_EXIT_CODE);
    TerminateProcess(process.process, KILL_EXIT_CODE);
    task.kill_at_ms = steady_ms();
}

// TerminateProcess leaves no grace period to wait through.
bool termination_done(Task&, std::uint64_t) {
    return true;
}

// The batch's job keeps what the tasks started until the program ends.
void end_all_tasks(Task* const* tasks, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        terminate_task(*tasks[i]);
}

std::uint64_t clock_now() {
    return steady_ms();
}

} // namespace

void ChildProcessDeleter::operator()(ChildProcess* process) const {
    if (process->process != nullptr) CloseHandle(process->process);
    // The task's job is not kill-on-close: what is left of it stays in the batch's job.
    if (process->job != nullptr) CloseHandle(process->job);
    delete process;
}

const Launcher& system_launcher() {
    static const Launcher launcher{clock_now,      start_child,      wait_for_tasks, reap_task,
                                   terminate_task, termination_done, end_all_tasks};
    return launcher;
}

std::vector<std::string> program_arguments(const std::wstring&) {
    return {};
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
