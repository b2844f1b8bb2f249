// Linux only: the program's children and everything below them. Whether pidfds can watch them,
// the wake-up when one ends (SIGCHLD), the one reader of the process tree in /proc, and the
// termination sequence that ends them: for one task step by step, so that its grace period is a
// deadline of the scheduler's wait; for everything at once at the end of a run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// How long the termination sequence lets processes clean up after SIGTERM before SIGKILL: 2 s,
// or for the tests only, the milliseconds in the environment variable CORVANE_TEST_GRACE_MS.
std::uint32_t termination_grace_ms();

// True when pidfd_open and waitid(P_PIDFD) work here (Linux 5.4 and later, unless a sandbox
// refuses them). Asked once; prints nothing.
bool pidfds_available();

// A pidfd for `pid` (close-on-exec), or -1 with errno.
int open_pidfd(pid_t pid);

// A signalfd (close-on-exec, non-blocking) that turns readable whenever a child of the program
// ends: on the first call SIGCHLD goes to its default action and is blocked, so that it waits
// there instead of being dropped (a new child must get it unblocked before exec). -1 when it
// cannot be made (the next call tries again). Prints nothing.
int child_signal_event();

// Empties the event: it turns readable again on the next SIGCHLD only. Empty it before looking
// at the children, so that an end after the look is not missed.
void clear_child_signal_event();

// Waits for the child `pid` to end and reaps it, retrying after signals; answers its wait
// status, or -1 when it is not the program's child to wait for.
int wait_for_exit(pid_t pid);

// Calls `visit(pid)` for each child of `parent` (every thread's list in /proc), without taking
// memory from the heap, so that it may run in a signal handler.
void for_each_child(pid_t parent, void (*visit)(pid_t pid, void* context), void* context);

// SIGKILL to every child of the program, round after round until it has none, each reaped
// (`reaped`, when given, hears of each with its wait status). As the subreaper of its
// descendants the program inherits the children of each killed child, so this reaches the whole
// tree. Uses no memory but the stack, so it may run in a signal handler.
void kill_children(void (*reaped)(pid_t pid, int status, void* context) = nullptr, void* context = nullptr);

// What the termination sequence ends: the program's children alone, or every descendant (the
// children, what they started, and what was re-parented to the program as subreaper).
enum class TerminationScope { children, descendants };

// A child of the program that the termination sequence reaped, with its wait status.
struct EndedChild {
    pid_t pid;
    int status;
};

// The termination sequence for everything at once: SIGTERM to every process of the scope (and
// SIGCONT to those stopped, so that they receive it), a wait until the program has no child
// left or `grace_ms` has passed, then SIGKILL to whatever is left, round after round, until no
// process of the scope is left. No wait when everything ends at once; with `grace_ms` 0 it
// starts with SIGKILL. Every child of the program is reaped; answers them with the way each
// ended. Prints nothing.
std::vector<EndedChild> terminate_processes(TerminationScope scope, std::uint32_t grace_ms);

// A process of one task's tree: `parent` is the one whose list named it.
struct TreeMember {
    pid_t pid;
    pid_t parent;
};

// The termination sequence for one task, in steps that never wait. The first step sends SIGTERM
// to `root` (a child of the program) and every process below it now (SIGCONT after it to those
// stopped) and answers them: what the task starts to clean up has its grace period undisturbed.
std::vector<TreeMember> ask_tree_to_end(pid_t root);
// Whether a member still runs: gone, or a zombie, counts as ended.
bool tree_has_ended(const std::vector<TreeMember>& members);
// One round of SIGKILL to the members that still run and to what they started meanwhile (added
// to `members`).
void kill_tree(std::vector<TreeMember>& members);
