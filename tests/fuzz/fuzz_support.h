// Shared parts of the fuzz targets: a failed property ends the run with a report the fuzzer
// keeps as a crash, and the console messages of one input, caught in memory.
#pragma once

#include <string>
#include <vector>

#include "output/messages.h"

// Prints what does not hold and aborts, so that libFuzzer saves the input that broke it.
void fuzz_check(bool holds, const char* property);
// The same for two texts that must be equal; the report shows both.
void fuzz_check_equal(const std::wstring& actual, const std::wstring& expected, const char* property);

// Creates an empty file of its own (in memory under /dev/shm where there is one, else in /tmp),
// removed when the fuzzer exits; answers its path. Aborts when no file can be made.
std::wstring make_scratch_file();

struct CapturedMessage {
    MessageLevel level;
    std::wstring text;
};

// Every message the library wrote through the console since the last clear_captured_messages:
// the fuzz targets are linked with the console's write wrapped (see CMakeLists.txt), so the
// message rules run for real and only the bytes stay in memory.
const std::vector<CapturedMessage>& captured_messages();
void clear_captured_messages();
// The number of captured messages at `level`.
std::size_t captured_count(MessageLevel level);
