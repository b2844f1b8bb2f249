// Linux only: the supervisor and the worker. Each can kill every descendant when the other dies,
// which is what a Windows job object does when the program ends in any way.
#include "driver/supervisor_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <initializer_list>

#include "base/process_env.h"
#include "base/process_env_posix.h"
#include "exec/process_tree_posix.h"

// Sent only by the kernel, to the worker, and caught there: the worker kills its tree first.
const int SUPERVISOR_DEATH_SIGNAL = SIGUSR2;

namespace {

// In the supervisor: the worker, to which the interrupt signals are passed on.
volatile pid_t worker_pid = 0;
// In the worker: where it tells the supervisor that the job exists (-1 without a supervisor).
int job_report = -1;
volatile sig_atomic_t job_exists = 0;

// In the supervisor: Ctrl+C, Ctrl+\, SIGTERM and a hang-up are the worker's to handle.
// Set once an interrupt reached the supervisor: the run then ends as interrupted, with at least
// 1, also when the worker had already ended with 0 when it came.
volatile sig_atomic_t interrupted = 0;

void pass_on_to_worker(int signal_number) {
    const int saved_errno = errno;
    interrupted = 1;
    ::kill(worker_pid, signal_number);
    errno = saved_errno;
}

// In the worker, when the supervisor has died (killed with SIGKILL, say): nobody is left to
// clean up after the worker, so it kills its tree at once and ends. Before the job exists (and
// always without job control) the children are left alone, as a killed program leaves them.
void on_supervisor_death(int) {
    if (job_exists != 0) kill_children();
    ::_exit(128 + SUPERVISOR_DEATH_SIGNAL);
}

// Ends the supervisor as the worker ended: with its exit status, or by the same signal (without
// a core dump of its own: the worker's is the one that tells something).
[[noreturn]] void end_like_worker(int status) {
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status) == 0 && interrupted != 0 ? 1 : WEXITSTATUS(status));
    const int signal_number = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::kill(::getpid(), signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + signal_number);
}

// The supervisor's life: pass the interrupt signals on, reap the orphans it adopts (without job
// control, or from a dead worker), and once the worker has ended, kill what is left if the job
// existed, then end as the worker did.
[[noreturn]] void supervise(pid_t worker, int job_reports, const sigset_t& mask_before) {
    worker_pid = worker;
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        install_program_handler(signal_number, pass_on_to_worker, SA_RESTART);
    // A fault in the supervisor takes the fatal path, as in the worker, which then kills its tree
    // at the supervisor's death.
    install_fault_handlers();
    ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);

    for (;;) {
        // WNOWAIT: the worker's pid stays taken until the signals can no longer reach it.
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            ::_exit(1); // cannot happen while the worker is our child
        }
        if (info.si_pid == worker) break;
        ::waitpid(info.si_pid, nullptr, WNOHANG);
    }
    sigset_t all_signals;
    sigfillset(&all_signals);
    ::sigprocmask(SIG_SETMASK, &all_signals, nullptr);
    int status = 0;
    while (::waitpid(worker, &status, 0) < 0 && errno == EINTR) {
    }
    char report;
    if (::read(job_reports, &report, 1) == 1) kill_children();
    end_like_worker(status);
}

} // namespace

void start_supervisor() {
    // The worker reports the job through a pipe that only the supervisor reads.
    int job_pipe[2];
    if (::pipe2(job_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Orphans of a dead worker come to the supervisor, which can then kill them.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        ::close(job_pipe[0]);
        ::close(job_pipe[1]);
        return;
    }
    // Blocked across the fork: a signal that arrives meanwhile waits for the handler that suits
    // the process it reached.
    sigset_t all_signals, mask_before;
    sigfillset(&all_signals);
    ::sigprocmask(SIG_SETMASK, &all_signals, &mask_before);
    const pid_t supervisor = ::getpid();
    const pid_t worker = ::fork();
    if (worker < 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
        ::close(job_pipe[0]);
        ::close(job_pipe[1]);
        return;
    }
    if (worker > 0) {
        ::close(job_pipe[1]);
        supervise(worker, job_pipe[0], mask_before);
    }

    ::close(job_pipe[0]);
    job_report = job_pipe[1];
    install_internal_handler(SUPERVISOR_DEATH_SIGNAL, on_supervisor_death);
    ::prctl(PR_SET_PDEATHSIG, SUPERVISOR_DEATH_SIGNAL);
    // The supervisor may have died before the death signal was set.
    if (::getppid() != supervisor) ::_exit(128 + SUPERVISOR_DEATH_SIGNAL);
    // The interrupt signals stay blocked until the worker's own handlers are in place
    // (install_process_handlers): one that comes earlier waits for them instead of ending the
    // worker by its default action, which would end the run by a signal instead of with 1.
    sigset_t worker_mask = mask_before;
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&worker_mask, signal_number);
    ::sigprocmask(SIG_SETMASK, &worker_mask, nullptr);
}

void report_job_to_supervisor() {
    if (job_exists != 0) return;
    job_exists = 1;
    if (job_report < 0) return;
    const char report = 1;
    ssize_t ignored = ::write(job_report, &report, 1);
    (void)ignored;
}
