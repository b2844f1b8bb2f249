// The program's one clock: milliseconds of a steady clock, for run times, deadlines and the
// batch's duration. It never goes back, whatever happens to the time of day.
#pragma once

#include <cstdint>

// Milliseconds since an unspecified fixed point (the system's boot on Linux).
std::uint64_t steady_ms();
