// The task queue: the one first-in first-out list of command lines the batch will run,
// filled during start-up and drained by the scheduler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Traces the command and moves it to the back of the queue (leaving `command` empty), with its
// tag (the tokens that filled the pattern, for --tag) when `tag` is not null.
void enqueue_task(std::wstring& command, const std::wstring* tag = nullptr);
// Queues the place of an input line that is not run (too long to be a command line): it counts
// as a task, takes no number in the job log, is never offered to `admit` or `keep`, and comes out
// of take_task as a rejected line.
void enqueue_rejected_line();
// Removes and answers the front command; the queue must not be empty. Its tag goes to `tag` and
// whether it had one to `tagged`, where they are not null. For the place of a rejected line the
// command is empty and `rejected` (when given) is set.
std::wstring take_task(std::wstring* tag = nullptr, bool* tagged = nullptr, bool* rejected = nullptr);
std::uint32_t task_count();
// From now on each command enqueue_task is given is first offered to `admit`, in queue order:
// one it refuses is neither queued nor counted (it is traced as enqueued all the same). Null:
// every command is queued.
void admit_tasks_by(bool (*admit)(const std::wstring& command));
// Keeps, in their order, only the commands for which `keep` answers true (asked once each, in
// queue order). Traces nothing.
void keep_tasks_if(const std::function<bool(const std::wstring&)>& keep);
