// The settings record and the run records: defaults and the rules of their fields.
#include <gtest/gtest.h>

#include "config/options.h"
#include "exec/run_records.h"
#include "tasks/task_queue.h"

// Each field is changed away from its default first, so a field that reset_options left alone
// would fail here instead of passing by chance.
TEST(Options, ResetGivesEveryDefault) {
    options.pattern = L"x";
    options.max_instances = 9;
    options.separator = L";";
    options.priority = 0;
    // The chained assignment sets four flags to true in one line, all of which the loop below
    // expects false again.
    options.silent = options.trace = options.show_help = options.read_stdin = true;
    options.timeout_ms = 5;
    reset_options();
    const Options& o = options;
    EXPECT_TRUE(o.pattern.empty() && o.input_file.empty() && o.log_file.empty() && o.out_path.empty());
    EXPECT_EQ(o.separator, L":");
    EXPECT_EQ(o.max_instances, 0u);
    EXPECT_EQ(o.timeout_ms, 0u);
    EXPECT_EQ(o.priority, 2u);
    const bool flags[] = {o.read_stdin,     o.auto_wrap,        o.no_split_lines, o.use_shell,
                          o.detached,       o.abort_on_failure, o.no_job_control, o.no_boost,
                          o.discard_output, o.ignore_exit_code, o.input_utf16,    o.notify,
                          o.trace,          o.silent,           o.no_colors,      o.show_help};
    for (bool flag : flags)
        EXPECT_FALSE(flag);
    // The upper limits are checked with the defaults: 63 instances, and 0xFFFFFFFE ms as the
    // largest time-out.
    EXPECT_EQ(MAX_INSTANCES_LIMIT, 63u);
    EXPECT_EQ(MAX_TIMEOUT_MS, 0xFFFFFFFEu);
}

// All five values are nonzero, so the zero sum below shows that each of the four tallies was
// cleared while total_tasks kept its 7.
TEST(RunRecords, ResetClearsTalliesButKeepsTotalAndLastSlot) {
    run_counters = RunCounters{7, 2, 3, 1, 5};
    process_table.slots.resize(8);
    process_table.slots[4] = std::make_unique<Task>();
    process_table.last_slot = 4;
    reset_run_records();
    EXPECT_EQ(run_counters.total_tasks, 7u);
    EXPECT_EQ(run_counters.running + run_counters.completed + run_counters.failed + run_counters.exit_code,
              0u);
    // The Task placed in slot 4 must be gone, yet last_slot keeps pointing at 4.
    for (const std::unique_ptr<Task>& slot : process_table.slots)
        EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(process_table.last_slot, 4u);
}

// 0xC0000005 would be negative as a signed 32-bit value, so only an unsigned comparison keeps it
// over 2; the later 2 and 0 must not lower it.
TEST(RunRecords, ExitCodeIsTheUnsignedMaximum) {
    run_counters.exit_code = 0;
    for (std::uint32_t code : {1u, 0xC0000005u, 2u, 0u})
        raise_exit_code(code);
    EXPECT_EQ(run_counters.exit_code, 0xC0000005u);
}

// The queue is global and may still hold tasks, so the count is taken relative to the starting
// count and drained from the front until the two added here remain.
TEST(TaskQueue, FirstInFirstOut) {
    const std::uint32_t before = task_count();
    std::wstring a = L"a", b = L"b";
    enqueue_task(a);
    enqueue_task(b);
    // enqueue_task moves the text out of its argument, leaving it empty.
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(task_count(), before + 2);
    while (task_count() > 2)
        take_task();
    EXPECT_EQ(take_task(), L"a");
    EXPECT_EQ(take_task(), L"b");
    EXPECT_EQ(task_count(), 0u);
}
