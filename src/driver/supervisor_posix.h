// Linux only: the supervisor, the process the user started, which runs the batch in a worker
// process so that no descendant outlives the program, however either of the two ends.
#pragma once

// The signal the kernel sends the worker when the supervisor ends.
extern const int SUPERVISOR_DEATH_SIGNAL;

// Splits the program in two. In the worker, which runs the batch, it returns. In the supervisor
// it never returns: the supervisor passes SIGINT, SIGQUIT, SIGTERM and SIGHUP on to the worker,
// waits for it, kills every descendant left once the worker has created the job, and ends as
// the worker ended (the same exit status, or the same signal). When the worker cannot be
// started it returns in the one process, which then runs the batch alone. Prints nothing.
void start_supervisor();

// Tells the supervisor that the job exists (the first launch with job control): from now on,
// whichever of the two ends first, the other kills every descendant. Without job control it is
// never called, and what the children start may outlive the program.
void report_job_to_supervisor();
