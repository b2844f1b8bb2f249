// Benchmark driver: fills the task queue from standard input or an input file through the
// real reader, splitter, assembly or pattern expansion, and prints wall time and peak memory.
// Usage: queue_benchmark stdin|file [PATH] [--pattern=PATTERN] [--trace-off-check]
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

#include "base/text.h"
#include "config/options.h"
#include "tasks/input_lines.h"
#include "tasks/task_queue.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: queue_benchmark stdin|file [PATH] [--pattern=PATTERN]\n");
        return 2;
    }
    reset_options();
    const std::string mode = argv[1];
    std::string path;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--pattern=", 0) == 0)
            options.pattern = from_utf8(arg.substr(10));
        else
            path = arg;
    }
    const auto start = std::chrono::steady_clock::now();
    if (mode == "stdin") {
        LineReader input;
        open_stdin_reader(input, TextEncoding::utf8);
        read_commands(input);
        close_line_reader(input);
    } else if (!read_command_file(from_utf8(path))) {
        return 1;
    }
    const auto filled = std::chrono::steady_clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::uint32_t count = task_count();
    const std::wstring first = count ? take_task() : std::wstring();
    // CPU time beside wall time: on a busy machine the wall time says more about the neighbours.
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    std::printf("%-6s %-34s tasks=%u  fill=%.3f s  cpu=%.3f s  peak_rss=%.1f MB  first=\"%s\"\n",
                mode.c_str(), options.pattern.empty() ? "(plain)" : to_utf8(options.pattern).c_str(), count,
                std::chrono::duration<double>(filled - start).count(), cpu, usage.ru_maxrss / 1024.0,
                to_utf8(first).c_str());
    return 0;
}
