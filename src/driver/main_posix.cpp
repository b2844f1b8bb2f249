// Entry point of the Linux program: arguments arrive as bytes and are decoded as UTF-8, with
// invalid bytes kept so that they reach the children unchanged.
#include <string>
#include <vector>

#include "base/text.h"
#include "driver/entry.h"
#include "driver/process_env.h"
#include "driver/run_program.h"

int main(int argc, char** argv) {
    std::vector<std::wstring> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(from_utf8(argv[i]));
    return process_exit_status(run_guarded(run_program, arguments));
}
