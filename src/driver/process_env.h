// The program's own process: the fatal path, interrupt handling, priorities, the processor
// count and the console window. One implementation per platform.
#pragma once

#include <cstdint>

constexpr std::uint32_t EXIT_SETUP_FAILURE = 666;

// Writes `text` straight to the standard error handle and ends the process with exit code 666
// at once: no exit routine runs and nothing buffered is written.
[[noreturn]] void fatal_exit(const char* text);

// Prepares the last-resort handling of faults (Windows: error mode and unhandled-exception
// filter; Linux: SIGSEGV, SIGILL, SIGFPE and SIGBUS), which all end in fatal_exit with the
// entry point's text.
void install_fault_handlers();

// Number of processors this process may run on, 1..64.
std::uint32_t cpu_count();

// The status the parent sees for the program's exit code: the code itself on Windows; on Linux
// the low 8 bits, or 255 when those are 0 for a non-zero code.
int process_exit_status(std::uint32_t code);
