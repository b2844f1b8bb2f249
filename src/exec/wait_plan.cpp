// The scheduler's wait limits (portable).
#include "exec/wait_plan.h"

#include <algorithm>

#include "config/options.h"

namespace {

// The progress line's clock is redrawn this often while nothing else happens.
constexpr std::uint32_t REFRESH_INTERVAL_MS = 1000;

// Keeps the earlier of the plan's deadline and a new one `in_ms` from now.
void consider(WaitPlan& plan, std::uint64_t in_ms, WaitDeadline deadline) {
    // The wait functions take 0 as "no limit": a deadline that has come waits 1 ms.
    const std::uint32_t timeout = in_ms == 0               ? 1
                                  : in_ms > MAX_TIMEOUT_MS ? MAX_TIMEOUT_MS
                                                           : static_cast<std::uint32_t>(in_ms);
    if (plan.timeout_ms == 0 || timeout < plan.timeout_ms) {
        plan.timeout_ms = timeout;
        plan.deadline = deadline;
    }
}

std::uint64_t time_until(std::uint64_t now, std::uint64_t end) {
    return end > now ? end - now : 0;
}

} // namespace

WaitPlan plan_wait(std::uint64_t now, std::uint64_t wait_start_ms, Task* const* tasks, std::size_t count,
                   bool refresh_due, bool tasks_run) {
    WaitPlan plan;
    if (options.timeout_ms != 0 && tasks_run)
        consider(plan, time_until(now, wait_start_ms + options.timeout_ms), WaitDeadline::timeout);
    for (std::size_t i = 0; i < count; ++i) {
        const Task& task = *tasks[i];
        if (task.state == TaskState::terminating)
            consider(plan, std::min<std::uint64_t>(time_until(now, task.kill_at_ms), TERMINATION_CHECK_MS),
                     WaitDeadline::termination);
        else if (task.deadline_ms != 0)
            consider(plan, time_until(now, task.deadline_ms), WaitDeadline::task_limit);
    }
    if (refresh_due) consider(plan, REFRESH_INTERVAL_MS, WaitDeadline::refresh);
    return plan;
}

Task* expired_task(std::uint64_t now, Task* const* tasks, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (tasks[i]->state == TaskState::running && tasks[i]->deadline_ms != 0 &&
            tasks[i]->deadline_ms <= now)
            return tasks[i];
    return nullptr;
}
