// The processors this process may run on, on Linux: its affinity mask, sized for large machines.
#include <sched.h>

#include "base/processors.h"

std::uint32_t processor_count() {
    constexpr int MOST_PROCESSORS = 8192;
    cpu_set_t* set = CPU_ALLOC(MOST_PROCESSORS);
    if (set == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(MOST_PROCESSORS);
    CPU_ZERO_S(size, set);
    const int count = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 1;
    CPU_FREE(set);
    return count < 1 ? 1 : static_cast<std::uint32_t>(count);
}
