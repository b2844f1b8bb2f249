// The processors this process may run on, on Windows: every processor group's active ones.
#include <windows.h>

#include "base/processors.h"

std::uint32_t processor_count() {
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count < 1 ? 1 : static_cast<std::uint32_t>(count);
}
