// Entry point of the Windows program: the wide argument vector as the C runtime splits it.
#include <string>
#include <vector>

#include "base/process_env.h"
#include "driver/entry.h"
#include "driver/run_program.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> arguments(argv, argv + argc);
    return process_exit_status(run_guarded(run_program, arguments));
}
