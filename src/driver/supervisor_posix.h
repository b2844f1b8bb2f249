// Linux only: the supervisor, the process the user started, which runs the batch in a worker
// process below a guardian so that no descendant outlives the program, however the three end.
#pragma once

// The signal the kernel sends the guardian when the supervisor ends, and the worker when the
// guardian ends.
extern const int SUPERVISOR_DEATH_SIGNAL;

// Splits the program in three. In the worker, which runs the batch, it returns. In the
// supervisor and the guardian it never returns: each passes SIGINT, SIGQUIT, SIGTERM and SIGHUP
// on to its child, waits for it, kills every descendant left once the worker has created the
// job, and ends as the child ended (the same exit status, or the same signal). The guardian
// leaves the user's process group, so that a signal sent to the whole group (kill -9 of a job)
// leaves it to clean up; the worker goes back into it, so that Ctrl+C reaches it and the tasks.
// When a process cannot be started the one that could not start it runs the batch. Prints
// nothing.
void start_supervisor();

// Tells the supervisor and the guardian that the job exists (the first launch with job
// control): from now on, whichever of the three ends first, the others kill every descendant.
// Without job control it is never called, and what the children start may outlive the program.
void report_job_to_supervisor();
