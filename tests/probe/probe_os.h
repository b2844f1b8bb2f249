// Operating-system parts of the probe program; probe_posix.cpp and probe_win32.cpp implement them.
// Text is UTF-8 throughout (raw bytes on Linux).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The arguments the process received, argv[0] included, as the platform splits them.
std::vector<std::string> probe_arguments(int argc, char** argv);

// Writes TEXT unbuffered to standard output (stream 1) or standard error (stream 2); a closed or
// failing stream is ignored.
void write_standard(int stream, const std::string& text);

// Appends TEXT to the file (created if missing) with one write, so that lines from concurrent
// processes never interleave. Prints nothing; false on failure.
bool append_to_file(const std::string& path, const std::string& text);

// Replaces the file's content with TEXT so that a reader sees either nothing or all of it.
bool replace_file(const std::string& path, const std::string& text);

// Milliseconds of a clock shared by all processes of the machine.
std::uint64_t monotonic_ms();

std::uint32_t own_pid();

// Ends the process with the code (all 32 bits on Windows, the low 8 on Linux).
[[noreturn]] void exit_probe(std::uint32_t code);

// "nice=<n>" on Linux, "class=0x<HEX>" on Windows.
std::string priority_text();

// What standard stream 0, 1 or 2 is: none, null, file, pipe, tty or other.
std::string standard_stream_kind(int stream);

// Starts a copy of the probe that sleeps for a minute, detached from this process's standard
// streams; stores its pid. Prints a message and answers false on failure.
bool start_grandchild(std::uint32_t& pid);

// Makes this process ignore the interrupt (SIGINT and SIGTERM; the console's Ctrl+C).
void ignore_interrupts();

// Makes SIGTERM end the process after a cleanup that takes 300 ms and then appends "term" to
// the file. Linux only: elsewhere prints a message and answers false.
bool handle_termination(const std::string& path);

void close_standard_streams();

// Runs the command (program first) with our standard streams and waits for it; stores its exit
// code (128 + signal number for a Linux child ended by a signal). Prints a message and answers
// false when the program cannot be started.
bool run_and_wait(const std::vector<std::string>& command, std::uint32_t& exit_code);
