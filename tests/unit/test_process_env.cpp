// The priority tables: Win32 classes and thread priorities, and the nice values that stand for
// them on Linux, with values above the highest counting as the highest.
#include <gtest/gtest.h>

#include "base/process_env.h"

TEST(ProcessEnvironment, PriorityTables) {
    struct Case {
        std::uint32_t value;
        std::uint32_t priority_class;
        int thread_priority;
        int nice;
    };
    const Case cases[] = {
        {0, 0x40, 0, 19},  {1, 0x4000, 0, 10}, {2, 0x20, 0, 0},    {3, 0x8000, 1, -5},
        {4, 0x80, 2, -10}, {5, 0x80, 15, -15}, {6, 0x80, 15, -15}, {0xFFFFFFFFu, 0x80, 15, -15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(priority_class_for(c.value), c.priority_class);
        EXPECT_EQ(thread_priority_for(c.value), c.thread_priority);
        EXPECT_EQ(nice_value_for(c.value), c.nice);
    }
}

TEST(ProcessEnvironment, CpuCountIsWithinItsBounds) {
    const std::uint32_t count = cpu_count();
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, 64u);
}
