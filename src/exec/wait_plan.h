// How long the scheduler's next wait may last: the --timeout of the wait, the per-task limits of
// --task-timeout counted from each task's start, and the progress line's clock, whichever comes
// first; and which of them a wait that timed out has reached.
#pragma once

#include <cstdint>
#include <string>

// What a wait that times out has reached.
enum class WaitDeadline { timeout, task_limit, refresh };

struct WaitPlan {
    std::uint32_t timeout_ms = 0; // 0: no limit at all
    WaitDeadline deadline = WaitDeadline::timeout;
};

// Milliseconds of a steady clock.
std::uint64_t steady_ms();

// Remembers when the task in `slot` started, and its command line for the message that names
// it, when tasks have a limit of their own.
void note_task_started(std::uint32_t slot, const std::wstring& command_line);

// The next wait of a pass that began waiting at `wait_start_ms`, over the `count` running
// `slots`. Without --task-timeout and without a progress line this is exactly --timeout.
WaitPlan plan_wait(std::uint64_t wait_start_ms, const std::uint32_t* slots, std::uint32_t count);

// Among the `count` running `slots`, the first whose task has run for its limit; -1 when none.
int expired_task_slot(const std::uint32_t* slots, std::uint32_t count);

// The command line the task in `slot` was started with (noted when tasks have a limit).
const std::wstring& task_command_line(std::uint32_t slot);
