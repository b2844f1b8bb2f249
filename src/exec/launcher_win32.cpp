// Children on Windows: suspended creation at the priority class, the job object that kills every
// process of the batch with the program, a task's own job for --task-timeout, and the one wait
// for the tasks' process handles through the thread pool and a completion port.
#include <windows.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/exit_routines.h"
#include "base/native_file_win32.h"
#include "base/process_env.h"
#include "base/process_env_win32.h"
#include "config/options.h"
#include "exec/group_output.h"
#include "exec/launcher.h"

const wchar_t* const SHELL_PREFIX = L"cmd.exe /c \"";

// A task's process handle and, with --task-timeout, its own job, nested in the batch's job, so
// that a task that runs too long is killed with every process it started.
struct ChildProcess {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    bool killed = false;
    // While watched: its number among the watched tasks, and the thread pool's wait for its end.
    ULONG_PTR watch_key = 0;
    HANDLE pool_wait = nullptr;
};

namespace {

HANDLE job_object = nullptr;

// The wait: the thread pool waits for each watched task's process handle (and the interrupt
// event) and posts its key to one completion port, so that no limit of handles per wait applies
// and an end costs the same however many tasks run. Keys of tasks no longer watched are passed
// over.
HANDLE completion_port = nullptr;
constexpr ULONG_PTR INTERRUPT_KEY = 1;
constexpr ULONG_PTR INPUT_KEY = 2;
ULONG_PTR next_watch_key = INPUT_KEY + 1;
std::unordered_map<ULONG_PTR, Task*> watched_tasks;
// Ended, not yet answered by a wait: among those that end together the lowest slot comes first.
std::vector<Task*> ended_tasks;
// Watched tasks the thread pool could not take: looked at on a short tick.
std::vector<Task*> polled_tasks;
HANDLE interrupt_pool_wait = nullptr;
bool interrupt_seen = false;
// The input event's wait, which posts each time the event is signalled (it resets itself); a
// key it posted before the input stopped being watched is passed over.
HANDLE input_pool_wait = nullptr;
bool input_seen = false;
// The input event when the thread pool could not take it: looked at on the short tick.
HANDLE polled_input = nullptr;

VOID CALLBACK post_key(PVOID key, BOOLEAN) {
    PostQueuedCompletionStatus(completion_port, 0, reinterpret_cast<ULONG_PTR>(key), nullptr);
}

bool open_completion_port() {
    if (completion_port == nullptr)
        completion_port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    return completion_port != nullptr;
}

void watch(Task& task) {
    ChildProcess& process = *task.process;
    process.watch_key = next_watch_key++;
    watched_tasks[process.watch_key] = &task;
    if (!open_completion_port() ||
        !RegisterWaitForSingleObject(&process.pool_wait, process.process, post_key,
                                     reinterpret_cast<PVOID>(process.watch_key), INFINITE,
                                     WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
        process.pool_wait = nullptr;
        polled_tasks.push_back(&task);
    }
}

void forget(std::vector<Task*>& tasks, Task* task) {
    tasks.erase(std::remove(tasks.begin(), tasks.end(), task), tasks.end());
}

void unwatch(Task& task) {
    ChildProcess& process = *task.process;
    if (process.watch_key == 0) return;
    watched_tasks.erase(process.watch_key);
    process.watch_key = 0;
    // Returns once a callback that has begun is done: nothing posts for the task afterwards.
    if (process.pool_wait != nullptr) UnregisterWaitEx(process.pool_wait, INVALID_HANDLE_VALUE);
    process.pool_wait = nullptr;
    forget(ended_tasks, &task);
    forget(polled_tasks, &task);
}

// Files what a completion stands for: the interrupt, or a watched task that has ended.
void note_key(ULONG_PTR key) {
    if (key == INTERRUPT_KEY) {
        interrupt_seen = true;
        return;
    }
    if (key == INPUT_KEY) {
        input_seen = input_pool_wait != nullptr;
        return;
    }
    const auto found = watched_tasks.find(key);
    if (found != watched_tasks.end() &&
        std::find(ended_tasks.begin(), ended_tasks.end(), found->second) == ended_tasks.end())
        ended_tasks.push_back(found->second);
}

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

// CORVANE_TASK and CORVANE_SLOT, the task's number and slot, in the program's own environment,
// whose block the child receives.
void set_task_variables(const Task& task) {
    SetEnvironmentVariableW(L"CORVANE_TASK", std::to_wstring(task.pending.number).c_str());
    SetEnvironmentVariableW(L"CORVANE_SLOT", std::to_wstring(task.slot + 1).c_str());
}

ChildLaunch start_child(Task& task, NativeFile output, NativeFile error_output) {
    ChildLaunch launch;
    set_task_variables(task);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    const HANDLE redirection = output == NO_NATIVE_FILE ? nullptr : handle_of(output);
    // Where the task's redirection file could not be made, the child writes where the program
    // does, through copies it inherits, but still reads nothing.
    NativeFile own_output = NO_NATIVE_FILE;
    NativeFile own_error = NO_NATIVE_FILE;
    if (redirection == nullptr && !options.out_path.empty()) {
        own_output = child_copy(native_file_of(GetStdHandle(STD_OUTPUT_HANDLE)));
        own_error = child_copy(native_file_of(GetStdHandle(STD_ERROR_HANDLE)));
    }
    if (redirection != nullptr || !options.out_path.empty()) {
        // hStdInput stays null: a redirected child has no standard input.
        startup.dwFlags |= STARTF_USESTDHANDLES;
        startup.hStdOutput = redirection != nullptr ? redirection : handle_of(own_output);
        startup.hStdError = redirection == nullptr           ? handle_of(own_error)
                            : error_output == NO_NATIVE_FILE ? redirection
                                                             : handle_of(error_output);
    }
    DWORD flags = priority_class_for(options.priority) | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                  CREATE_BREAKAWAY_FROM_JOB;
    if (options.detached) flags |= CREATE_NEW_CONSOLE;

    // CreateProcessW may write into the command line.
    std::vector<wchar_t> writable(task.command_line.begin(), task.command_line.end());
    writable.push_back(L'\0');
    const bool created_ok = CreateProcessW(nullptr, writable.data(), nullptr, nullptr,
                                           (startup.dwFlags & STARTF_USESTDHANDLES) != 0, flags, nullptr,
                                           nullptr, &startup, &created);
    const DWORD create_error = GetLastError();
    for (NativeFile copy : {own_output, own_error})
        if (copy != NO_NATIVE_FILE) close_native_file(copy);
    if (!created_ok) {
        launch.error_code = create_error;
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
    watch(task);
    launch.outcome = ChildStart::started;
    launch.process_id = created.dwProcessId;
    return launch;
}

WaitResult wait_for_tasks(std::uint32_t timeout_ms) {
    if (!open_completion_port()) return {WaitEnd::failed, nullptr, GetLastError()};
    if (interrupt_event != nullptr && interrupt_pool_wait == nullptr &&
        !RegisterWaitForSingleObject(&interrupt_pool_wait, interrupt_event, post_key,
                                     reinterpret_cast<PVOID>(INTERRUPT_KEY), INFINITE,
                                     WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD))
        return {WaitEnd::failed, nullptr, GetLastError()};
    const std::uint64_t deadline = timeout_ms != 0 ? steady_ms() + timeout_ms : 0;
    for (;;) {
        // What has been posted meanwhile, all of it, so that the lowest slot can be chosen.
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        while (GetQueuedCompletionStatus(completion_port, &bytes, &key, &overlapped, 0))
            note_key(key);
        for (Task* task : polled_tasks)
            if (WaitForSingleObject(task->process->process, 0) == WAIT_OBJECT_0 &&
                std::find(ended_tasks.begin(), ended_tasks.end(), task) == ended_tasks.end())
                ended_tasks.push_back(task);
        if (!ended_tasks.empty()) {
            const auto lowest =
                std::min_element(ended_tasks.begin(), ended_tasks.end(),
                                 [](const Task* a, const Task* b) { return a->slot < b->slot; });
            Task* const task = *lowest;
            ended_tasks.erase(lowest);
            return {WaitEnd::child_ended, task, 0};
        }
        if (interrupt_seen) return {WaitEnd::interrupted, nullptr, 0};
        if (polled_input != nullptr && WaitForSingleObject(polled_input, 0) == WAIT_OBJECT_0)
            input_seen = true;
        if (input_seen) {
            input_seen = false;
            return {WaitEnd::input_ready, nullptr, 0};
        }

        DWORD wait_ms = INFINITE;
        if (deadline != 0) {
            const std::uint64_t now = steady_ms();
            if (now >= deadline) return {WaitEnd::timed_out, nullptr, 0};
            wait_ms = static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, MAX_TIMEOUT_MS));
        }
        // Tasks the thread pool could not take are looked at again after a short while.
        if (!polled_tasks.empty() || polled_input != nullptr) wait_ms = std::min<DWORD>(wait_ms, 50);
        if (GetQueuedCompletionStatus(completion_port, &bytes, &key, &overlapped, wait_ms)) {
            note_key(key);
            continue;
        }
        const DWORD error = GetLastError();
        if (overlapped == nullptr && error == WAIT_TIMEOUT) continue;
        return {WaitEnd::failed, nullptr, error};
    }
}

void watch_input(NativeFile event) {
    if (input_pool_wait != nullptr) UnregisterWaitEx(input_pool_wait, INVALID_HANDLE_VALUE);
    input_pool_wait = nullptr;
    polled_input = nullptr;
    input_seen = false;
    if (event == NO_NATIVE_FILE) return;
    if (!open_completion_port() ||
        !RegisterWaitForSingleObject(&input_pool_wait, handle_of(event), post_key,
                                     reinterpret_cast<PVOID>(INPUT_KEY), INFINITE, WT_EXECUTEINWAITTHREAD)) {
        input_pool_wait = nullptr;
        polled_input = handle_of(event);
    }
}

ExitStatus reap_task(Task& task) {
    unwatch(task);
    if (task.process->killed) return ExitStatus{true, KILL_EXIT_CODE, 0, true};
    DWORD code = 0;
    if (!GetExitCodeProcess(task.process->process, &code)) return ExitStatus{};
    return ExitStatus{true, code, 0, false};
}

// Ends the task's process and, with its own job, everything it started, without waiting: the
// handle turns signalled once it is gone.
void terminate_task(Task& task) {
    unwatch(task);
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
    static const Launcher launcher{clock_now, start_child,    wait_for_tasks,   watch_input,
                                   reap_task, terminate_task, termination_done, end_all_tasks};
    return launcher;
}

// Windows sets no limit of its own that a batch of this size meets first.
std::uint32_t tasks_within_limits(std::uint32_t wanted) {
    return wanted;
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

bool is_passing_shortage(std::uint32_t error_code) {
    switch (error_code) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
        return true;
    default:
        return false;
    }
}
