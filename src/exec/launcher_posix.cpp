// Children on Linux: vfork and exec with the errno pipe, the child's set-up before exec (death
// signal, session, priority, standard descriptors), the subreaper that stands for the job
// object, pidfds as process handles, and the one poll that waits for them.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "base/exit_routines.h"
#include "base/native_file_posix.h"
#include "base/text.h"
#include "config/options.h"
#include "driver/process_env.h"
#include "driver/process_env_posix.h"
#include "exec/launcher.h"
#include "tasks/command_line_splitter.h"

const wchar_t* const SHELL_PREFIX = L"/bin/sh -c \"";

namespace {

struct SlotProcess {
    int pidfd = -1;
    pid_t pid = 0;
};

std::array<SlotProcess, MAX_INSTANCES_LIMIT> slot_processes;

// Set once the program is the subreaper of everything its children leave behind.
bool job_active = false;
// Set once children may exist that no slot tracks (killed ones, adopted orphans): those are
// reaped after each collected child so that they do not pile up as zombies.
bool untracked_children = false;
// The signal that ended the child collected last (0: it exited); the job log records it.
std::uint32_t exit_signal = 0;
// /dev/null for reading and writing, opened once: a redirected or detached child's input.
int null_device = -1;

// Everything the child needs between vfork and exec, prepared by the parent: after vfork the
// child shares the parent's memory and may only read it and make system calls.
struct ChildSetup {
    char* const* argv;
    const sigset_t* parent_mask;
    int error_pipe;
    pid_t parent;
    bool in_job;
    bool detached;
    int nice_value;
    int input;  // -1: keep the program's
    int output; // -1: keep the program's
    int error;  // -1: the same as output
};

[[noreturn]] void fail_in_child(int error_pipe) {
    const int error = errno;
    ssize_t ignored = ::write(error_pipe, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// The child between vfork and exec, step by step. Only async-signal-safe calls: the child
// shares the parent's memory and the parent's locks may be held by a thread that no longer
// exists here.
[[noreturn]] void run_child(const ChildSetup& setup) {
    // Our handlers only make sense in the program; the child gets the defaults before any signal
    // that arrived since the fork can be delivered.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int i = 0; i < PROGRAM_HANDLED_SIGNAL_COUNT; ++i)
        ::sigaction(PROGRAM_HANDLED_SIGNALS[i], &default_action, nullptr);
    ::sigprocmask(SIG_SETMASK, setup.parent_mask, nullptr);

    if (setup.in_job) {
        // The child dies with the program, as a job object's process dies with its last handle.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(setup.error_pipe);
        if (::getppid() != setup.parent) ::_exit(127);
    }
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

// A started child's pid, or the errno of what kept it from running its program.
struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

// Runs the child with vfork and exec. The error pipe is close-on-exec: it closes empty when
// exec succeeds, or brings the errno of the step that failed (the child is reaped then).
Spawned spawn_child(ChildSetup& setup) {
    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return {-1, errno};
    setup.error_pipe = error_pipe[1];

    // Every signal is blocked across vfork, so that no handler of ours runs in the child.
    sigset_t all_signals, parent_mask;
    sigfillset(&all_signals);
    ::sigprocmask(SIG_SETMASK, &all_signals, &parent_mask);
    setup.parent_mask = &parent_mask;
    // vfork: the program waits until the child has run exec (or failed), without copying its
    // memory.
    const pid_t pid = ::vfork();
    if (pid == 0) run_child(setup);
    const int fork_error = errno;
    ::sigprocmask(SIG_SETMASK, &parent_mask, nullptr);
    ::close(error_pipe[1]);
    if (pid < 0) {
        ::close(error_pipe[0]);
        return {-1, fork_error};
    }

    int child_error = 0;
    ssize_t got;
    while ((got = ::read(error_pipe[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {
    }
    ::close(error_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        wait_for_exit(pid);
        return {-1, child_error};
    }
    return {pid, 0};
}

void reap_all_remaining() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// The program's children right now, from /proc (every thread's list).
std::vector<pid_t> list_children() {
    std::vector<pid_t> children;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return children;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/children";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        pid_t pid = 0;
        for (char c : text) {
            if (c >= '0' && c <= '9') {
                pid = pid * 10 + (c - '0');
            } else if (pid != 0) {
                children.push_back(pid);
                pid = 0;
            }
        }
        if (pid != 0) children.push_back(pid);
    }
    ::closedir(tasks);
    return children;
}

// At exit: kills every process that the children left behind. Killing an adopted process hands
// its own children to us in turn, so the round is repeated until none is left.
void close_job_object() {
    if (!job_active) return;
    for (;;) {
        const std::vector<pid_t> children = list_children();
        if (children.empty()) break;
        for (pid_t pid : children)
            ::kill(pid, SIGKILL);
        for (pid_t pid : children)
            wait_for_exit(pid);
    }
    reap_all_remaining();
    job_active = false;
}

// Makes the program the subreaper of its descendants, so that no process a child starts can
// escape the kill at exit by losing its parent.
bool get_job_object() {
    if (job_active) return true;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
    job_active = true;
    untracked_children = true;
    register_exit_routine(close_job_object);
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

// Called through syscall(): the C library's declarations of these lack C linkage in some versions.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void send_kill(int pidfd) {
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

std::uint64_t monotonic_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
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

// Keeps a pidfd for the started child in `slot`. The child is ours and unreaped, so its pid
// cannot be reused before the pidfd is open; without one it is killed and reaped at once.
bool track_child(std::uint32_t slot, pid_t pid) {
    const int pidfd = open_pidfd(pid);
    if (pidfd < 0) {
        ::kill(pid, SIGKILL);
        wait_for_exit(pid);
        return false;
    }
    slot_processes[slot].pidfd = pidfd;
    slot_processes[slot].pid = pid;
    return true;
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
    setup.detached = options.detached;
    setup.nice_value = nice_value_for(options.priority);
    if (!choose_standard_descriptors(setup, output, error_output)) {
        launch.error_code = static_cast<std::uint32_t>(errno);
        return launch;
    }

    const Spawned child = spawn_child(setup);
    if (child.pid < 0) {
        launch.error_code = static_cast<std::uint32_t>(child.error);
        return launch;
    }
    launch.outside_job = !options.no_job_control && !setup.in_job;
    if (!track_child(slot, child.pid)) {
        launch.outcome = ChildStart::abandoned;
        return launch;
    }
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
    pollfd fds[MAX_INSTANCES_LIMIT + 1];
    for (std::uint32_t i = 0; i < count; ++i)
        fds[i] = pollfd{slot_processes[slots[i]].pidfd, POLLIN, 0};
    nfds_t watched = count;
    if (interrupt_event >= 0) fds[watched++] = pollfd{interrupt_event, POLLIN, 0};

    const std::uint64_t deadline = timeout_ms != 0 ? monotonic_ms() + timeout_ms : 0;
    for (;;) {
        timespec limit{};
        timespec* limit_pointer = nullptr;
        if (timeout_ms != 0) {
            const std::uint64_t now = monotonic_ms();
            const std::uint64_t left = deadline > now ? deadline - now : 0;
            limit.tv_sec = static_cast<time_t>(left / 1000u);
            limit.tv_nsec = static_cast<long>(left % 1000u) * 1000000L;
            limit_pointer = &limit;
        }
        const int ready = ::ppoll(fds, watched, limit_pointer, nullptr);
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
        if (watched > count && fds[count].revents != 0) return WaitEnd::interrupted;
    }
}

bool reap_process(std::uint32_t slot, std::uint32_t& exit_code) {
    siginfo_t info{};
    int result;
    while ((result = ::waitid(P_PIDFD, static_cast<id_t>(slot_processes[slot].pidfd), &info, WEXITED)) != 0 &&
           errno == EINTR) {
    }
    slot_processes[slot].pid = 0;
    if (untracked_children) reap_untracked_children();
    exit_signal = 0;
    if (result != 0) return false;
    if (info.si_code == CLD_EXITED) {
        exit_code = static_cast<std::uint32_t>(info.si_status);
    } else {
        exit_signal = static_cast<std::uint32_t>(info.si_status);
        exit_code = 128u + exit_signal;
    }
    return true;
}

std::uint32_t last_exit_signal() {
    return exit_signal;
}

void kill_process(std::uint32_t slot) {
    send_kill(slot_processes[slot].pidfd);
    // Not waited for: the ended child is reaped with the next collected one, or at exit.
    slot_processes[slot].pid = 0;
    untracked_children = true;
}

void close_process(std::uint32_t slot) {
    if (slot_processes[slot].pidfd >= 0) ::close(slot_processes[slot].pidfd);
    slot_processes[slot] = SlotProcess{};
}
