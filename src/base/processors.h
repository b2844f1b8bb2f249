// The processors this process may run on, however many there are.
#pragma once

#include <cstdint>

// The number of processors the process may run on (at least 1), with no upper bound.
std::uint32_t processor_count();
