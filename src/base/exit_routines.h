// Exit routines: what the run changed outside the program (title, log file, job, timer period,
// console icon) is put back at exit, in the reverse order of registration.
#pragma once

// Registers `routine` to run at normal process exit (after the entry point returns).
// The fatal path ends the process without running any of them.
void register_exit_routine(void (*routine)());
