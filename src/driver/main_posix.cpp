// Entry point of the Linux program: the process put right, the supervisor split off, then the
// arguments decoded as UTF-8, with invalid bytes kept so that they reach the children unchanged.
#include <unistd.h>

#include <string>
#include <vector>

#include "base/exit_routines.h"
#include "base/process_env.h"
#include "base/process_env_posix.h"
#include "base/text.h"
#include "driver/entry.h"
#include "driver/run_program.h"
#include "driver/supervisor_posix.h"
#include "exec/launcher.h"

namespace {

// The exit status main answers, for the last exit routine.
int exit_status = 0;

// The last exit routine: an interrupt during the clean-up at exit (the kill of what the tasks
// left behind) still ends the run as interrupted, with at least 1.
void end_as_interrupted() {
    if (exit_status == 0 && interrupt_signalled()) ::_exit(1);
}

} // namespace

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
    // Registered first, so that it runs after every other exit routine.
    register_exit_routine(end_as_interrupted);
    exit_status = process_exit_status(run_guarded(run_program, arguments));
    return exit_status;
}
