// The task queue (portable).
#include "tasks/task_queue.h"

#include <deque>

#include "exec/run_records.h"
#include "output/messages.h"

namespace {
std::deque<std::wstring> queue;
}

void enqueue_task(std::wstring& command) {
    emit_message(MSG_TRACE, L"Enqueue: ``%s\u00B4\u00B4\n", command);
    queue.push_back(std::move(command));
    command.clear();
    const auto size = static_cast<std::uint32_t>(queue.size());
    if (size > run_counters.total_tasks) run_counters.total_tasks = size;
}

std::wstring take_task() {
    std::wstring command = std::move(queue.front());
    queue.pop_front();
    return command;
}

std::uint32_t task_count() { return static_cast<std::uint32_t>(queue.size()); }
