// The priority tables shared by both platforms: Win32 classes and thread priorities, and the
// nice values that stand for them on Linux.
#include "base/process_env.h"

namespace {

constexpr std::uint32_t HIGHEST_PRIORITY_VALUE = 5;

// IDLE, BELOW_NORMAL, NORMAL, ABOVE_NORMAL, HIGH, HIGH: the program itself never runs at
// REALTIME, which could starve the system's own threads.
constexpr std::uint32_t PRIORITY_CLASSES[] = {0x40, 0x4000, 0x20, 0x8000, 0x80, 0x80};
// NORMAL, NORMAL, NORMAL, ABOVE_NORMAL, HIGHEST, TIME_CRITICAL
constexpr int THREAD_PRIORITIES[] = {0, 0, 0, 1, 2, 15};
constexpr int NICE_VALUES[] = {19, 10, 0, -5, -10, -15};

std::uint32_t clamp_priority(std::uint32_t value) {
    return value > HIGHEST_PRIORITY_VALUE ? HIGHEST_PRIORITY_VALUE : value;
}

} // namespace

std::uint32_t priority_class_for(std::uint32_t value) {
    return PRIORITY_CLASSES[clamp_priority(value)];
}

int thread_priority_for(std::uint32_t value) {
    return THREAD_PRIORITIES[clamp_priority(value)];
}

int nice_value_for(std::uint32_t value) {
    return NICE_VALUES[clamp_priority(value)];
}
