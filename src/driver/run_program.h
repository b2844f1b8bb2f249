// The run sequence: set-up, the task list, one run of the scheduler, the summary, the exit code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Runs the program with its arguments (the program's own path first) and answers its exit code:
// 0 after the help screen, 666 when set-up fails, otherwise the largest exit code of the run.
std::uint32_t run_program(const std::vector<std::wstring>& arguments);

// The duration between two readings of the millisecond clock, in seconds.
double elapsed_seconds(std::uint64_t start_ms, std::uint64_t end_ms);

// Prints the summary line that fits the tallies: success, failure with skipped tasks, failure.
void print_summary(std::uint32_t total, std::uint32_t completed, std::uint32_t failed, std::uint32_t skipped,
                   double seconds);
