// The program's own process on Linux: fatal path, the signals it starts with, fault and
// interrupt signals, priority, processor count.
#include "base/process_env_posix.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/native_file_posix.h"
#include "base/process_env.h"

int interrupt_event = -1;

namespace {

// Every signal the program ever changes: room for each in the child's list.
constexpr int MAX_CHILD_SIGNALS = 16;
ChildSignal child_signal_list[MAX_CHILD_SIGNALS];

sigset_t start_ignored;

// Notes the disposition a child must start with for a signal the program has changed.
void note_child_disposition(int signal_number, void (*disposition)(int)) {
    for (int i = 0; i < child_signal_count; ++i)
        if (child_signal_list[i].signal_number == signal_number) return;
    if (child_signal_count == MAX_CHILD_SIGNALS) return;
    ChildSignal& entry = child_signal_list[child_signal_count];
    entry.signal_number = signal_number;
    entry.action = {};
    entry.action.sa_handler = disposition;
    sigemptyset(&entry.action.sa_mask);
    ++child_signal_count;
}

// Set together with the eventfd, so that the check before each launch costs no system call.
volatile sig_atomic_t interrupt_requested = 0;

void on_fault_signal(int) {
    fatal_exit(UNHANDLED_EXCEPTION_TEXT);
}

// Ctrl+C (SIGINT), Ctrl+\ (SIGQUIT), SIGTERM and a closed terminal (SIGHUP) only signal the
// event; the scheduler ends the run and kills what runs.
void on_interrupt_signal(int) {
    const int saved_errno = errno;
    interrupt_requested = 1;
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(interrupt_event, &one, sizeof one);
    (void)ignored;
    errno = saved_errno;
}

// A closed standard descriptor would be taken by the next file the program opens, which a child
// would then receive as its standard stream: keep 0, 1 and 2 taken, by /dev/null if need be.
void occupy_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

} // namespace

void fatal_exit(const char* text) {
    write_all(STDERR_FILENO, text, std::strlen(text));
    ::_exit(static_cast<int>(EXIT_SETUP_FAILURE & 0xFF));
}

const ChildSignal* const child_signals = child_signal_list;
int child_signal_count = 0;

void prepare_process_at_start() {
    occupy_standard_descriptors();
    sigemptyset(&start_ignored);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            sigaddset(&start_ignored, signal_number);
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &action, nullptr);
    sigdelset(&start_ignored, SIGCHLD);
    if (!ignored_at_start(SIGPIPE)) {
        // Console writes that fail are ignored; a child gets the default back.
        action.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &action, nullptr);
        note_child_disposition(SIGPIPE, SIG_DFL);
    }
    // A mask inherited from the parent would hold back Ctrl+C and the supervisor's signals.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool ignored_at_start(int signal_number) {
    return sigismember(&start_ignored, signal_number) == 1;
}

bool install_program_handler(int signal_number, void (*handler)(int), int flags) {
    if (ignored_at_start(signal_number)) return false;
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    action.sa_flags = flags;
    if (::sigaction(signal_number, &action, nullptr) != 0) return false;
    note_child_disposition(signal_number, SIG_DFL);
    return true;
}

void install_internal_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
    note_child_disposition(signal_number, ignored_at_start(signal_number) ? SIG_IGN : SIG_DFL);
}

void install_fault_handlers() {
    // A handler that returned would run the faulting instruction again: these end the process.
    // A fault in a child before exec ends that child the same way, and exec gives it the
    // defaults, so the child's list leaves them out.
    struct sigaction action {};
    action.sa_handler = on_fault_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER | SA_RESETHAND;
    for (int signal_number : {SIGSEGV, SIGILL, SIGFPE, SIGBUS})
        if (!ignored_at_start(signal_number)) ::sigaction(signal_number, &action, nullptr);
}

void install_process_handlers() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&interrupts, signal_number);
    interrupt_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (interrupt_event < 0) {
        interrupt_event = -1;
    } else {
        end_reads_at(native_file_of(interrupt_event));
        // A signal ignored at start (nohup's SIGHUP, a background job's SIGINT) stays ignored.
        for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
            install_program_handler(signal_number, on_interrupt_signal, SA_RESTART);
    }
    // The worker starts with them blocked (see the supervisor): one that came meanwhile is
    // handled now.
    ::sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
}

bool interrupt_signalled() {
    return interrupt_requested != 0;
}

void abort_program() {
    ::_exit(3);
}

PriorityFailures set_own_priority(std::uint32_t value) {
    // Raising a priority needs privilege on Linux: without it the program simply runs as it was.
    PriorityFailures failures;
    failures.process =
        ::setpriority(PRIO_PROCESS, 0, nice_value_for(value)) != 0 && errno != EPERM && errno != EACCES;
    return failures;
}

std::uint32_t cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    if (count < 1) return 1;
    return count > 64 ? 64 : static_cast<std::uint32_t>(count);
}

bool dress_console() {
    return false;
}

int process_exit_status(std::uint32_t code) {
    const int low = static_cast<int>(code & 0xFF);
    return (low == 0 && code != 0) ? 255 : low;
}
