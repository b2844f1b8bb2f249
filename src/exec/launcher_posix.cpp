// Children on Linux: a vfork-like clone and exec that shares the errno of a failed step, the child's set-up
// before exec (death signal, session, priority, standard descriptors), the subreaper that stands for the job
// object, pidfds as process handles (or SIGCHLD where the kernel has no pidfds), the one poll that waits for
// them, and the termination sequence of a task in steps that never wait.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/exit_routines.h"
#include "base/native_file_posix.h"
#include "base/process_env.h"
#include "base/process_env_posix.h"
#include "base/text.h"
#include "config/options.h"
#include "exec/group_output.h"
#include "exec/launcher.h"
#include "exec/process_tree_posix.h"
#include "output/messages.h"
#include "tasks/command_line_splitter.h"

const wchar_t* const SHELL_PREFIX = L"/bin/sh -c \"";

// A task's process: its pid until it is reaped, its pidfd (-1 where the kernel has no pidfds),
// and once the program has asked it to end, the processes of its tree and how the kill went.
struct ChildProcess {
    pid_t pid = 0;
    int pidfd = -1;
    std::vector<TreeMember> members;
    int kill_rounds = 0;
    int killed_status = -1; // the wait status of a killed child once reaped (-1: not known)
    bool killed = false;
    std::size_t watch_index = NOT_WATCHED; // its place among the watched tasks

    static constexpr std::size_t NOT_WATCHED = static_cast<std::size_t>(-1);
};

namespace {

// Set once the program is the subreaper of everything its children leave behind.
bool job_active = false;
// The pids of the tasks' processes until they are reaped: the orphans' reaping leaves them alone.
std::unordered_set<pid_t> tracked_pids;

// The tasks whose end the wait looks for, in no order; with pidfds, their pidfds are in the wait
// set, an epoll instance, together with the interrupt event and the orphans' SIGCHLD event.
std::vector<Task*> watched_tasks;
int wait_set = -1;
bool interrupt_in_wait_set = false;
bool orphans_in_wait_set = false;
// The event that tells of commands read while the batch runs (-1: none); in the wait set from
// watch_input on.
int input_event = -1;
// What an event of the wait set stands for, besides a task (a pointer, never this small).
constexpr std::uint64_t INTERRUPT_MARK = 1;
constexpr std::uint64_t ORPHANS_MARK = 2;
constexpr std::uint64_t INPUT_MARK = 3;
// /dev/null for reading and writing, opened once: a redirected or detached child's input.
int null_device = -1;

// Everything the child needs between vfork and exec, prepared by the parent: after vfork the
// child shares the parent's memory and may only read it and make system calls.
struct ChildSetup {
    char* const* argv;
    const sigset_t* child_mask;
    // Where the child leaves the errno of the step that failed: it shares the program's memory
    // until exec, and the program waits meanwhile.
    volatile int* step_error;
    pid_t parent;
    bool in_job;
    bool own_subreaper; // the task keeps what it starts below it (--task-timeout)
    bool detached;
    int nice_value;
    int input;  // -1: keep the program's
    int output; // -1: keep the program's
    int error;  // -1: the same as output
};

// The child's functions are not instrumented by AddressSanitizer: they run on the child stack,
// which every launch reuses, and never return to clear the marks their frames leave there.
[[noreturn, gnu::no_sanitize_address]] void fail_in_child(volatile int* error) {
    *error = errno != 0 ? errno : ENOEXEC;
    ::_exit(127);
}

// The child between vfork and exec, step by step. Only async-signal-safe calls: the child
// shares the parent's memory and the parent's locks may be held by a thread that no longer
// exists here.
[[noreturn, gnu::no_sanitize_address]] void run_child(const ChildSetup& setup) {
    // Our handlers only make sense in the program, and SIGPIPE is ignored only there: the child
    // gets the defaults (or the dispositions ignored when the program started) before any signal
    // that arrived since the fork can be delivered, and starts with nothing blocked.
    for (int i = 0; i < child_signal_count; ++i)
        ::sigaction(child_signals[i].signal_number, &child_signals[i].action, nullptr);
    ::sigprocmask(SIG_SETMASK, setup.child_mask, nullptr);

    if (setup.in_job) {
        // The child dies with the program, as a job object's process dies with its last handle.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(setup.step_error);
        if (::getppid() != setup.parent) ::_exit(127);
    }
    // The attribute survives exec: what the task starts and leaves behind is re-parented to the
    // task instead of the program, so the whole tree can be found below it when its limit passes.
    if (setup.own_subreaper && ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail_in_child(setup.step_error);
    if (setup.detached) ::setsid();
    // A refused nice value leaves the child at the program's own.
    ::setpriority(PRIO_PROCESS, 0, setup.nice_value);
    // Every descriptor of the program is above 2 and close-on-exec; dup2 gives the child
    // inheritable copies.
    if (setup.input >= 0 && ::dup2(setup.input, STDIN_FILENO) < 0) fail_in_child(setup.step_error);
    const int error = setup.error >= 0 ? setup.error : setup.output;
    if (setup.output >= 0 && (::dup2(setup.output, STDOUT_FILENO) < 0 || ::dup2(error, STDERR_FILENO) < 0))
        fail_in_child(setup.step_error);
    ::execvp(setup.argv[0], setup.argv);
    fail_in_child(setup.step_error);
}

// A started child's pid and pidfd (-1 without pidfds), or the errno of what kept it from
// running its program.
struct Spawned {
    pid_t pid = -1;
    int pidfd = -1;
    int error = 0;
};

// The stack the child runs on until exec. The program waits meanwhile (CLONE_VFORK), so one
// serves every launch; it grows with the argument vector, which a script's exec copies onto it.
// Its lowest page is a guard: an overflow faults in the child instead of writing over memory
// the program owns.
void* child_stack = MAP_FAILED;
std::size_t child_stack_size = 0;

bool reserve_child_stack(std::size_t argument_count) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t needed = (page + 64 * 1024 + argument_count * sizeof(char*) + page - 1) & ~(page - 1);
    if (child_stack_size >= needed) return true;
    if (child_stack != MAP_FAILED) ::munmap(child_stack, child_stack_size);
    child_stack_size = 0;
    child_stack =
        ::mmap(nullptr, needed, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (child_stack == MAP_FAILED) return false;
    child_stack_size = needed;
    ::mprotect(child_stack, page, PROT_NONE);
    return true;
}

[[gnu::no_sanitize_address]] int enter_child(void* setup) {
    run_child(*static_cast<const ChildSetup*>(setup));
}

// Runs the child like vfork and exec, with its pidfd made by the same call where the kernel has
// pidfds. When the clone returns, the child has run exec, or has left the errno of the step that
// failed in `child_error` and ended (it is reaped then): no pipe, and no wait beyond the clone's.
Spawned spawn_child(ChildSetup& setup, std::size_t argument_count) {
    if (!reserve_child_stack(argument_count)) return {-1, -1, errno};
    volatile int child_error = 0;
    setup.step_error = &child_error;

    // Every signal is blocked across the clone, so that no handler of ours runs in the child.
    sigset_t all_signals, parent_mask, no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &all_signals, &parent_mask);
    setup.child_mask = &no_signals;
    // As vfork: the program waits until the child has run exec (or failed), without copying its
    // memory. Watched through its pidfd, the child sends no signal when it ends: SIGCHLD then
    // comes only from orphans, and reaping a task costs no look for them. Such a child is waited
    // for with __WALL.
    int pidfd = -1;
    const int flags = CLONE_VM | CLONE_VFORK | (pidfds_available() ? CLONE_PIDFD : SIGCHLD);
    const pid_t pid = ::clone(enter_child, static_cast<char*>(child_stack) + child_stack_size, flags, &setup,
                              &pidfd, nullptr, nullptr);
    const int fork_error = errno;
    ::sigprocmask(SIG_SETMASK, &parent_mask, nullptr);
    if (pid < 0) return {-1, -1, fork_error};
    if (child_error != 0) {
        if (pidfd >= 0) ::close(pidfd);
        wait_for_exit(pid);
        return {-1, -1, child_error};
    }
    return {pid, pidfd, 0};
}

// The termination sequence's reach at the end of a run: with job control everything below the
// program, without it the children alone.
TerminationScope kill_scope() {
    return options.no_job_control ? TerminationScope::children : TerminationScope::descendants;
}

// At exit: ends every process that the children left behind.
void close_job_object() {
    if (!job_active) return;
    terminate_processes(TerminationScope::descendants, termination_grace_ms());
    job_active = false;
}

// Makes the program the subreaper of its descendants, so that no process a child starts can
// escape the kill at exit by losing its parent. SIGCHLD's event lets the wait reap adopted
// orphans as they end.
bool get_job_object() {
    if (job_active) return true;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
    job_active = true;
    child_signal_event();
    register_exit_routine(close_job_object);
    if (job_control_started != nullptr) job_control_started();
    return true;
}

// Reaps the ended children that no task holds: the orphans the program adopted. With pidfds the
// tasks' processes are not seen here (they are waited for with __WALL); without, a task's process
// that has ended hides the ones behind it until it is collected, which the scheduler does at once
// (or, for a task asked to end, at its next check).
void reap_untracked_children() {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        if (tracked_pids.contains(info.si_pid)) return;
        ::waitpid(info.si_pid, nullptr, WNOHANG);
    }
}

int open_null_device_once() {
    if (null_device < 0) null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    return null_device;
}

// The time left until `deadline` for ppoll, or null for no limit (deadline 0).
const timespec* time_left(std::uint64_t deadline, timespec& left) {
    if (deadline == 0) return nullptr;
    const std::uint64_t now = steady_ms();
    const std::uint64_t ms = deadline > now ? deadline - now : 0;
    left.tv_sec = static_cast<time_t>(ms / 1000u);
    left.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    return &left;
}

// Without pidfds: SIGCHLD wakes the wait, and every watched task is looked at, so that the lowest
// slot whose process has ended wins as with pidfds, and before the interrupt.
WaitResult wait_for_child_signal(std::uint64_t deadline) {
    const int event = child_signal_event();
    for (;;) {
        clear_child_signal_event();
        Task* ended = nullptr;
        for (Task* task : watched_tasks) {
            if (ended != nullptr && ended->slot < task->slot) continue;
            siginfo_t info{};
            const int result =
                ::waitid(P_PID, static_cast<id_t>(task->process->pid), &info, WEXITED | WNOHANG | WNOWAIT);
            // A child that is no longer ours to wait for has ended too: collecting it tells.
            if ((result == 0 && info.si_pid != 0) || (result != 0 && errno == ECHILD)) ended = task;
        }
        if (ended != nullptr) return {WaitEnd::child_ended, ended, 0};
        reap_untracked_children();

        pollfd fds[3];
        nfds_t watched = 0;
        if (event >= 0) fds[watched++] = pollfd{event, POLLIN, 0};
        const nfds_t interrupt_at = watched;
        if (interrupt_event >= 0) fds[watched++] = pollfd{interrupt_event, POLLIN, 0};
        if (input_event >= 0) fds[watched++] = pollfd{input_event, POLLIN, 0};
        timespec left{};
        const timespec* limit = time_left(deadline, left);
        // Without the event, the children are looked at again after a short while.
        const timespec tick{0, 50 * 1000000L};
        const bool ticking =
            event < 0 && (limit == nullptr || limit->tv_sec > 0 || limit->tv_nsec > tick.tv_nsec);
        const int ready = ::ppoll(fds, watched, ticking ? &tick : limit, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {WaitEnd::failed, nullptr, static_cast<std::uint32_t>(errno)};
        }
        if (ready == 0) {
            if (ticking) continue;
            return {WaitEnd::timed_out, nullptr, 0};
        }
        if (event >= 0 && fds[0].revents != 0) continue;
        if (interrupt_event >= 0 && fds[interrupt_at].revents != 0) return {WaitEnd::interrupted, nullptr, 0};
        return {WaitEnd::input_ready, nullptr, 0};
    }
}

// Adds `fd` to the wait set, readable wakes the wait; false, with errno, when it cannot.
bool add_to_wait_set(int fd, std::uint64_t mark) {
    if (wait_set < 0) wait_set = ::epoll_create1(EPOLL_CLOEXEC);
    if (wait_set < 0) return false;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = mark;
    return ::epoll_ctl(wait_set, EPOLL_CTL_ADD, fd, &event) == 0;
}

// From now on the wait tells when the task's process ends.
void watch(Task& task) {
    ChildProcess& process = *task.process;
    process.watch_index = watched_tasks.size();
    watched_tasks.push_back(&task);
    if (process.pidfd >= 0) add_to_wait_set(process.pidfd, reinterpret_cast<std::uintptr_t>(&task));
}

void unwatch(Task& task) {
    ChildProcess& process = *task.process;
    if (process.watch_index == ChildProcess::NOT_WATCHED) return;
    Task* const last = watched_tasks.back();
    watched_tasks[process.watch_index] = last;
    last->process->watch_index = process.watch_index;
    watched_tasks.pop_back();
    process.watch_index = ChildProcess::NOT_WATCHED;
    if (process.pidfd >= 0 && wait_set >= 0) ::epoll_ctl(wait_set, EPOLL_CTL_DEL, process.pidfd, nullptr);
}

// A redirected child has no input, and a detached one has no terminal: both get /dev/null,
// and a detached child without a redirection file writes there too. Standard input stays
// /dev/null under --out-path also when the task's file could not be made (the child then writes
// where the program does). Standard error goes to `error_output` when there is one (grouped
// output), else with standard output. False, with errno, when /dev/null cannot be opened.
bool choose_standard_descriptors(ChildSetup& setup, NativeFile output, NativeFile error_output) {
    setup.input = -1;
    setup.output = descriptor_of(output);
    setup.error = descriptor_of(error_output);
    const bool redirected = output != NO_NATIVE_FILE || !options.out_path.empty() || options.discard_output;
    if (!redirected && !options.detached) return true;
    setup.input = open_null_device_once();
    if (setup.input < 0) return false;
    if (output == NO_NATIVE_FILE && options.detached) setup.output = setup.input;
    return true;
}

// CORVANE_TASK and CORVANE_SLOT, the task's number and slot, in the program's own environment,
// which the child takes over through exec: two buffers handed to putenv once and rewritten in
// place for each launch, so that a long batch adds nothing to the environment's memory.
void set_task_variables(const Task& task) {
    static char task_variable[48] = "CORVANE_TASK=";
    static char slot_variable[32] = "CORVANE_SLOT=";
    static bool handed_over = false;
    constexpr std::size_t NAME = sizeof "CORVANE_TASK=" - 1;
    std::snprintf(task_variable + NAME, sizeof task_variable - NAME, "%llu",
                  static_cast<unsigned long long>(task.pending.number));
    std::snprintf(slot_variable + NAME, sizeof slot_variable - NAME, "%u", task.slot + 1);
    if (handed_over) return;
    ::putenv(task_variable);
    ::putenv(slot_variable);
    handed_over = true;
}

ChildLaunch start_child(Task& task, NativeFile output, NativeFile error_output) {
    ChildLaunch launch;
    set_task_variables(task);
    if (task.argv.empty()) {
        launch.error_code = ENOENT;
        return launch;
    }
    std::vector<char*> argv;
    argv.reserve(task.argv.size() + 1);
    for (std::string& argument : task.argv)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    ChildSetup setup{};
    setup.argv = argv.data();
    static const pid_t own_pid = ::getpid();
    setup.parent = own_pid;
    setup.in_job = !options.no_job_control && get_job_object();
    setup.own_subreaper = options.task_timeout_ms != 0;
    setup.detached = options.detached;
    setup.nice_value = nice_value_for(options.priority);
    // Without pidfds the children's SIGCHLD wakes the wait: it is kept from the first launch on.
    if (!pidfds_available()) child_signal_event();
    if (!choose_standard_descriptors(setup, output, error_output)) {
        launch.error_code = static_cast<std::uint32_t>(errno);
        return launch;
    }

    const Spawned child = spawn_child(setup, task.argv.size());
    if (child.pid < 0) {
        launch.error_code = static_cast<std::uint32_t>(child.error);
        return launch;
    }
    launch.outside_job = !options.no_job_control && !setup.in_job;
    task.process.reset(new ChildProcess{});
    task.process->pid = child.pid;
    task.process->pidfd = child.pidfd;
    tracked_pids.insert(child.pid);
    watch(task);
    launch.outcome = ChildStart::started;
    launch.process_id = static_cast<std::uint32_t>(child.pid);
    return launch;
}

WaitResult wait_for_tasks(std::uint32_t timeout_ms) {
    const std::uint64_t deadline = timeout_ms != 0 ? steady_ms() + timeout_ms : 0;
    if (!pidfds_available()) return wait_for_child_signal(deadline);
    if (!interrupt_in_wait_set && interrupt_event >= 0)
        interrupt_in_wait_set = add_to_wait_set(interrupt_event, INTERRUPT_MARK);
    // Adopted orphans are reaped as they end, and the wait goes on.
    if (!orphans_in_wait_set && job_active && child_signal_event() >= 0)
        orphans_in_wait_set = add_to_wait_set(child_signal_event(), ORPHANS_MARK);
    if (wait_set < 0) return {WaitEnd::failed, nullptr, static_cast<std::uint32_t>(errno)};

    for (;;) {
        int wait_ms = -1;
        if (deadline != 0) {
            const std::uint64_t now = steady_ms();
            wait_ms =
                deadline > now ? static_cast<int>(std::min<std::uint64_t>(deadline - now, INT32_MAX)) : 0;
        }
        epoll_event events[64];
        const int ready = ::epoll_wait(wait_set, events, 64, wait_ms);
        if (ready < 0) {
            // An interrupt arriving during the wait shows as EINTR; the eventfd tells it next time.
            if (errno == EINTR) continue;
            return {WaitEnd::failed, nullptr, static_cast<std::uint32_t>(errno)};
        }
        if (ready == 0) return {WaitEnd::timed_out, nullptr, 0};
        Task* ended = nullptr;
        bool interrupted = false;
        bool orphans = false;
        bool input = false;
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t mark = events[i].data.u64;
            if (mark == INTERRUPT_MARK) {
                interrupted = true;
            } else if (mark == ORPHANS_MARK) {
                orphans = true;
            } else if (mark == INPUT_MARK) {
                input = true;
            } else {
                Task* task = reinterpret_cast<Task*>(static_cast<std::uintptr_t>(mark));
                if (ended == nullptr || task->slot < ended->slot) ended = task;
            }
        }
        if (ended != nullptr) return {WaitEnd::child_ended, ended, 0};
        if (interrupted) return {WaitEnd::interrupted, nullptr, 0};
        if (input) return {WaitEnd::input_ready, nullptr, 0};
        if (orphans) {
            clear_child_signal_event();
            reap_untracked_children();
        }
    }
}

void watch_input(NativeFile event) {
    if (input_event >= 0 && wait_set >= 0) ::epoll_ctl(wait_set, EPOLL_CTL_DEL, input_event, nullptr);
    input_event = event == NO_NATIVE_FILE ? -1 : descriptor_of(event);
    // Without pidfds the fallback's poll takes the descriptor itself.
    if (input_event >= 0 && pidfds_available()) add_to_wait_set(input_event, INPUT_MARK);
}

// How a killed child ended, for the job log: the signal that ended it (SIGTERM, or SIGKILL when
// it outlived the grace period or is not known); a child that exited in answer to SIGTERM gives
// its exit code and SIGTERM, so that a kill never reads as a success.
ExitStatus killed_status_of(int status) {
    ExitStatus ended{true, 0, SIGKILL, true};
    if (status < 0) return ended;
    if (WIFSIGNALED(status)) {
        ended.signal = static_cast<std::uint32_t>(WTERMSIG(status));
    } else if (WIFEXITED(status)) {
        // It exited in answer to SIGTERM (or just before it): it still ended by the kill, and
        // must not read as a success.
        ended.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
        ended.signal = SIGTERM;
    }
    return ended;
}

bool is_interrupt_signal(std::uint32_t signal) {
    return signal == SIGINT || signal == SIGQUIT || signal == SIGTERM || signal == SIGHUP;
}

// The pid is given up once the child is reaped: from then on it may name anyone.
void forget_pid(ChildProcess& process) {
    tracked_pids.erase(process.pid);
    process.pid = 0;
}

ExitStatus reap_task(Task& task) {
    unwatch(task);
    ChildProcess& process = *task.process;
    if (process.killed) {
        // Reaped by the termination sequence, unless it withstood every round of SIGKILL; then
        // the orphans' reaping collects it later.
        if (process.pid > 0) {
            int status = 0;
            if (::waitpid(process.pid, &status, WNOHANG | __WALL) == process.pid) process.killed_status = status;
            forget_pid(process);
        }
        return killed_status_of(process.killed_status);
    }
    ExitStatus ended;
    if (process.pidfd >= 0) {
        siginfo_t info{};
        int result;
        while ((result = ::waitid(P_PIDFD, static_cast<id_t>(process.pidfd), &info, WEXITED | __WALL)) != 0 &&
               errno == EINTR) {
        }
        if (result == 0) {
            ended.known = true;
            const bool exited = info.si_code == CLD_EXITED;
            ended.signal = exited ? 0 : static_cast<std::uint32_t>(info.si_status);
            ended.exit_code = static_cast<std::uint32_t>(info.si_status) + (exited ? 0u : 128u);
            ended.interrupt_signal = is_interrupt_signal(ended.signal);
        }
        // The task sent no SIGCHLD: orphans that end are reaped when their own signal wakes the
        // wait.
        forget_pid(process);
    } else {
        const int status = wait_for_exit(process.pid);
        forget_pid(process);
        if (status >= 0) {
            ended.known = true;
            ended.signal = WIFSIGNALED(status) ? static_cast<std::uint32_t>(WTERMSIG(status)) : 0;
            ended.interrupt_signal = is_interrupt_signal(ended.signal);
            ended.exit_code = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                                : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
        }
    }
    return ended;
}

void terminate_task(Task& task) {
    // The child is not reaped yet, so its pid still names it; the termination sequence lets the
    // task and what it started clean up, as every other kill does.
    unwatch(task);
    ChildProcess& process = *task.process;
    process.killed = true;
    const std::uint32_t grace = termination_grace_ms();
    task.kill_at_ms = steady_ms() + grace;
    if (grace != 0) {
        process.members = ask_tree_to_end(process.pid);
    } else {
        process.members = {{process.pid, ::getpid()}};
        kill_tree(process.members);
    }
}

// A tree that withstands this many rounds of SIGKILL (a process stuck in the kernel) is given up
// on; the orphans' reaping collects what ends later.
constexpr int MAX_KILL_ROUNDS = 100;

bool termination_done(Task& task, std::uint64_t now) {
    ChildProcess& process = *task.process;
    if (tree_has_ended(process.members) || process.kill_rounds >= MAX_KILL_ROUNDS) {
        int status = 0;
        if (process.pid > 0 && ::waitpid(process.pid, &status, WNOHANG | __WALL) == process.pid) {
            process.killed_status = status;
            forget_pid(process);
        }
        return true;
    }
    if (now >= task.kill_at_ms) {
        kill_tree(process.members);
        ++process.kill_rounds;
    }
    return false;
}

// Once the program's children are reaped, each task's way of ending is found by its pid.
void end_all_tasks(Task* const* tasks, std::size_t count) {
    const std::vector<EndedChild> ended = terminate_processes(kill_scope(), termination_grace_ms());
    for (std::size_t i = 0; i < count; ++i) {
        unwatch(*tasks[i]);
        ChildProcess& process = *tasks[i]->process;
        process.killed = true;
        // Without job control the scope holds the children alone: what a task asked to end had
        // started is killed here too, as its own termination would have.
        if (!process.members.empty())
            for (int round = 0; round < MAX_KILL_ROUNDS && !tree_has_ended(process.members); ++round) {
                kill_tree(process.members);
                const timespec pause{0, 1000000L};
                ::nanosleep(&pause, nullptr);
            }
        for (const EndedChild& child : ended)
            if (child.pid == process.pid) {
                process.killed_status = child.status;
                forget_pid(process);
            }
    }
}

std::uint64_t clock_now() {
    return steady_ms();
}

} // namespace

void ChildProcessDeleter::operator()(ChildProcess* process) const {
    if (process->pidfd >= 0) ::close(process->pidfd);
    if (process->pid > 0) tracked_pids.erase(process->pid);
    delete process;
}

const Launcher& system_launcher() {
    static const Launcher launcher{clock_now, start_child,    wait_for_tasks,   watch_input,
                                   reap_task, terminate_task, termination_done, end_all_tasks};
    return launcher;
}

namespace {

// The processes of the user that run now, for RLIMIT_NPROC: every process whose real owner is the
// user (the limit counts them all, not only this program's).
std::uint64_t processes_of_user(uid_t user) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        struct stat info {};
        if (::fstatat(::dirfd(proc), entry->d_name, &info, 0) == 0 && info.st_uid == user) ++count;
    }
    ::closedir(proc);
    return count;
}

} // namespace

std::uint32_t tasks_within_limits(std::uint32_t wanted) {
    std::uint64_t held = wanted;
    // A running task holds its pidfd and, under --group, its two files (and those of the ended
    // tasks that wait behind it under --keep-order), under --tag without --group its two pipes;
    // the program keeps some descriptors of its own, and a launch holds the child's copies for a
    // moment.
    const std::uint64_t per_task = (pidfds_available() ? 1 : 0) + (options.group_output ? 2 : 0) +
                                   (options.keep_order ? 2 * KEEP_ORDER_BACKLOG_PER_SLOT : 0) +
                                   (options.tag_lines && !options.group_output ? 2 : 0);
    const wchar_t* binding = L"";
    std::uint32_t limit_shown = 0;
    const auto hold = [&](std::uint64_t most, const wchar_t* limit_name, rlim_t limit) {
        if (most >= held) return;
        held = most;
        binding = limit_name;
        limit_shown = static_cast<std::uint32_t>(std::min<rlim_t>(limit, 0xFFFFFFFFu));
    };
    constexpr std::uint64_t OWN_DESCRIPTORS = 40;
    rlimit files{};
    if (per_task != 0 && ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t needed = OWN_DESCRIPTORS + per_task * wanted;
        if (needed > files.rlim_cur && files.rlim_max > files.rlim_cur) {
            rlimit raised = files;
            raised.rlim_cur =
                files.rlim_max == RLIM_INFINITY ? needed : std::min<rlim_t>(needed, files.rlim_max);
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
        }
        hold(files.rlim_cur > OWN_DESCRIPTORS ? (files.rlim_cur - OWN_DESCRIPTORS) / per_task : 1,
             L"open files", files.rlim_cur);
    }
    // Root is not held to RLIMIT_NPROC.
    rlimit processes{};
    if (::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &processes) == 0 &&
        processes.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t running = processes_of_user(::getuid());
        hold(processes.rlim_cur > running ? processes.rlim_cur - running : 1, L"processes",
             processes.rlim_cur);
    }
    if (held < wanted)
        emit_message(MSG_WARNING,
                     L"WARNING: The limit of %s (%u) holds %u tasks at once, not %u: running %u at once.\n\n",
                     binding, limit_shown, static_cast<std::uint32_t>(held), wanted,
                     static_cast<std::uint32_t>(held));
    return static_cast<std::uint32_t>(held);
}

std::vector<std::string> program_arguments(const std::wstring& command) {
    if (options.use_shell) return {"/bin/sh", "-c", to_utf8(command)};
    std::vector<std::string> arguments;
    for (const std::wstring& argument : split_command_line(command))
        arguments.push_back(to_utf8(argument));
    return arguments;
}

NativeFile open_null_device() {
    return native_file_of(::open("/dev/null", O_WRONLY | O_CLOEXEC));
}

std::wstring system_error_text(std::uint32_t code) {
    return from_utf8(std::strerror(static_cast<int>(code)));
}

bool is_passing_shortage(std::uint32_t error_code) {
    // EAGAIN: the process limit (RLIMIT_NPROC) or the kernel's; the others: descriptors and memory.
    switch (static_cast<int>(error_code)) {
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}
