// The guarded entry: runs the program under the last-resort handler, which turns any exception
// or fault that escapes it into the fatal path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using ProgramBody = std::uint32_t (*)(const std::vector<std::wstring>& arguments);

// Answers what `body` returns; an exception escaping it ends the process through fatal_exit.
std::uint32_t run_guarded(ProgramBody body, const std::vector<std::wstring>& arguments);
