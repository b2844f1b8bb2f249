// Linux only: the interrupt event as the launcher and the scheduler's wait need to see it.
#pragma once

// The eventfd that the interrupt handlers write to and nothing reads, so that once signalled it
// stays readable; -1 when it could not be created. Close-on-exec.
extern int interrupt_event;

// The signals whose handlers belong to the program: a child puts them back to their defaults
// before it runs its command.
extern const int PROGRAM_HANDLED_SIGNALS[];
extern const int PROGRAM_HANDLED_SIGNAL_COUNT;
