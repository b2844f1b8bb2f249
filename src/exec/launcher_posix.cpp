// Children on Linux: a vfork-like clone and exec with the errno pipe, the child's set-up before
// exec (death signal, session, priority, standard descriptors), the subreaper that stands for the
// job object, pidfds as process handles (or SIGCHLD where the kernel has no pidfds), and the one
// poll that waits for them.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "base/exit_routines.h"
#include "base/native_file_posix.h"
#include "base/process_env.h"
#include "base/process_env_posix.h"
#include "base/text.h"
#include "config/options.h"
#include "exec/launcher.h"
#include "exec/process_tree_posix.h"
#include "tasks/command_line_splitter.h"

const wchar_t* const SHELL_PREFIX = L"/bin/sh -c \"";

namespace {

// A running child: its pid, and its pidfd (-1 where the kernel has no pidfds); once the program
// has killed it, its wait status (-1: not known).
struct SlotProcess {
    int pidfd = -1;
    pid_t pid = 0;
    int killed_status = -1;
};

std::array<SlotProcess, MAX_INSTANCES_LIMIT> slot_processes;

// Set once the program is the subreaper of everything its children leave behind.
bool job_active = false;
// The signal that ended the child collected last (0: it exited); the job log records it.
std::uint32_t exit_signal = 0;
// /dev/null for reading and writing, opened once: a redirected or detached child's input.
int null_device = -1;

// Everything the child needs between vfork and exec, prepared by the parent: after vfork the
// child shares the parent's memory and may only read it and make system calls.
struct ChildSetup {
    char* const* argv;
    const sigset_t* child_mask;
    int error_pipe;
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
[[noreturn, gnu::no_sanitize_address]] void fail_in_child(int error_pipe) {
    const int error = errno;
    ssize_t ignored = ::write(error_pipe, &error, sizeof error);
    (void)ignored;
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
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(setup.error_pipe);
        if (::getppid() != setup.parent) ::_exit(127);
    }
    // The attribute survives exec: what the task starts and leaves behind is re-parented to the
    // task instead of the program, so the whole tree can be found below it when its limit passes.
    if (setup.own_subreaper && ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail_in_child(setup.error_pipe);
    if (setup.detached) ::setsid();
    // A refused nice value leaves the child at the program's own.
    ::setpriority(PRIO_PROCESS, 0, setup.nice_value);
    // Every descriptor of the program is above 2 and close-on-exec; dup2 gives the child
    // inheritable copies.
    if (setup.input >= 0 && ::dup2(setup.input, STDIN_FILENO) < 0) fail_in_child(setup.error_pipe);
    const int error = setup.error >= 0 ? setup.error : setup.output;
    if (setup.output >= 0 && (::dup2(setup.output, STDOUT_FILENO) < 0 || ::dup2(error, STDERR_FILENO) < 0))
        fail_in_child(setup.error_pipe);
    ::execvp(setup.argv[0], setup.argv);
    fail_in_child(setup.error_pipe);
}

void wait_for_exit(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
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
// pidfds. The error pipe is close-on-exec: it closes empty when exec succeeds, or brings the
// errno of the step that failed (the child is reaped then).
Spawned spawn_child(ChildSetup& setup, std::size_t argument_count) {
    if (!reserve_child_stack(argument_count)) return {-1, -1, errno};
    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return {-1, -1, errno};
    setup.error_pipe = error_pipe[1];

    // Every signal is blocked across the clone, so that no handler of ours runs in the child.
    sigset_t all_signals, parent_mask, no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &all_signals, &parent_mask);
    setup.child_mask = &no_signals;
    // As vfork: the program waits until the child has run exec (or failed), without copying its
    // memory.
    int pidfd = -1;
    const int flags = CLONE_VM | CLONE_VFORK | SIGCHLD | (pidfds_available() ? CLONE_PIDFD : 0);
    const pid_t pid = ::clone(enter_child, static_cast<char*>(child_stack) + child_stack_size, flags, &setup,
                              &pidfd, nullptr, nullptr);
    const int fork_error = errno;
    ::sigprocmask(SIG_SETMASK, &parent_mask, nullptr);
    ::close(error_pipe[1]);
    if (pid < 0) {
        ::close(error_pipe[0]);
        return {-1, -1, fork_error};
    }

    int child_error = 0;
    ssize_t got;
    while ((got = ::read(error_pipe[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    ::close(error_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        if (pidfd >= 0) ::close(pidfd);
        wait_for_exit(pid);
        return {-1, -1, child_error};
    }
    return {pid, pidfd, 0};
}

// The termination sequence's reach: with job control everything below the program, without it
// the children alone.
TerminationScope kill_scope() {
    return options.no_job_control ? TerminationScope::children : TerminationScope::descendants;
}

// At exit: ends every process that the children left behind.
void close_job_object() {
    if (!job_active) return;
    terminate_processes(TerminationScope::descendants);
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

bool is_tracked(pid_t pid) {
    for (std::uint32_t slot = 0; slot < MAX_INSTANCES_LIMIT; ++slot)
        if (slot_processes[slot].pid == pid) return true;
    return false;
}

// Reaps the ended children that no slot tracks. A tracked child that has ended hides the ones
// behind it until it is collected, which the next wait does at once.
void reap_untracked_children() {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
        if (is_tracked(info.si_pid)) return;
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
    const std::uint64_t now = monotonic_ms();
    const std::uint64_t ms = deadline > now ? deadline - now : 0;
    left.tv_sec = static_cast<time_t>(ms / 1000u);
    left.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    return &left;
}

// Without pidfds: SIGCHLD wakes the wait, and the slots are looked at in order, so that the
// lowest position whose child has ended wins as with pidfds, and before the interrupt.
WaitEnd wait_for_child_signal(const std::uint32_t* slots, std::uint32_t count, std::uint64_t deadline,
                              std::uint32_t& position, std::uint32_t& error_code) {
    const int event = child_signal_event();
    for (;;) {
        clear_child_signal_event();
        for (std::uint32_t i = 0; i < count; ++i) {
            siginfo_t info{};
            const int result = ::waitid(P_PID, static_cast<id_t>(slot_processes[slots[i]].pid), &info,
                                        WEXITED | WNOHANG | WNOWAIT);
            // A child that is no longer ours to wait for has ended too: collecting it tells.
            if ((result == 0 && info.si_pid != 0) || (result != 0 && errno == ECHILD)) {
                position = i;
                return WaitEnd::child_ended;
            }
        }
        reap_untracked_children();

        pollfd fds[2];
        nfds_t watched = 0;
        if (event >= 0) fds[watched++] = pollfd{event, POLLIN, 0};
        if (interrupt_event >= 0) fds[watched++] = pollfd{interrupt_event, POLLIN, 0};
        timespec left{};
        const timespec* limit = time_left(deadline, left);
        // Without the event, the children are looked at again after a short while.
        const timespec tick{0, 50 * 1000000L};
        const bool ticking =
            event < 0 && (limit == nullptr || limit->tv_sec > 0 || limit->tv_nsec > tick.tv_nsec);
        const int ready = ::ppoll(fds, watched, ticking ? &tick : limit, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            error_code = static_cast<std::uint32_t>(errno);
            return WaitEnd::failed;
        }
        if (ready == 0) {
            if (ticking) continue;
            return WaitEnd::timed_out;
        }
        if (event >= 0 && fds[0].revents != 0) continue;
        return WaitEnd::interrupted;
    }
}

// The program and its arguments: under --shell the bare command for "/bin/sh -c", otherwise
// the command line split as the Windows C runtime splits it.
std::vector<std::string> argument_vector(const std::wstring& command_line) {
    std::vector<std::string> arguments;
    if (options.use_shell) {
        // The command line is SHELL_PREFIX, the command and a closing double quote.
        const std::size_t prefix = std::wcslen(SHELL_PREFIX);
        arguments = {
            "/bin/sh", "-c",
            to_utf8(std::wstring_view(command_line).substr(prefix, command_line.size() - prefix - 1))};
    } else {
        for (const std::wstring& argument : split_command_line(command_line))
            arguments.push_back(to_utf8(argument));
    }
    return arguments;
}

// A redirected child has no input, and a detached one has no terminal: both get /dev/null,
// and a detached child without a redirection file writes there too. Standard error goes to
// `error_output` when there is one (grouped output), else with standard output. False, with errno, when
// /dev/null cannot be opened.
bool choose_standard_descriptors(ChildSetup& setup, NativeFile output, NativeFile error_output) {
    setup.input = -1;
    setup.output = descriptor_of(output);
    setup.error = descriptor_of(error_output);
    if (output == NO_NATIVE_FILE && !options.detached) return true;
    setup.input = open_null_device_once();
    if (setup.input < 0) return false;
    if (output == NO_NATIVE_FILE) setup.output = setup.input;
    return true;
}

// Keeps the started child in `slot`.
void track_child(std::uint32_t slot, const Spawned& child) {
    slot_processes[slot].pidfd = child.pidfd;
    slot_processes[slot].pid = child.pid;
}

} // namespace

ChildLaunch create_child(std::uint32_t slot, const std::wstring& command_line, NativeFile output,
                         NativeFile error_output) {
    ChildLaunch launch;
    std::vector<std::string> arguments = argument_vector(command_line);
    if (arguments.empty()) {
        launch.error_code = ENOENT;
        return launch;
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments)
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

    const Spawned child = spawn_child(setup, arguments.size());
    if (child.pid < 0) {
        launch.error_code = static_cast<std::uint32_t>(child.error);
        return launch;
    }
    launch.outside_job = !options.no_job_control && !setup.in_job;
    track_child(slot, child);
    launch.outcome = ChildStart::started;
    launch.process_id = static_cast<std::uint32_t>(child.pid);
    return launch;
}

NativeFile open_null_device() {
    return native_file_of(::open("/dev/null", O_WRONLY | O_CLOEXEC));
}

std::wstring system_error_text(std::uint32_t code) {
    return from_utf8(std::strerror(static_cast<int>(code)));
}

WaitEnd wait_for_processes(const std::uint32_t* slots, std::uint32_t count, std::uint32_t timeout_ms,
                           std::uint32_t& position, std::uint32_t& error_code) {
    const std::uint64_t deadline = timeout_ms != 0 ? monotonic_ms() + timeout_ms : 0;
    if (!pidfds_available()) return wait_for_child_signal(slots, count, deadline, position, error_code);

    pollfd fds[MAX_INSTANCES_LIMIT + 2];
    for (std::uint32_t i = 0; i < count; ++i)
        fds[i] = pollfd{slot_processes[slots[i]].pidfd, POLLIN, 0};
    nfds_t watched = count;
    const nfds_t interrupt_position = watched;
    if (interrupt_event >= 0) fds[watched++] = pollfd{interrupt_event, POLLIN, 0};
    // Adopted orphans are reaped as they end, and the wait goes on. (A task's end, which shows
    // there too, is found through its pidfd first.)
    const int orphan_event = job_active ? child_signal_event() : -1;
    const nfds_t orphan_position = watched;
    if (orphan_event >= 0) fds[watched++] = pollfd{orphan_event, POLLIN, 0};

    for (;;) {
        timespec left{};
        const int ready = ::ppoll(fds, watched, time_left(deadline, left), nullptr);
        if (ready < 0) {
            // An interrupt arriving during the wait shows as EINTR; the eventfd tells it next time.
            if (errno == EINTR) continue;
            error_code = static_cast<std::uint32_t>(errno);
            return WaitEnd::failed;
        }
        if (ready == 0) return WaitEnd::timed_out;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (fds[i].revents != 0) {
                position = i;
                return WaitEnd::child_ended;
            }
        }
        if (interrupt_event >= 0 && fds[interrupt_position].revents != 0) return WaitEnd::interrupted;
        if (orphan_event >= 0 && fds[orphan_position].revents != 0) {
            clear_child_signal_event();
            reap_untracked_children();
        }
    }
}

bool reap_process(std::uint32_t slot, std::uint32_t& exit_code) {
    SlotProcess& process = slot_processes[slot];
    int result;
    exit_signal = 0;
    if (process.pidfd >= 0) {
        siginfo_t info{};
        while ((result = ::waitid(P_PIDFD, static_cast<id_t>(process.pidfd), &info, WEXITED)) != 0 &&
               errno == EINTR) {
        }
        if (result == 0) {
            if (info.si_code != CLD_EXITED) exit_signal = static_cast<std::uint32_t>(info.si_status);
            exit_code = static_cast<std::uint32_t>(info.si_status) + (info.si_code == CLD_EXITED ? 0u : 128u);
        }
        // The task's SIGCHLD is taken from the event, and the orphans that ended meanwhile are
        // reaped: the event then wakes the wait only for what ends later.
        if (job_active) {
            clear_child_signal_event();
            reap_untracked_children();
        }
    } else {
        int status = 0;
        while ((result = ::waitpid(process.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (result > 0) {
            if (WIFSIGNALED(status)) exit_signal = static_cast<std::uint32_t>(WTERMSIG(status));
            exit_code = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status))
                                          : 128u + static_cast<std::uint32_t>(WTERMSIG(status));
        }
    }
    process.pid = 0;
    return result >= 0;
}

std::uint32_t last_exit_signal() {
    return exit_signal;
}

void kill_running_processes() {
    // Every kill ends all that runs: the termination sequence reaches the tasks and, with job
    // control, everything below the program, and reaps them.
    for (const EndedChild& child : terminate_processes(kill_scope()))
        for (SlotProcess& process : slot_processes)
            if (process.pid == child.pid) process.killed_status = child.status;
    for (SlotProcess& process : slot_processes)
        process.pid = 0;
}

void kill_process(std::uint32_t slot) {
    // The child is not reaped yet, so its pid still names it; the termination sequence lets the
    // task and what it started clean up, as every other kill does.
    SlotProcess& process = slot_processes[slot];
    if (process.pid > 0) {
        terminate_process_tree(process.pid);
        // It has ended by now, unless it withstood every round of SIGKILL; then the untracked
        // children's reaping collects it later.
        int status = 0;
        if (::waitpid(process.pid, &status, WNOHANG) == process.pid) process.killed_status = status;
    }
    process.pid = 0;
}

void killed_process_end(std::uint32_t slot, std::uint32_t& exit_code, std::uint32_t& signal) {
    const int status = slot_processes[slot].killed_status;
    exit_code = 0;
    signal = SIGKILL;
    if (status < 0) return;
    if (WIFSIGNALED(status)) {
        signal = static_cast<std::uint32_t>(WTERMSIG(status));
    } else if (WIFEXITED(status)) {
        // It exited in answer to SIGTERM (or just before it): it still ended by the kill, and
        // must not read as a success.
        exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
        signal = SIGTERM;
    }
}

void close_process(std::uint32_t slot) {
    if (slot_processes[slot].pidfd >= 0) ::close(slot_processes[slot].pidfd);
    slot_processes[slot] = SlotProcess{};
}
