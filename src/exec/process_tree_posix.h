// Linux only: the program's children and everything below them. Whether pidfds can watch them,
// the wake-up when one ends (SIGCHLD), and the termination sequence that ends them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

// How long the termination sequence lets processes clean up after SIGTERM before SIGKILL.
constexpr std::uint32_t TERMINATION_GRACE_MS = 2000;

// True when pidfd_open and waitid(P_PIDFD) work here (Linux 5.4 and later, unless a sandbox
// refuses them). Asked once; prints nothing.
bool pidfds_available();

// A pidfd for `pid` (close-on-exec), or -1 with errno.
int open_pidfd(pid_t pid);

// Milliseconds of the monotonic clock, for deadlines.
std::uint64_t monotonic_ms();

// A signalfd (close-on-exec, non-blocking) that turns readable whenever a child of the program
// ends: on the first call SIGCHLD goes to its default action and is blocked, so that it waits
// there instead of being dropped (a new child must get it unblocked before exec). -1 when it
// cannot be made (the next call tries again). Prints nothing.
int child_signal_event();

// Empties the event: it turns readable again on the next SIGCHLD only. Empty it before looking
// at the children, so that an end after the look is not missed.
void clear_child_signal_event();

// What the termination sequence ends: the program's children alone, or every descendant (the
// children, what they started, and what was re-parented to the program as subreaper).
enum class TerminationScope { children, descendants };

// A child of the program that the termination sequence reaped, with its wait status.
struct EndedChild {
    pid_t pid;
    int status;
};

// The termination sequence: SIGTERM to every process of the scope (and SIGCONT to those stopped,
// so that they receive it), a wait until the program has no child left or `grace_ms` has passed,
// then SIGKILL to whatever is left, round after round, until no process of the scope is left. No
// wait when everything ends at once; with `grace_ms` 0 it starts with SIGKILL. Every child of the
// program is reaped; answers them with the way each ended. Prints nothing.
std::vector<EndedChild> terminate_processes(TerminationScope scope,
                                            std::uint32_t grace_ms = TERMINATION_GRACE_MS);

// The termination sequence for one task: SIGTERM to `root` (a child of the program) and every
// process below it now (SIGCONT after it to those stopped), a wait until all of them have ended
// (a zombie counts as ended) or `grace_ms` has passed, then SIGKILL to those left and to what
// they started meanwhile, until none is left. Reaps nothing, so the root's exit status stays with
// its owner; what the task left to the program as subreaper is reaped as orphans are. Prints
// nothing.
void terminate_process_tree(pid_t root, std::uint32_t grace_ms = TERMINATION_GRACE_MS);
