// The scheduler's wait limits (portable).
#include "exec/wait_plan.h"

#include <array>
#include <chrono>

#include "config/options.h"
#include "output/progress_line.h"

namespace {

// The progress line's clock is redrawn this often while nothing else happens.
constexpr std::uint32_t REFRESH_INTERVAL_MS = 1000;

struct TaskStart {
    std::uint64_t started_ms = 0;
    std::wstring command_line;
};

std::array<TaskStart, MAX_INSTANCES_LIMIT> task_starts;

std::uint64_t task_deadline(std::uint32_t slot) {
    return task_starts[slot].started_ms + options.task_timeout_ms;
}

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

} // namespace

std::uint64_t steady_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void note_task_started(std::uint32_t slot, const std::wstring& command_line) {
    if (options.task_timeout_ms == 0) return;
    task_starts[slot].started_ms = steady_ms();
    task_starts[slot].command_line = command_line;
}

WaitPlan plan_wait(std::uint64_t wait_start_ms, const std::uint32_t* slots, std::uint32_t count) {
    WaitPlan plan;
    plan.timeout_ms = options.timeout_ms;
    if (options.task_timeout_ms == 0 && !progress_line_shown()) return plan;
    const std::uint64_t now = steady_ms();
    if (options.timeout_ms != 0) {
        const std::uint64_t end = wait_start_ms + options.timeout_ms;
        plan.timeout_ms = 0;
        consider(plan, end > now ? end - now : 0, WaitDeadline::timeout);
    }
    if (options.task_timeout_ms != 0) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t end = task_deadline(slots[i]);
            consider(plan, end > now ? end - now : 0, WaitDeadline::task_limit);
        }
    }
    if (progress_line_shown()) consider(plan, REFRESH_INTERVAL_MS, WaitDeadline::refresh);
    return plan;
}

int expired_task_slot(const std::uint32_t* slots, std::uint32_t count) {
    if (options.task_timeout_ms == 0) return -1;
    const std::uint64_t now = steady_ms();
    for (std::uint32_t i = 0; i < count; ++i)
        if (task_deadline(slots[i]) <= now) return static_cast<int>(slots[i]);
    return -1;
}

const std::wstring& task_command_line(std::uint32_t slot) {
    return task_starts[slot].command_line;
}
