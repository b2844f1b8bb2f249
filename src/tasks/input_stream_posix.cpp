// The reader thread on Linux: a detached pthread that blocks every asynchronous signal.
#include <pthread.h>
#include <signal.h>

#include "tasks/input_stream.h"

namespace {

struct ThreadStart {
    void (*body)(void*);
    void* context;
};

void* run_body(void* start) {
    const ThreadStart begun = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    begun.body(begun.context);
    return nullptr;
}

} // namespace

bool start_reader_thread(void (*body)(void*), void* context) {
    // The thread starts with the mask of the thread that makes it: blocked from its first
    // instruction, a SIGCHLD can never be taken by it and lost to the wait's signal descriptor.
    // Faults stay deliverable, so that one still ends on the fatal path.
    sigset_t blocked;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigdelset(&blocked, fault);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto* start = new ThreadStart{body, context};
    const int error = pthread_create(&thread, &attributes, run_body, start);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error != 0) delete start;
    return error == 0;
}
