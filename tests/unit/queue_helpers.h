// Test helpers for the task list: a clean start and the commands queued since.
#pragma once

#include <string>
#include <vector>

#include "config/options.h"
#include "output/messages.h"
#include "tasks/task_queue.h"

// Takes every queued command, in order.
inline std::vector<std::wstring> drain_queue() {
    std::vector<std::wstring> commands;
    while (task_count() > 0)
        commands.push_back(take_task());
    return commands;
}

// Options at their defaults and an empty queue.
inline void reset_task_list() {
    reset_options();
    force_output = true;
    banner_hook = nullptr;
    drain_queue();
}
