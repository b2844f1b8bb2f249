// Linux only: the interrupt event as the launcher and the scheduler's wait need to see it, and
// the signal dispositions the program starts with and gives to its children.
#pragma once

#include <signal.h>

// The eventfd that the interrupt handlers write to and nothing reads, so that once signalled it
// stays readable; -1 when it could not be created. Close-on-exec.
extern int interrupt_event;

// Puts the process right before anything else runs: descriptors 0, 1 and 2 taken (by /dev/null
// where closed), SIGCHLD back to its default (ignored, the kernel would reap the children before
// their exit codes are read), SIGPIPE ignored (a console reader that went away must not end the
// run) and nothing blocked. Notes which signals were ignored when the program started: those
// stay ignored, for the program and its children (SIGCHLD excepted).
void prepare_process_at_start();

// Whether `signal_number` was ignored when the program started (false before
// prepare_process_at_start).
bool ignored_at_start(int signal_number);

// Installs `handler` for a signal that was not ignored at start (answers false and leaves an
// ignored one alone), and notes that a child puts it back to its default before it runs.
bool install_program_handler(int signal_number, void (*handler)(int), int flags);

// Installs `handler` whatever the signal's disposition at start (for a signal only the program
// itself sends); a child gets back the disposition the program started with.
void install_internal_handler(int signal_number, void (*handler)(int));

// What a child does before exec so that it starts with every signal at its default, except
// those ignored when the program started: each signal whose disposition in the program differs
// from the one the child must have, with that disposition.
struct ChildSignal {
    int signal_number;
    struct sigaction action;
};
extern const ChildSignal* const child_signals;
extern int child_signal_count;
