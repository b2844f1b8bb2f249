// Linux: the program's children and their descendants, found through /proc; the SIGCHLD
// wake-up; the termination sequence (SIGTERM, a grace period, SIGKILL).
#include "exec/process_tree_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"

namespace {

// How long the termination sequence lets processes clean up after SIGTERM.
constexpr std::uint32_t TERMINATION_GRACE_MS = 2000;

int child_event = -1;

// From /proc/PID/stat: the state letter and the parent.
struct ProcessStatus {
    char state = 0;
    pid_t parent = 0;
};

bool read_status(pid_t pid, ProcessStatus& status) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[2048];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    // The command name in parentheses may hold anything, ')' and spaces included: the fields
    // start after the last ')': the state, then the parent.
    const char* fields = std::strrchr(text, ')');
    if (fields == nullptr) return false;
    char state = 0;
    int parent = 0;
    if (std::sscanf(fields + 1, " %c %d", &state, &parent) != 2) return false;
    status.state = state;
    status.parent = static_cast<pid_t>(parent);
    return true;
}

// Appends the children of `parent` to `children`.
void append_children(pid_t parent, std::vector<pid_t>& children) {
    for_each_child(
        parent, [](pid_t pid, void* list) { static_cast<std::vector<pid_t>*>(list)->push_back(pid); },
        &children);
}

// The processes of the scope right now, parents before their children.
std::vector<TreeMember> list_members(TerminationScope scope) {
    const pid_t self = ::getpid();
    std::vector<TreeMember> members;
    std::vector<pid_t> children;
    append_children(self, children);
    for (pid_t child : children)
        members.push_back({child, self});
    if (scope == TerminationScope::children) return members;
    for (std::size_t i = 0; i < members.size(); ++i) {
        children.clear();
        append_children(members[i].pid, children);
        for (pid_t child : children)
            members.push_back({child, members[i].pid});
    }
    return members;
}

// Sends `signal` to a member of the tree. A child of the program keeps its pid until the program
// reaps it; a deeper process loses it as soon as its parent reaps it, and the pid may then go to
// anyone. So a deeper process is pinned by a pidfd and signalled only while it is still below
// its parent (or re-parented to the program). Without pidfds the check narrows that window.
void signal_member(const TreeMember& member, int signal) {
    const pid_t self = ::getpid();
    if (member.parent == self) {
        ::kill(member.pid, signal);
        return;
    }
    const int pidfd = pidfds_available() ? open_pidfd(member.pid) : -1;
    if (pidfds_available() && pidfd < 0) return; // already gone
    ProcessStatus status;
    const bool still_below = read_status(member.pid, status) && status.state != 'Z' &&
                             (status.parent == member.parent || status.parent == self);
    if (still_below &&
        (pidfd < 0 || (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0 && errno != ESRCH)))
        ::kill(member.pid, signal);
    if (pidfd >= 0) ::close(pidfd);
}

// SIGTERM to a member, then SIGCONT when it is stopped: a stopped process would hold the SIGTERM
// until the grace period has passed and never get to clean up. Only stopped processes get
// SIGCONT: a running program may have a handler for it.
void ask_member_to_end(const TreeMember& member) {
    signal_member(member, SIGTERM);
    ProcessStatus status;
    if (read_status(member.pid, status) && status.state == 'T') signal_member(member, SIGCONT);
}

// Reaps every child that has ended; true when the program has no child left.
bool reap_ended_children(std::vector<EndedChild>& ended) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG | __WALL);
        if (pid > 0) {
            ended.push_back({pid, status});
            continue;
        }
        if (pid == 0) return false;
        if (errno == EINTR) continue;
        return errno == ECHILD;
    }
}

// Waits until the program has no child left or `deadline` (steady_ms) has passed, reaping
// what ends; true when none is left. With the program as subreaper, no child left means no
// descendant left: a process that loses its parent becomes a child of the program.
bool wait_until_childless(std::uint64_t deadline, std::vector<EndedChild>& ended) {
    const int event = child_signal_event();
    for (;;) {
        clear_child_signal_event();
        if (reap_ended_children(ended)) return true;
        const std::uint64_t now = steady_ms();
        if (now >= deadline) return false;
        // Without the event, the children are looked at again after a short while.
        pollfd watched{event, POLLIN, 0};
        const std::uint64_t wait_ms =
            event >= 0 ? deadline - now : std::min<std::uint64_t>(deadline - now, 50);
        ::poll(&watched, event >= 0 ? 1 : 0, static_cast<int>(wait_ms));
    }
}

void note_ended(pid_t pid, int status, void* ended) {
    static_cast<std::vector<EndedChild>*>(ended)->push_back({pid, status});
}

// Whether a process of a task's tree still runs: gone, or a zombie, counts as ended.
bool still_running(pid_t pid) {
    ProcessStatus status;
    return read_status(pid, status) && status.state != 'Z';
}

// Adds every process below the members from `first` on, parents before their children.
void append_descendants(std::vector<TreeMember>& members, std::size_t first) {
    std::vector<pid_t> children;
    for (std::size_t i = first; i < members.size(); ++i) {
        children.clear();
        append_children(members[i].pid, children);
        for (pid_t child : children)
            if (std::none_of(members.begin(), members.end(),
                             [&](const TreeMember& m) { return m.pid == child; }))
                members.push_back({child, members[i].pid});
    }
}

} // namespace

int open_pidfd(pid_t pid) {
    // Through syscall(): the C library's declaration lacks C linkage in some versions.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfds_available() {
    static const bool available = [] {
        const int pidfd = open_pidfd(::getpid());
        if (pidfd < 0) return false;
        // The program is not its own child: a kernel that knows P_PIDFD answers ECHILD; one that
        // does not answers EINVAL, and a sandbox ENOSYS or EPERM.
        siginfo_t info{};
        const bool known =
            ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0 && errno == ECHILD;
        ::close(pidfd);
        return known;
    }();
    return available;
}

int child_signal_event() {
    if (child_event >= 0) return child_event;
    // Blocked, SIGCHLD stays pending until the signalfd is read; ignored (SIG_IGN), it would
    // have the kernel reap every child before the program could read its exit status.
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &default_action, nullptr);
    ::sigprocmask(SIG_BLOCK, &child_signal, nullptr);
    child_event = ::signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK);
    return child_event;
}

void clear_child_signal_event() {
    if (child_event < 0) return;
    // One SIGCHLD is pending at most: a second end while it waits only joins it.
    signalfd_siginfo info;
    ssize_t ignored = ::read(child_event, &info, sizeof info);
    (void)ignored;
}

std::uint32_t termination_grace_ms() {
    static const std::uint32_t grace = [] {
        const char* const text = std::getenv("CORVANE_TEST_GRACE_MS");
        if (text == nullptr || *text == '\0') return TERMINATION_GRACE_MS;
        char* end = nullptr;
        const unsigned long value = std::strtoul(text, &end, 10);
        return *end == '\0' && value <= TERMINATION_GRACE_MS ? static_cast<std::uint32_t>(value)
                                                             : TERMINATION_GRACE_MS;
    }();
    return grace;
}

int wait_for_exit(pid_t pid) {
    int status = 0;
    pid_t result;
    while ((result = ::waitpid(pid, &status, __WALL)) < 0 && errno == EINTR) {
    }
    return result == pid ? status : -1;
}

void for_each_child(pid_t parent, void (*visit)(pid_t pid, void* context), void* context) {
    // Built by hand: snprintf is not async-signal-safe.
    char path[64] = "/proc/";
    std::size_t length = 6;
    char digits[16];
    std::size_t count = 0;
    for (unsigned value = static_cast<unsigned>(parent); count == 0 || value != 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0)
        path[length++] = digits[--count];
    for (const char* c = "/task"; *c != '\0'; ++c)
        path[length++] = *c;
    path[length] = '\0';
    const int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return;
    alignas(dirent64) char entries[1024];
    long got;
    while ((got = ::syscall(SYS_getdents64, tasks, entries, sizeof entries)) > 0) {
        for (long offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
            offset += entry->d_reclen;
            if (entry->d_name[0] == '.') continue;
            char name[64];
            std::size_t used = 0;
            for (const char* c = entry->d_name; *c != '\0' && used < sizeof name - 10; ++c)
                name[used++] = *c;
            for (const char* c = "/children"; *c != '\0'; ++c)
                name[used++] = *c;
            name[used] = '\0';
            const int children = ::openat(tasks, name, O_RDONLY | O_CLOEXEC);
            if (children < 0) continue;
            // Numbers separated by spaces.
            char buffer[512];
            pid_t pid = 0;
            ssize_t n;
            while ((n = ::read(children, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] >= '0' && buffer[i] <= '9') {
                        pid = pid * 10 + (buffer[i] - '0');
                    } else if (pid != 0) {
                        visit(pid, context);
                        pid = 0;
                    }
                }
            }
            if (pid != 0) visit(pid, context);
            ::close(children);
        }
    }
    ::close(tasks);
}

void kill_children(void (*reaped)(pid_t pid, int status, void* context), void* context) {
    struct Round {
        pid_t killed[128];
        std::size_t count;
        bool found;
    };
    for (;;) {
        // Each killed child is waited for, so that its orphans are the program's before the next
        // look; those beyond the list are killed again in the next round.
        Round round{};
        for_each_child(
            ::getpid(),
            [](pid_t pid, void* data) {
                Round& round = *static_cast<Round*>(data);
                round.found = true;
                ::kill(pid, SIGKILL);
                if (round.count < sizeof round.killed / sizeof round.killed[0])
                    round.killed[round.count++] = pid;
            },
            &round);
        if (!round.found) return;
        for (std::size_t i = 0; i < round.count; ++i) {
            const int status = wait_for_exit(round.killed[i]);
            if (status >= 0 && reaped != nullptr) reaped(round.killed[i], status, context);
        }
        int status = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &status, WNOHANG | __WALL)) > 0)
            if (reaped != nullptr) reaped(pid, status, context);
    }
}

std::vector<EndedChild> terminate_processes(TerminationScope scope, std::uint32_t grace_ms) {
    std::vector<EndedChild> ended;
    if (grace_ms != 0) {
        // Only what runs now is asked to end: what it starts to clean up has the grace period
        // undisturbed.
        for (const TreeMember& member : list_members(scope))
            ask_member_to_end(member);
        if (wait_until_childless(steady_ms() + grace_ms, ended)) return ended;
    }
    // With job control the program is the subreaper of everything below it, so killing its
    // children round after round reaches every descendant; without, the children alone.
    kill_children(note_ended, &ended);
    return ended;
}

std::vector<TreeMember> ask_tree_to_end(pid_t root) {
    // The members are remembered from the start: a process that loses its parent during the
    // grace becomes the program's (as subreaper) and is no longer found below the root.
    std::vector<TreeMember> members{{root, ::getpid()}};
    append_descendants(members, 0);
    for (const TreeMember& member : members)
        ask_member_to_end(member);
    return members;
}

bool tree_has_ended(const std::vector<TreeMember>& members) {
    return std::none_of(members.begin(), members.end(),
                        [](const TreeMember& m) { return still_running(m.pid); });
}

void kill_tree(std::vector<TreeMember>& members) {
    const std::size_t known = members.size();
    for (std::size_t i = 0; i < known; ++i)
        if (still_running(members[i].pid)) append_descendants(members, i);
    for (const TreeMember& member : members)
        if (still_running(member.pid)) signal_member(member, SIGKILL);
}
