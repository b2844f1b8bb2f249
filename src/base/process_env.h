// The program's own process: the fatal path, interrupt handling, priorities, the processor
// count and the console window. One implementation per platform; the priority tables are shared.
// It knows nothing of the layers above: what it has to say comes back to the caller as values.
#pragma once

#include <cstdint>

constexpr std::uint32_t EXIT_SETUP_FAILURE = 666;

// What the fatal path prints for an exception or a fault that nothing else handled.
constexpr const char* UNHANDLED_EXCEPTION_TEXT = "\n\nFATAL: Unhandeled exception error!\n\n";

// Writes `text` straight to the standard error handle and ends the process with exit code 666
// at once: no exit routine runs and nothing buffered is written.
[[noreturn]] void fatal_exit(const char* text);

// Prepares the last-resort handling of faults (Windows: error mode and unhandled-exception
// filter; Linux: SIGSEGV, SIGILL, SIGFPE and SIGBUS), which all end in fatal_exit with the
// entry point's text.
void install_fault_handlers();

// Creates the interrupt event and installs the handlers that do nothing but signal it (Windows:
// the console control handler and SIGINT; Linux: SIGINT, SIGQUIT, SIGTERM and SIGHUP). Without
// the event no interrupt handler is installed and an interrupt ends the program the usual way.
// Windows also routes the C runtime's errors to standard error, invalid parameters to the fatal
// path and makes abort end the process at once with status 3.
void install_process_handlers();

// Whether an interrupt has been requested since install_process_handlers (it stays requested).
// Never blocks; false when the interrupt event could not be created.
bool interrupt_signalled();

// Ends the program at once with exit status 3, without running the exit routines.
[[noreturn]] void abort_program();

// The Win32 priority class and thread priority for a priority value 0..5 (above 5 counts as 5).
std::uint32_t priority_class_for(std::uint32_t value);
int thread_priority_for(std::uint32_t value);
// The Linux nice value that stands for a priority value 0..5 (above 5 counts as 5).
int nice_value_for(std::uint32_t value);

// What set_own_priority could not change: the process's priority (class or nice value) and,
// on Windows, the thread's. Each is false when the change took or was skipped on purpose.
struct PriorityFailures {
    bool process = false;
    bool thread = false;
};

// Runs the program itself at the priority value; Windows also sets the 1 ms timer period, put
// back at exit. Prints nothing: the caller warns about what failed. On Linux a change refused
// for lack of privilege is skipped silently (not a failure).
PriorityFailures set_own_priority(std::uint32_t value);

// Number of processors this process may run on, 1..64.
std::uint32_t cpu_count();

// Gives the console window the program's small icon and grays its Close item, both put back at
// exit. Answers whether the Close item was found; false without a console window (always on
// Linux, where no window belongs to the program).
bool dress_console();

// The status the parent sees for the program's exit code: the code itself on Windows; on Linux
// the low 8 bits, or 255 when those are 0 for a non-zero code.
int process_exit_status(std::uint32_t code);
