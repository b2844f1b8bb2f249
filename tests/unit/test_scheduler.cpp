// The scheduler's rules driven by a fake launcher and a clock the test moves: what a time-out, an
// abort, an interrupt, a task's own limit, a failed launch and input that arrives while the batch
// runs do to the tasks and the tallies, without starting a process.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "config/options.h"
#include "base/native_file.h"
#include "base/text.h"
#include "exec/job_log.h"
#include "exec/launcher.h"
#include "exec/run_records.h"
#include "exec/scheduler.h"
#include "queue_helpers.h"
#include "tasks/task_queue.h"

namespace {

constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t FAKE_GRACE_MS = 2000;
constexpr std::uint64_t CLEAN_UP_MS = 10;
constexpr std::uint32_t SIGNAL_TERM = 15;
constexpr std::uint32_t SIGNAL_KILL = 9;

// A fake task's process, described by its command: "run=MS" (how long it runs; "hang" never
// ends), "exit=N", "ignore-term" (only SIGKILL ends it), "fail" (cannot be created), "cap=N"
// (cannot be created for a shortage while N or more tasks run). What follows "then" describes
// every attempt after the first.
struct FakeProcess {
    std::wstring command;
    std::uint64_t end_at = NEVER;
    std::uint32_t exit_code = 0;
    bool ignores_term = false;
    bool asked_to_end = false;
    std::uint64_t asked_at = 0;
};

// What the fake saw: each task counted, with the clock and how it ended.
struct Reaped {
    std::wstring command;
    std::uint64_t at;
    ExitStatus status;
};

// A command the input brings at a time of the clock.
struct Arrival {
    std::uint64_t at;
    const wchar_t* command;
};

struct FakeWorld {
    std::uint64_t now = 0;
    std::uint64_t interrupt_at = NEVER;
    // The input still to come (--stream), in order, and when it ends; the wait sees it once the
    // scheduler watches the input.
    std::vector<Arrival> arrivals;
    std::uint64_t input_ends_at = NEVER;
    bool input_watched = false;
    std::uint32_t next_id = 100;
    std::map<std::uint32_t, FakeProcess> processes;
    // The tasks the wait watches, by slot: among those that end together the lowest slot wins.
    std::map<std::uint32_t, Task*> watched;
    std::vector<Reaped> reaped;
    int end_all_calls = 0;
    std::map<std::wstring, int> attempts; // by command line
};

FakeWorld world;

FakeProcess& process_of(const Task& task) {
    return world.processes.at(task.process_id);
}

std::uint64_t fake_now() {
    return world.now;
}

// A system error code that the launcher takes for a shortage that passes.
std::uint32_t shortage_code() {
    std::uint32_t code = 1;
    while (!is_passing_shortage(code))
        ++code;
    return code;
}

ChildLaunch fake_start(Task& task, NativeFile, NativeFile error_output) {
    ChildLaunch launch;
    FakeProcess process;
    process.command = task.command_line;
    const bool again = world.attempts[task.command_line]++ > 0;
    std::wistringstream words(task.command_line);
    std::wstring word;
    while (words >> word) {
        if (word == L"then") {
            if (!again) break;
            process = FakeProcess{task.command_line};
            launch = ChildLaunch{};
            continue;
        }
        if (word == L"fail") {
            launch.error_code = 2;
            return launch;
        }
        if (word.starts_with(L"cap=") && world.watched.size() >= std::stoul(word.substr(4))) {
            launch.error_code = shortage_code();
            return launch;
        }
        if (word == L"ignore-term") process.ignores_term = true;
        if (word.starts_with(L"exit="))
            process.exit_code = static_cast<std::uint32_t>(std::stoul(word.substr(5)));
        if (word.starts_with(L"run=")) process.end_at = world.now + std::stoull(word.substr(4));
    }
    // Under --group the task's error output is a real file: the fake leaves a line in it, which
    // the scheduler copies to standard error, among its own messages.
    if (error_output != NO_NATIVE_FILE)
        write_native_file(error_output, "wrote: " + to_utf8(task.command_line) + "\n");
    launch.outcome = ChildStart::started;
    launch.process_id = world.next_id++;
    world.processes[launch.process_id] = process;
    world.watched[task.slot] = &task;
    return launch;
}

// When the input event is next signalled: the next arrival or the end of the input.
std::uint64_t next_input_at() {
    if (!world.input_watched) return NEVER;
    return world.arrivals.empty() ? world.input_ends_at : world.arrivals.front().at;
}

WaitResult fake_wait(std::uint32_t timeout_ms) {
    std::uint64_t first_end = NEVER;
    for (const auto& [slot, task] : world.watched)
        first_end = std::min(first_end, world.processes.at(task->process_id).end_at);
    const std::uint64_t deadline = timeout_ms != 0 ? world.now + timeout_ms : NEVER;
    const std::uint64_t next = std::min({first_end, deadline, world.interrupt_at, next_input_at()});
    if (next == NEVER) return {WaitEnd::failed, nullptr, 1}; // the real wait would block for ever
    world.now = std::max(world.now, next);
    // Ended children come before the interrupt, the lowest slot first, and the interrupt before input.
    for (const auto& [slot, task] : world.watched)
        if (world.processes.at(task->process_id).end_at <= world.now) return {WaitEnd::child_ended, task, 0};
    if (world.interrupt_at <= world.now) return {WaitEnd::interrupted, nullptr, 0};
    if (next_input_at() <= world.now) return {WaitEnd::input_ready, nullptr, 0};
    return {WaitEnd::timed_out, nullptr, 0};
}

void fake_watch_input(NativeFile event) {
    world.input_watched = event != NO_NATIVE_FILE;
}

// The feed: queues what has arrived by now; false once the input has ended.
bool fake_take_input() {
    while (!world.arrivals.empty() && world.arrivals.front().at <= world.now) {
        std::wstring command = world.arrivals.front().command;
        enqueue_task(command);
        world.arrivals.erase(world.arrivals.begin());
    }
    return !world.arrivals.empty() || world.now < world.input_ends_at;
}

ExitStatus fake_reap(Task& task) {
    world.watched.erase(task.slot);
    const FakeProcess& process = process_of(task);
    ExitStatus status{true, process.exit_code, 0, false};
    if (process.asked_to_end) status = {true, 0, process.ignores_term ? SIGNAL_KILL : SIGNAL_TERM, true};
    world.reaped.push_back({process.command, world.now, status});
    return status;
}

void fake_terminate(Task& task) {
    world.watched.erase(task.slot);
    FakeProcess& process = process_of(task);
    process.asked_to_end = true;
    process.asked_at = world.now;
    task.kill_at_ms = world.now + FAKE_GRACE_MS;
}

bool fake_termination_done(Task& task, std::uint64_t now) {
    const FakeProcess& process = process_of(task);
    return now >= (process.ignores_term ? task.kill_at_ms : process.asked_at + CLEAN_UP_MS);
}

void fake_end_all(Task* const* tasks, std::size_t count) {
    ++world.end_all_calls;
    bool grace_needed = false;
    for (std::size_t i = 0; i < count; ++i) {
        FakeProcess& process = process_of(*tasks[i]);
        grace_needed = grace_needed || process.ignores_term;
        process.asked_to_end = true;
    }
    // One grace period for all of them, at most.
    if (grace_needed) world.now += FAKE_GRACE_MS;
}

const Launcher FAKE_LAUNCHER{
    fake_now,    fake_start, fake_wait, fake_watch_input, fake_reap, fake_terminate, fake_termination_done,
    fake_end_all};
// The event is the fake's own business; any value but NO_NATIVE_FILE stands for it.
const InputFeed FAKE_FEED{fake_take_input, static_cast<NativeFile>(7)};

struct Outcome {
    std::uint32_t completed;
    std::uint32_t failed;
    std::uint32_t skipped;
    std::uint32_t exit_code;
};

class SchedulerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_task_list();
        reset_run_records();
        reset_task_numbers();
        world = FakeWorld{};
        options.max_instances = 2;
    }
    void TearDown() override {
        reset_task_list();
        reset_run_records();
    }

    // Runs the commands through the scheduler; its messages are kept in `printed`. `streamed`:
    // the input in `world.arrivals` is still open when the batch starts.
    Outcome run(std::initializer_list<const wchar_t*> commands, bool streamed = false) {
        for (const wchar_t* text : commands) {
            std::wstring command = text;
            enqueue_task(command);
        }
        printed = capture_stderr([&] { run_scheduler(FAKE_LAUNCHER, streamed ? &FAKE_FEED : nullptr); });
        EXPECT_EQ(run_counters.running, 0u);
        EXPECT_FALSE(world.input_watched);
        return {run_counters.completed, run_counters.failed, task_count(), run_counters.exit_code};
    }

    Outcome stream(std::initializer_list<const wchar_t*> commands) { return run(commands, true); }

    // When the task with `command` was counted, and how it ended.
    const Reaped& reaped(const wchar_t* command) {
        for (const Reaped& r : world.reaped)
            if (r.command == command) return r;
        ADD_FAILURE() << "not reaped";
        return world.reaped.front();
    }

    std::string printed;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.completed == b.completed && a.failed == b.failed && a.skipped == b.skipped &&
           a.exit_code == b.exit_code;
}
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{completed " << o.completed << ", failed " << o.failed << ", skipped " << o.skipped
               << ", exit " << o.exit_code << "}";
}

} // namespace

TEST_F(SchedulerTest, ExitCodesAreCountedAndTheLargestIsKept) {
    EXPECT_EQ(run({L"run=30 exit=0", L"run=10 exit=3", L"run=20 exit=2"}), (Outcome{1, 2, 0, 3}));
    EXPECT_NE(printed.find("ERROR: The command has failed! (ExitCode: 3)"), std::string::npos) << printed;
    EXPECT_EQ(world.end_all_calls, 0);
}

TEST_F(SchedulerTest, TimeoutKillsWhatRunsInTheWaitAndTheQueueGoesOn) {
    options.timeout_ms = 1000;
    EXPECT_EQ(run({L"hang a", L"hang b", L"run=100 c"}), (Outcome{1, 2, 0, 1}));
    EXPECT_NE(printed.find("ERROR: Timeout encountered, terminating running process!"), std::string::npos);
    EXPECT_EQ(reaped(L"hang a").at, 1000u);
    EXPECT_TRUE(reaped(L"hang b").status.killed);
    EXPECT_EQ(reaped(L"run=100 c").at, 1100u);
}

TEST_F(SchedulerTest, TimeoutUnderAbortSkipsTheRest) {
    options.timeout_ms = 1000;
    options.abort_on_failure = true;
    EXPECT_EQ(run({L"hang a", L"hang b", L"run=100 c"}), (Outcome{0, 2, 1, 1}));
    EXPECT_EQ(world.end_all_calls, 1);
}

TEST_F(SchedulerTest, AbortEndsTheRunAtTheFirstFailure) {
    options.abort_on_failure = true;
    EXPECT_EQ(run({L"run=10 exit=3", L"hang b", L"run=10 c"}), (Outcome{0, 2, 1, 3}));
    EXPECT_EQ(reaped(L"hang b").at, 10u);
    EXPECT_TRUE(reaped(L"hang b").status.killed);
}

TEST_F(SchedulerTest, InterruptKillsWhatRunsAndSkipsTheRest) {
    world.interrupt_at = 50;
    EXPECT_EQ(run({L"hang a", L"run=20 b", L"hang c", L"hang d"}), (Outcome{1, 2, 1, 1}));
    EXPECT_NE(printed.find("SIGINT: Interrupted by user, exiting!"), std::string::npos) << printed;
    EXPECT_EQ(reaped(L"hang c").at, 50u);
}

TEST_F(SchedulerTest, FailedLaunchCountsAsFailedAndAbortsOnlyUnderAbort) {
    EXPECT_EQ(run({L"fail", L"run=10"}), (Outcome{1, 1, 0, 1}));
    EXPECT_NE(printed.find("could not be created!"), std::string::npos) << printed;
    reset_run_records();
    options.abort_on_failure = true;
    EXPECT_EQ(run({L"fail", L"run=10"}), (Outcome{0, 1, 1, 1}));
}

TEST_F(SchedulerTest, RejectedLineFailsWithoutALaunchAndAbortsOnlyUnderAbort) {
    enqueue_rejected_line();
    EXPECT_EQ(run({L"run=10"}), (Outcome{1, 1, 0, 1}));
    EXPECT_EQ(world.processes.size(), 1u);
    reset_run_records();
    options.abort_on_failure = true;
    enqueue_rejected_line();
    EXPECT_EQ(run({L"run=10"}), (Outcome{0, 1, 1, 1}));
}

// A task over its own limit is asked to end and keeps its slot through its grace period, while
// the other slot goes on: the short tasks do not wait for its SIGKILL.
TEST_F(SchedulerTest, TaskLimitNeverHoldsTheOtherTasks) {
    options.task_timeout_ms = 500;
    EXPECT_EQ(run({L"ignore-term hang", L"run=100 a", L"run=100 b", L"run=100 c", L"run=100 d", L"run=100 e",
                   L"run=100 f", L"run=100 g"}),
              (Outcome{7, 1, 0, 1}));
    EXPECT_NE(
        printed.find("ERROR: Task timeout of 500 ms encountered, terminating process: ignore-term hang"),
        std::string::npos)
        << printed;
    EXPECT_EQ(reaped(L"run=100 g").at, 700u);
    EXPECT_EQ(reaped(L"ignore-term hang").at, 500u + FAKE_GRACE_MS);
    EXPECT_EQ(reaped(L"ignore-term hang").status.signal, SIGNAL_KILL);
    EXPECT_EQ(world.end_all_calls, 0);
}

// Tasks that end when asked are counted once they are gone, each at its own time; several over
// their limits at once all end within one grace period.
TEST_F(SchedulerTest, TasksOverTheirLimitsEndTogether) {
    options.task_timeout_ms = 1000;
    options.max_instances = 4;
    EXPECT_EQ(run({L"ignore-term hang a", L"ignore-term hang b", L"hang c", L"ignore-term hang d"}),
              (Outcome{0, 4, 0, 1}));
    for (const wchar_t* command : {L"ignore-term hang a", L"ignore-term hang b", L"ignore-term hang d"})
        EXPECT_EQ(reaped(command).at, 1000u + FAKE_GRACE_MS) << command;
    EXPECT_EQ(reaped(L"hang c").at, 1000u + CLEAN_UP_MS);
    EXPECT_EQ(reaped(L"hang c").status.signal, SIGNAL_TERM);
}

// Under --abort a task over its limit ends the run: everything goes in one kill.
TEST_F(SchedulerTest, TaskLimitUnderAbortEndsTheRun) {
    options.task_timeout_ms = 500;
    options.abort_on_failure = true;
    EXPECT_EQ(run({L"hang a", L"run=2000 b", L"run=10 c"}), (Outcome{0, 2, 1, 1}));
    EXPECT_EQ(world.end_all_calls, 1);
    EXPECT_EQ(reaped(L"run=2000 b").at, 500u);
}

// Commands that arrive while the slots are busy wait for one; one that arrives while a slot is
// free starts at once. The batch lasts until the input has ended, and counts what came.
TEST_F(SchedulerTest, StreamedCommandsStartAsSlotsAllow) {
    world.arrivals = {{10, L"run=50 b"}, {20, L"run=50 c"}, {30, L"run=50 d"}};
    world.input_ends_at = 500;
    EXPECT_EQ(stream({L"run=100 a"}), (Outcome{4, 0, 0, 0}));
    EXPECT_EQ(reaped(L"run=50 b").at, 60u);  // started at 10, beside a
    EXPECT_EQ(reaped(L"run=50 c").at, 110u); // waited for b's slot
    EXPECT_EQ(reaped(L"run=100 a").at, 100u);
    EXPECT_EQ(reaped(L"run=50 d").at, 150u); // waited for a's slot
    EXPECT_EQ(world.now, 500u);
    EXPECT_EQ(run_counters.total_tasks, 4u);
}

// With nothing running and nothing queued the scheduler waits for the input alone: --timeout
// does not count that wait, and input that ends then ends the batch.
TEST_F(SchedulerTest, StreamWaitsForInputWithNothingRunning) {
    options.timeout_ms = 50;
    world.arrivals = {{200, L"run=10 b"}};
    world.input_ends_at = 400;
    EXPECT_EQ(stream({L"run=10 a"}), (Outcome{2, 0, 0, 0}));
    EXPECT_EQ(reaped(L"run=10 b").at, 210u);
    EXPECT_EQ(world.now, 400u);
    EXPECT_EQ(printed.find("Timeout"), std::string::npos) << printed;
}

// An interrupt or --abort ends the batch while the input is still open: what has not arrived
// is never taken, and the run ends as it does without streaming.
TEST_F(SchedulerTest, InterruptAndAbortEndAStreamThatNeverEnds) {
    world.interrupt_at = 50;
    world.arrivals = {{10, L"hang b"}, {20, L"hang c"}, {100, L"run=10 late"}};
    EXPECT_EQ(stream({L"hang a"}), (Outcome{0, 2, 1, 1}));
    EXPECT_NE(printed.find("SIGINT: Interrupted by user, exiting!"), std::string::npos) << printed;
    EXPECT_EQ(reaped(L"hang b").at, 50u);
    EXPECT_EQ(world.arrivals.size(), 1u);

    world = FakeWorld{};
    reset_task_list();
    reset_run_records();
    options.max_instances = 2;
    options.abort_on_failure = true;
    world.arrivals = {{10, L"run=20 exit=3"}, {15, L"run=100 c"}};
    EXPECT_EQ(stream({L"hang a"}), (Outcome{0, 2, 1, 3}));
    EXPECT_EQ(reaped(L"hang a").at, 30u);
}

// A launch that meets a shortage while others run waits for one of them to end and starts then;
// with nothing running the shortage is a failure like any other.
TEST_F(SchedulerTest, ShortageWaitsForATaskToEnd) {
    options.max_instances = 4;
    EXPECT_EQ(run({L"run=100 a", L"run=200 b", L"cap=2 run=10 c", L"run=10 d"}), (Outcome{4, 0, 0, 0}));
    EXPECT_NE(printed.find("WARNING: The task cannot start now"), std::string::npos) << printed;
    EXPECT_EQ(reaped(L"cap=2 run=10 c").at, 110u);
    EXPECT_EQ(reaped(L"run=10 d").at, 110u);
    reset_run_records();
    EXPECT_EQ(run({L"cap=0 run=10"}), (Outcome{0, 1, 0, 1}));
    EXPECT_NE(printed.find("could not be created!"), std::string::npos) << printed;
}

// Grouped, a task's command line, what it wrote and its failure message come as one block when
// it ends; under --keep-order the blocks come in the order of the queue, whenever the tasks end.
TEST_F(SchedulerTest, GroupedBlocksComeWholeAndKeepOrderKeepsTheQueuesOrder) {
    options.group_output = true;
    options.max_instances = 3;
    const std::string a = "run=30 exit=4 a\n\nwrote: run=30 exit=4 a\n\nERROR: The command has failed! (ExitCode: 4)\n\n";
    const std::string b = "run=10 b\n\nwrote: run=10 b\n";
    const std::string c = "run=20 c\n\nwrote: run=20 c\n";
    EXPECT_EQ(run({L"run=30 exit=4 a", L"run=10 b", L"run=20 c"}), (Outcome{2, 1, 0, 4}));
    EXPECT_EQ(printed, b + c + a);
    reset_run_records();
    world = FakeWorld{};
    options.keep_order = true;
    EXPECT_EQ(run({L"run=30 exit=4 a", L"run=10 b", L"run=20 c"}), (Outcome{2, 1, 0, 4}));
    EXPECT_EQ(printed, a + b + c);
    // The times show that the tasks still ran side by side.
    EXPECT_EQ(reaped(L"run=10 b").at, 10u);
}

// An interrupt or a failed launch never leaves a block behind: what ended is printed in queue
// order, the killed tasks' blocks included.
TEST_F(SchedulerTest, KeepOrderPrintsWhatEndedWhenTheRunIsCutShort) {
    options.group_output = true;
    options.keep_order = true;
    options.max_instances = 3;
    world.interrupt_at = 50;
    EXPECT_EQ(run({L"hang a", L"fail", L"run=10 c", L"hang d"}), (Outcome{1, 3, 0, 1}));
    const std::size_t at_a = printed.find("wrote: hang a");
    const std::size_t at_c = printed.find("wrote: run=10 c");
    const std::size_t at_d = printed.find("wrote: hang d");
    EXPECT_NE(at_d, std::string::npos) << printed;
    EXPECT_LT(at_a, at_c);
    EXPECT_LT(at_c, at_d);
}

// The tasks that wait for their turn are bounded: behind a long first task, launching pauses
// once four blocks per slot wait, and goes on when the first task's block is printed.
TEST_F(SchedulerTest, KeepOrderBoundsTheWaitingBlocks) {
    options.group_output = true;
    options.keep_order = true;
    options.max_instances = 2;
    std::vector<std::wstring> quick;
    for (int i = 0; i < 12; ++i)
        quick.push_back(L"run=1 q" + std::to_wstring(i));
    std::wstring first = L"run=1000 first";
    enqueue_task(first);
    for (std::wstring command : quick)
        enqueue_task(command);
    EXPECT_EQ(run({}), (Outcome{13, 0, 0, 0}));
    // Eight blocks (q0 to q7) wait; q8 starts only once "first" is printed.
    EXPECT_EQ(reaped(L"run=1 q7").at, 8u);
    EXPECT_EQ(reaped(L"run=1 q8").at, 1001u);
}

// A failed task runs again after the tasks queued before its failure, keeping its number; its
// failure counts only when its last attempt fails, and only then raises the exit code.
TEST_F(SchedulerTest, RetriesGoToTheEndOfTheQueueAndCountOnce) {
    options.max_instances = 1;
    options.retries = 2;
    options.pattern = L"{{0}}"; // the commands' {{#}} is filled in at the launch
    EXPECT_EQ(run({L"run=10 exit=3 then run=10 a{{#}}", L"run=10 b{{#}}", L"run=10 exit=2 c{{#}}"}),
              (Outcome{2, 1, 0, 2}));
    std::vector<std::wstring> order;
    for (const Reaped& r : world.reaped)
        order.push_back(r.command);
    const std::wstring a = L"run=10 exit=3 then run=10 a1", c = L"run=10 exit=2 c3";
    EXPECT_EQ(order, (std::vector<std::wstring>{a, L"run=10 b2", c, a, c, c}));
    EXPECT_NE(printed.find("WARNING: The task runs again later (attempt 2 of 3)!"), std::string::npos)
        << printed;
}

TEST_F(SchedulerTest, SlotsAreNumberedFromOneToTheTasksAtOnce) {
    options.pattern = L"{{0}}";
    run({L"run=10 {{#}}/{{%}}", L"run=30 {{#}}/{{%}}", L"run=10 {{#}}/{{%}}"});
    std::vector<std::wstring> order;
    for (const Reaped& r : world.reaped)
        order.push_back(r.command);
    EXPECT_EQ(order, (std::vector<std::wstring>{L"run=10 1/2", L"run=10 3/2", L"run=30 2/1"}));
}

// Under --abort an attempt that runs again does not end the run; the last one does. A task
// over its own limit and a failed launch are failures like any other.
TEST_F(SchedulerTest, RetriesUnderAbortAndTimeLimits) {
    options.abort_on_failure = true;
    options.retries = 1;
    EXPECT_EQ(run({L"run=10 exit=3 a", L"run=100 b"}), (Outcome{0, 2, 0, 3}));
    EXPECT_EQ(reaped(L"run=100 b").at, 20u);

    SetUp();
    options.retries = 1;
    options.task_timeout_ms = 500;
    EXPECT_EQ(run({L"hang then run=10 a", L"hang b", L"fail c"}), (Outcome{1, 2, 0, 1}));
    EXPECT_EQ(world.attempts[L"hang b"], 2);
    EXPECT_EQ(world.attempts[L"fail c"], 2);
    EXPECT_EQ(reaped(L"hang then run=10 a").status.signal, SIGNAL_TERM);

    // A time-out of the wait kills what runs; each runs again, and --abort waits for the last.
    SetUp();
    options.retries = 1;
    options.timeout_ms = 1000;
    options.abort_on_failure = true;
    EXPECT_EQ(run({L"hang then run=10 a", L"hang b"}), (Outcome{1, 1, 0, 1}));
    EXPECT_EQ(world.attempts[L"hang b"], 2);
    EXPECT_EQ(world.now, 2010u); // a's second attempt ended at 1010 and began a new wait
    EXPECT_EQ(world.end_all_calls, 2);
}

// A retry that never gets its turn because the run was interrupted counts as failed, with the
// exit code of its last attempt.
TEST_F(SchedulerTest, PendingRetriesOfAnInterruptedRunCountAsFailed) {
    options.max_instances = 1;
    options.retries = 1;
    world.interrupt_at = 50;
    EXPECT_EQ(run({L"run=10 exit=3 a", L"hang b"}), (Outcome{0, 2, 0, 3}));
    EXPECT_EQ(world.attempts[L"run=10 exit=3 a"], 1);
}

// A retry goes behind the commands read before its failure, and before those read after it.
TEST_F(SchedulerTest, RetriesOfAStreamGoBehindWhatWasReadBeforeTheFailure) {
    options.max_instances = 1;
    options.retries = 1;
    world.arrivals = {{5, L"run=10 b"}, {15, L"run=10 c"}};
    world.input_ends_at = 100;
    EXPECT_EQ(stream({L"run=10 exit=3 then run=10 a"}), (Outcome{3, 0, 0, 0}));
    std::vector<std::pair<std::wstring, std::uint64_t>> order;
    for (const Reaped& r : world.reaped)
        order.emplace_back(r.command, r.at);
    const std::wstring a = L"run=10 exit=3 then run=10 a";
    EXPECT_EQ(order, (std::vector<std::pair<std::wstring, std::uint64_t>>{
                         {a, 10}, {L"run=10 b", 20}, {a, 30}, {L"run=10 c", 40}}));
    EXPECT_EQ(run_counters.total_tasks, 3u);
}
