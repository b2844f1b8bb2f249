// The program's own process on Linux: fatal path, fault signals, processor count.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "driver/entry.h"
#include "driver/process_env.h"

namespace {

void on_fault_signal(int) { fatal_exit(UNHANDLED_EXCEPTION_TEXT); }

} // namespace

void fatal_exit(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) break;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
    ::_exit(static_cast<int>(EXIT_SETUP_FAILURE & 0xFF));
}

void install_fault_handlers() {
    // A handler that returned would run the faulting instruction again: these end the process.
    struct sigaction action {};
    action.sa_handler = on_fault_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER | SA_RESETHAND;
    for (int signal_number : {SIGSEGV, SIGILL, SIGFPE, SIGBUS}) sigaction(signal_number, &action, nullptr);
}

std::uint32_t cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    if (count < 1) return 1;
    return count > 64 ? 64 : static_cast<std::uint32_t>(count);
}

int process_exit_status(std::uint32_t code) {
    const int low = static_cast<int>(code & 0xFF);
    return (low == 0 && code != 0) ? 255 : low;
}
