// Linux part of the probe: raw-byte arguments, descriptors 0..2, fork and exec.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "probe_os.h"

namespace {

// Replaced by argv[0] in probe_arguments and passed as argv[0] when the grandchild re-executes the
// probe.
std::string program_name = "corvane_probe";

// Loops over partial writes and retries on EINTR; any other error, or a write of zero bytes, gives
// up and leaves the rest unwritten.
bool write_all(int fd, const std::string& text) {
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = write(fd, next, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        next += written;
        left -= std::size_t(written);
    }
    return true;
}

// Answers false on end of file before SIZE bytes arrive; the callers use that to tell "the other
// side closed the pipe without writing" from a delivered value.
bool read_all(int fd, void* buffer, std::size_t size) {
    char* next = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t got = read(fd, next, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        next += got;
        size -= std::size_t(got);
    }
    return true;
}

void report_error(const std::string& what, int error) {
    write_standard(2, "corvane_probe: " + what + ": " + std::strerror(error) + "\n");
}

} // namespace

std::vector<std::string> probe_arguments(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (!args.empty()) program_name = args[0];
    return args;
}

void write_standard(int stream, const std::string& text) {
    write_all(stream, text);
}

bool append_to_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // One write() of a short line to an O_APPEND file lands whole at the end.
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    // A failing close() counts as failure even when the write itself succeeded.
    return close(fd) == 0 && ok;
}

bool replace_file(const std::string& path, const std::string& text) {
    // The temporary sits in the same directory as PATH, so the rename stays on one filesystem and
    // replaces PATH in one step; the pid suffix keeps concurrent probes apart.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = write_all(fd, text);
    ok = close(fd) == 0 && ok;
    if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
    // Any failure removes the temporary, so no partial file is left behind.
    unlink(temporary.c_str());
    return false;
}

std::uint64_t monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, tv_sec 5 and tv_nsec 250000000 give 5000 + 250 = 5250.
    return std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1000000;
}

std::uint32_t own_pid() {
    return std::uint32_t(getpid());
}

void exit_probe(std::uint32_t code) {
    // _exit skips atexit handlers and stdio flushing; the kernel keeps only the low 8 bits, so 256
    // would end as 0.
    _exit(int(code));
}

std::string priority_text() {
    return "nice=" + std::to_string(getpriority(PRIO_PROCESS, 0));
}

std::string standard_stream_kind(int stream) {
    struct stat info;
    // A closed descriptor fails fstat with EBADF, which reports "none".
    if (fstat(stream, &info) != 0) return "none";
    if (S_ISREG(info.st_mode)) return "file";
    if (S_ISFIFO(info.st_mode)) return "pipe";
    if (S_ISCHR(info.st_mode)) {
        if (isatty(stream)) return "tty";
        struct stat null_device;
        // A character device that is not a terminal counts as null only when its device number
        // matches /dev/null's.
        if (stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode) &&
            info.st_rdev == null_device.st_rdev)
            return "null";
    }
    return "other";
}

bool start_grandchild(std::uint32_t& pid) {
    int pid_pipe[2];
    if (pipe2(pid_pipe, O_CLOEXEC) != 0) {
        report_error("pipe", errno);
        return false;
    }
    // Forked twice: the middle process ends at once, so the grandchild is re-parented to the
    // nearest subreaper (or init) and is no longer a child of ours.
    pid_t middle = fork();
    if (middle < 0) {
        report_error("fork", errno);
        close(pid_pipe[0]);
        close(pid_pipe[1]);
        return false;
    }
    if (middle == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            // Off our standard streams, so that a reader of our output is not held open for a minute.
            int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                dup2(null_fd, 0);
                dup2(null_fd, 1);
                dup2(null_fd, 2);
                if (null_fd > 2) close(null_fd);
            }
            char sleep_action[] = "sleep=60000";
            char* child_argv[] = {program_name.data(), sleep_action, nullptr};
            // /proc/self/exe re-runs this same binary whatever PATH holds; 127 marks a failed
            // exec.
            execv("/proc/self/exe", child_argv);
            _exit(127);
        }
        // The middle process hands over the grandchild's pid, or -1 when the second fork failed,
        // before it exits.
        ssize_t ignored = write(pid_pipe[1], &grandchild, sizeof grandchild);
        (void)ignored;
        _exit(grandchild < 0 ? 1 : 0);
    }
    close(pid_pipe[1]);
    pid_t grandchild = -1;
    bool got = read_all(pid_pipe[0], &grandchild, sizeof grandchild);
    close(pid_pipe[0]);
    // Reaps the middle process so no zombie is left; EINTR is retried.
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // got is false when the middle process died before writing the pid.
    if (!got || grandchild < 0) {
        write_standard(2, "corvane_probe: cannot start the grandchild\n");
        return false;
    }
    pid = std::uint32_t(grandchild);
    return true;
}

void ignore_interrupts() {
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
}

namespace {

// A fixed buffer, filled before the handler is installed, so the handler reads the path without
// allocating.
char termination_record[4096];

// Uses only nanosleep, open, write, close and _exit, which POSIX allows in a signal handler.
void on_termination(int) {
    // A cleanup that takes a while, as a client cancelling its remote side would.
    const timespec cleanup{0, 300 * 1000000L};
    nanosleep(&cleanup, nullptr);
    int fd = open(termination_record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ssize_t ignored = write(fd, "term\n", 5);
        (void)ignored;
        close(fd);
    }
    // 128 + 15 = 143, the same code run_and_wait reports for a child ended by SIGTERM.
    _exit(128 + SIGTERM);
}

} // namespace

bool handle_termination(const std::string& path) {
    // The path plus its terminating NUL must fit, so at most 4095 bytes.
    if (path.size() >= sizeof termination_record) {
        write_standard(2, "corvane_probe: path too long for on-term\n");
        return false;
    }
    std::memcpy(termination_record, path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGTERM, &action, nullptr) != 0) {
        report_error("sigaction", errno);
        return false;
    }
    return true;
}

void close_standard_streams() {
    // After this, write_standard fails silently, and the next open() may be handed descriptor 0, 1
    // or 2.
    close(0);
    close(1);
    close(2);
}

bool run_and_wait(const std::vector<std::string>& command, std::uint32_t& exit_code) {
    int error_pipe[2];
    // With O_CLOEXEC a successful exec closes the child's write end, so the parent reads end of
    // file; a failed exec sends errno through it instead.
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        report_error("pipe", errno);
        return false;
    }
    std::vector<char*> child_argv;
    for (const std::string& arg : command)
        child_argv.push_back(const_cast<char*>(arg.c_str()));
    child_argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) {
        report_error("fork", errno);
        close(error_pipe[0]);
        close(error_pipe[1]);
        return false;
    }
    if (child == 0) {
        execvp(child_argv[0], child_argv.data());
        int error = errno;
        ssize_t ignored = write(error_pipe[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(error_pipe[1]);
    // The wrapper outlives an interrupt meant for the program, so that it can still report.
    ignore_interrupts();
    int exec_error = 0;
    bool exec_failed = read_all(error_pipe[0], &exec_error, sizeof exec_error);
    close(error_pipe[0]);
    int status = 0;
    // The child is reaped even when exec failed and it ended with 127.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (exec_failed) {
        report_error("cannot run " + command[0], exec_error);
        return false;
    }
    // For example, SIGKILL (9) gives 137, and a normal exit with status 3 gives 3.
    exit_code = WIFSIGNALED(status) ? 128u + unsigned(WTERMSIG(status)) : unsigned(WEXITSTATUS(status));
    return true;
}
