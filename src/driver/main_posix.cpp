// Entry point of the Linux program: the process put right, the supervisor split off, then the
// arguments decoded as UTF-8, with invalid bytes kept so that they reach the children unchanged.
#include <string>
#include <vector>

#include "base/process_env.h"
#include "base/process_env_posix.h"
#include "base/text.h"
#include "driver/entry.h"
#include "driver/run_program.h"
#include "driver/supervisor_posix.h"
#include "exec/launcher.h"

int main(int argc, char** argv) {
    prepare_process_at_start();
    // From here on this is the worker; the process the user started waits for it.
    start_supervisor();
    // Once the job exists, whichever of the two ends first, the other kills what is left.
    job_control_started = report_job_to_supervisor;
    std::vector<std::wstring> arguments;
    arguments.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(from_utf8(argv[i]));
    return process_exit_status(run_guarded(run_program, arguments));
}
