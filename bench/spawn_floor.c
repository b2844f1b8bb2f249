/* The floor of the benchmark: the least a batch runner can do on Linux. Runs "/bin/true N" for
 * N = 1..COUNT, keeping two children in flight with posix_spawn and waitpid, nothing else. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

extern char** environ;

static int spawn_true(long n) {
    char number[32];
    snprintf(number, sizeof number, "%ld", n);
    char* argv[] = {"/bin/true", number, NULL};
    pid_t pid;
    return posix_spawn(&pid, "/bin/true", NULL, NULL, argv, environ);
}

int main(int argc, char** argv) {
    const long count = argc > 1 ? atol(argv[1]) : 10000;
    const int in_flight = 2;
    long started = 0, running = 0;
    while (started < count || running > 0) {
        while (started < count && running < in_flight) {
            if (spawn_true(++started) != 0) return 1;
            ++running;
        }
        if (waitpid(-1, NULL, 0) > 0) --running;
    }
    return 0;
}
