// The termination sequence on Linux: SIGTERM first with time to clean up, SIGKILL after the
// grace period, no wait once all have ended, and the reach of each scope.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/clock.h"
#include "exec/process_tree_posix.h"

namespace {

// A pipe on which the processes of a case report: 'r' once ready, then what they did.
struct Reports {
    int fds[2];
    Reports() { EXPECT_EQ(::pipe(fds), 0); }
    ~Reports() {
        ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    // Closes the write end in the test, so that reading ends when every process has ended.
    void writers_only() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    std::string read_all() {
        std::string text;
        char c;
        while (::read(fds[0], &c, 1) == 1)
            text += c;
        return text;
    }
    std::string read_some(std::size_t count) {
        std::string text;
        char c;
        while (text.size() < count && ::read(fds[0], &c, 1) == 1)
            text += c;
        return text;
    }
};

int report_fd = -1;

void report(char c) {
    ssize_t ignored = ::write(report_fd, &c, 1);
    (void)ignored;
}

// Cleans up for 200 ms on SIGTERM, reports 'c', and ends.
void clean_up_on_sigterm(int) {
    const timespec cleanup{0, 200 * 1000000L};
    ::nanosleep(&cleanup, nullptr);
    report('c');
    ::_exit(0);
}

enum class OnSigterm { clean_up, ignore, die };

// In a new process: sets its SIGTERM behaviour, reports 'r' and waits for signals.
[[noreturn]] void become_waiting_process(OnSigterm behaviour) {
    struct sigaction action {};
    action.sa_handler = behaviour == OnSigterm::clean_up ? clean_up_on_sigterm
                        : behaviour == OnSigterm::ignore ? SIG_IGN
                                                         : SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    report('r');
    for (;;)
        ::pause();
}

pid_t start_child(Reports& reports, OnSigterm behaviour) {
    report_fd = reports.fds[1];
    const pid_t pid = ::fork();
    if (pid == 0) become_waiting_process(behaviour);
    return pid;
}

// A child that starts a grandchild with `behaviour` (pid reported through `grandchild`), then
// waits itself and dies on SIGTERM.
pid_t start_child_with_grandchild(Reports& reports, OnSigterm behaviour, pid_t* grandchild) {
    int pid_pipe[2];
    EXPECT_EQ(::pipe(pid_pipe), 0);
    report_fd = reports.fds[1];
    const pid_t pid = ::fork();
    if (pid == 0) {
        const pid_t inner = ::fork();
        if (inner == 0) become_waiting_process(behaviour);
        ssize_t ignored = ::write(pid_pipe[1], &inner, sizeof inner);
        (void)ignored;
        become_waiting_process(OnSigterm::die);
    }
    EXPECT_EQ(::read(pid_pipe[0], grandchild, sizeof *grandchild), static_cast<ssize_t>(sizeof *grandchild));
    ::close(pid_pipe[0]);
    ::close(pid_pipe[1]);
    return pid;
}

bool has_children() {
    return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// Runs the termination sequence; answers how long it took, and how each reaped child ended.
double seconds_of(TerminationScope scope, std::uint32_t grace, std::vector<EndedChild>& ended) {
    const std::uint64_t started = steady_ms();
    ended = terminate_processes(scope, grace);
    return static_cast<double>(steady_ms() - started) / 1000.0;
}

// How `pid` ended, as the sequence reports it: "exit N", "signal N", or "not reaped".
std::string end_of(const std::vector<EndedChild>& ended, pid_t pid) {
    for (const EndedChild& child : ended)
        if (child.pid == pid)
            return WIFEXITED(child.status) ? "exit " + std::to_string(WEXITSTATUS(child.status))
                                           : "signal " + std::to_string(WTERMSIG(child.status));
    return "not reaped";
}

} // namespace

TEST(ProcessTreePosix, SigtermLeavesTimeToCleanUpAndNothingWaitsOnceAllHaveEnded) {
    Reports reports;
    const pid_t cleaning = start_child(reports, OnSigterm::clean_up);
    const pid_t dying = start_child(reports, OnSigterm::die);
    ASSERT_EQ(reports.read_some(2), "rr");
    // A grace period far longer than the cleanup: the sequence ends when the children do.
    std::vector<EndedChild> ended;
    const double seconds = seconds_of(TerminationScope::children, 120000, ended);
    EXPECT_LT(seconds, 60.0);
    EXPECT_EQ(end_of(ended, cleaning), "exit 0");
    EXPECT_EQ(end_of(ended, dying), "signal " + std::to_string(SIGTERM));
    EXPECT_FALSE(has_children());
    reports.writers_only();
    EXPECT_EQ(reports.read_all(), "c");
}

TEST(ProcessTreePosix, WhatIgnoresSigtermIsKilledAfterTheGracePeriod) {
    Reports reports;
    const pid_t ignoring = start_child(reports, OnSigterm::ignore);
    ASSERT_EQ(reports.read_some(1), "r");
    std::vector<EndedChild> ended;
    const double seconds = seconds_of(TerminationScope::children, 300, ended);
    EXPECT_GE(seconds, 0.3);
    EXPECT_EQ(end_of(ended, ignoring), "signal " + std::to_string(SIGKILL));
    EXPECT_FALSE(has_children());
}

TEST(ProcessTreePosix, ZeroGraceKillsAtOnce) {
    Reports reports;
    start_child(reports, OnSigterm::clean_up);
    ASSERT_EQ(reports.read_some(1), "r");
    terminate_processes(TerminationScope::children, 0);
    EXPECT_FALSE(has_children());
    reports.writers_only();
    EXPECT_EQ(reports.read_all(), "");
}

TEST(ProcessTreePosix, DescendantsScopeReachesBelowTheChildren) {
    // As the program does: what loses its parent comes to us, so no child left means no
    // descendant left.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Reports reports;
    pid_t grandchild = 0;
    start_child_with_grandchild(reports, OnSigterm::clean_up, &grandchild);
    ASSERT_EQ(reports.read_some(2), "rr");
    terminate_processes(TerminationScope::descendants, 120000);
    EXPECT_FALSE(has_children());
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    reports.writers_only();
    // The grandchild's cleanup ran: it had its SIGTERM, not the SIGKILL of a later round.
    EXPECT_EQ(reports.read_all(), "c");
}

TEST(ProcessTreePosix, ChildrenScopeLeavesTheGrandchildren) {
    Reports reports;
    pid_t grandchild = 0;
    start_child_with_grandchild(reports, OnSigterm::ignore, &grandchild);
    ASSERT_EQ(reports.read_some(2), "rr");
    terminate_processes(TerminationScope::children, 120000);
    EXPECT_FALSE(has_children());
    EXPECT_EQ(::kill(grandchild, 0), 0);
    // Ours to end: it was started by this test (and is now the init process's to reap).
    ::kill(grandchild, SIGKILL);
}

// One task's termination in steps: SIGTERM reaches the whole tree at once, nothing waits, and
// what ignores it is still running until a round of SIGKILL, which reaches the grandchild too.
TEST(ProcessTreePosix, TaskTreeEndsInStepsThatNeverWait) {
    // As the program is: the subreaper of what its children leave behind.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Reports reports;
    pid_t grandchild = 0;
    const pid_t child = start_child_with_grandchild(reports, OnSigterm::ignore, &grandchild);
    EXPECT_EQ(reports.read_some(2), "rr");
    const std::uint64_t started = steady_ms();
    std::vector<TreeMember> members = ask_tree_to_end(child);
    EXPECT_LT(steady_ms() - started, 500u);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].pid, grandchild);
    // The child dies on SIGTERM and stays a zombie until reaped; the grandchild ignores it.
    const timespec pause{0, 50 * 1000000L};
    ::nanosleep(&pause, nullptr);
    EXPECT_FALSE(tree_has_ended(members));
    for (int round = 0; round < 100 && !tree_has_ended(members); ++round) {
        kill_tree(members);
        ::nanosleep(&pause, nullptr);
    }
    EXPECT_TRUE(tree_has_ended(members));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    ASSERT_EQ(::waitpid(grandchild, &status, 0), grandchild);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    reports.writers_only();
    EXPECT_EQ(reports.read_all(), "");
}
