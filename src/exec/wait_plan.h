// How long the scheduler's next wait may last: the --timeout of the wait, each running task's
// own limit (--task-timeout), the end of the grace period of each task asked to end, and the
// progress line's clock, whichever comes first; and which of them a wait that timed out reached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exec/task.h"

// What a wait that times out has reached.
enum class WaitDeadline { timeout, task_limit, termination, refresh };

struct WaitPlan {
    std::uint32_t timeout_ms = 0; // 0: no limit at all
    WaitDeadline deadline = WaitDeadline::timeout;
};

// While tasks are in their grace period, the wait comes back this often to see whether what
// they started has ended: not every process of a task is a child that the wait can watch.
constexpr std::uint32_t TERMINATION_CHECK_MS = 10;

// The next wait, at `now`, of a pass that began waiting at `wait_start_ms`, over the `count`
// running `tasks`. Without --task-timeout, a task asked to end and a progress line this is
// exactly --timeout. `tasks_run` false: a wait for input alone, which --timeout does not limit.
WaitPlan plan_wait(std::uint64_t now, std::uint64_t wait_start_ms, Task* const* tasks, std::size_t count,
                   bool refresh_due, bool tasks_run = true);

// Among the `count` `tasks`, the first still running whose own limit has passed at `now`; null
// when none.
Task* expired_task(std::uint64_t now, Task* const* tasks, std::size_t count);
