// Linux only: three processes keep the promise that no descendant outlives the program. The
// supervisor is the process the user started; the guardian, its child, sits in a process group
// of its own; the worker, the guardian's child, runs the batch back in the user's process group,
// so that Ctrl+C in a terminal reaches it and the tasks. Each of the three can kill every
// descendant when the one above or below it dies, which is what a Windows job object does when
// the program ends in any way; a signal sent to the user's whole process group (kill -9 of a job,
// a CI runner's cancel) never reaches the guardian, which then cleans up after the other two.
#include "driver/supervisor_posix.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <new>

#include "base/process_env.h"
#include "base/process_env_posix.h"
#include "exec/process_tree_posix.h"

// Sent only by the kernel, to the guardian when the supervisor ends and to the worker when the
// guardian ends, and caught there: the process kills what is below it first.
const int SUPERVISOR_DEATH_SIGNAL = SIGUSR2;

namespace {

// Whether the job exists: set by the worker at its first launch with job control, read by the
// three. It lives in memory the three share, so that it survives the death of any of them.
std::atomic<int>* job_exists = nullptr;
static_assert(std::atomic<int>::is_always_lock_free);

bool job_created() {
    return job_exists != nullptr && job_exists->load() != 0;
}

// In the supervisor and the guardian: the child to which the interrupt signals are passed on.
volatile pid_t next_down = 0;

// Set once an interrupt reached the process: the run then ends as interrupted, with at least 1,
// also when the process below had already ended with 0 when it came.
volatile sig_atomic_t interrupted = 0;

// Ctrl+C, Ctrl+\, SIGTERM and a hang-up are the worker's to handle.
void pass_on_down(int signal_number) {
    const int saved_errno = errno;
    interrupted = 1;
    if (next_down > 0) ::kill(next_down, signal_number);
    errno = saved_errno;
}

// In the guardian, when the supervisor has died (killed with SIGKILL, say): every descendant is
// killed at once once the job exists; before that (and always without job control) only the
// worker ends, as a killed program leaves its children.
void on_supervisor_death(int) {
    if (job_created()) kill_children();
    else if (next_down > 0) ::kill(next_down, SIGKILL);
    ::_exit(128 + SUPERVISOR_DEATH_SIGNAL);
}

// In the worker, when the guardian has died: nobody is left to clean up after the worker, so it
// kills its tree at once and ends.
void on_guardian_death(int) {
    if (job_created()) kill_children();
    ::_exit(128 + SUPERVISOR_DEATH_SIGNAL);
}

// Ends the process as its child ended: with its exit status, or by the same signal (without a
// core dump of its own: the worker's is the one that tells something).
[[noreturn]] void end_like_child(int status) {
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

// The life of the supervisor and of the guardian: pass the interrupt signals on to the child,
// reap the orphans adopted as subreaper (without job control, or from a dead child), and once the
// child has ended, kill what is left if the job existed, then end as the child did.
[[noreturn]] void watch_over(pid_t child, const sigset_t& mask_before) {
    next_down = child;
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        install_program_handler(signal_number, pass_on_down, SA_RESTART);
    // A fault here takes the fatal path, as in the worker; the process below then kills its tree
    // at this one's death.
    install_fault_handlers();
    ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);

    for (;;) {
        // WNOWAIT: the child's pid stays taken until the signals can no longer reach it.
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            ::_exit(1); // cannot happen while the child is ours
        }
        if (info.si_pid == child) break;
        ::waitpid(info.si_pid, nullptr, WNOHANG);
    }
    sigset_t all_signals;
    sigfillset(&all_signals);
    ::sigprocmask(SIG_SETMASK, &all_signals, nullptr);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (job_created()) kill_children();
    end_like_child(status);
}

// Makes the calling process the worker, below `parent`: it dies with `parent`'s death signal and
// joins the user's process group `user_group`. The interrupt signals stay blocked until the
// worker's own handlers are in place (install_process_handlers): one that comes earlier waits for
// them instead of ending the worker by its default action, which would end the run by a signal
// instead of with 1.
void become_worker(pid_t parent, pid_t user_group, void (*on_parent_death)(int), const sigset_t& mask_before) {
    install_internal_handler(SUPERVISOR_DEATH_SIGNAL, on_parent_death);
    ::prctl(PR_SET_PDEATHSIG, SUPERVISOR_DEATH_SIGNAL);
    // The parent may have died before the death signal was set.
    if (::getppid() != parent) ::_exit(128 + SUPERVISOR_DEATH_SIGNAL);
    // Fails only when the user's group is gone, which means the supervisor is too: the parent's
    // death signal then ends this process.
    ::setpgid(0, user_group);
    sigset_t worker_mask = mask_before;
    for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
        sigaddset(&worker_mask, signal_number);
    ::sigprocmask(SIG_SETMASK, &worker_mask, nullptr);
}

} // namespace

void start_supervisor() {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    // Orphans of a dead guardian come to the supervisor, which can then kill them.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        ::munmap(shared, sizeof(std::atomic<int>));
        return;
    }
    job_exists = new (shared) std::atomic<int>(0);
    // Blocked across the forks: a signal that arrives meanwhile waits for the handler that suits
    // the process it reached.
    sigset_t all_signals, mask_before;
    sigfillset(&all_signals);
    ::sigprocmask(SIG_SETMASK, &all_signals, &mask_before);
    const pid_t supervisor = ::getpid();
    const pid_t user_group = ::getpgrp();
    const pid_t guardian = ::fork();
    if (guardian < 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
        job_exists = nullptr;
        ::munmap(shared, sizeof(std::atomic<int>));
        return;
    }
    if (guardian > 0) watch_over(guardian, mask_before);

    // The guardian: out of the reach of signals sent to the user's process group, and the
    // subreaper of everything the worker starts.
    install_internal_handler(SUPERVISOR_DEATH_SIGNAL, on_supervisor_death);
    ::prctl(PR_SET_PDEATHSIG, SUPERVISOR_DEATH_SIGNAL);
    if (::getppid() != supervisor) ::_exit(128 + SUPERVISOR_DEATH_SIGNAL);
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t guardian_pid = ::getpid();
    const pid_t worker = ::fork();
    if (worker < 0) {
        // No worker: the guardian runs the batch itself, right below the supervisor.
        become_worker(supervisor, user_group, on_guardian_death, mask_before);
        return;
    }
    if (worker > 0) {
        // Also from here, so that the worker is in the user's group before any signal is passed.
        ::setpgid(worker, user_group);
        watch_over(worker, mask_before);
    }
    become_worker(guardian_pid, user_group, on_guardian_death, mask_before);
}

void report_job_to_supervisor() {
    if (job_exists != nullptr) job_exists->store(1);
}
