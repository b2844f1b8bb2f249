/* The floor at any width: the least a batch runner can do on Linux with WIDTH children in flight.
 * Runs COMMAND (default /bin/true) COUNT times with posix_spawn, each child watched by a pidfd
 * in one epoll set, reaped by waitid(P_PIDFD). With --files DIR, each child's standard output
 * and error go to a new file of its own in DIR, made before its start as a runner that names
 * each task's output file must. Usage: width_floor COUNT WIDTH [--files DIR] [PROGRAM ARGS...] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    const long count = argc > 1 ? atol(argv[1]) : 10000;
    const long width = argc > 2 ? atol(argv[2]) : 2;
    char* default_argv[] = {"/bin/true", NULL};
    const char* files = NULL;
    int first = 3;
    if (argc > 4 && strcmp(argv[3], "--files") == 0) {
        files = argv[4];
        first = 5;
    }
    char** child_argv = argc > first ? argv + first : default_argv;
    const int set = epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) return 1;
    long started = 0, running = 0;
    while (started < count || running > 0) {
        while (started < count && running < width) {
            pid_t pid;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            int output = -1;
            if (files) {
                char name[4096];
                snprintf(name, sizeof name, "%s/%ld.log", files, started);
                output = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (output < 0) return 1;
                posix_spawn_file_actions_adddup2(&actions, output, 1);
                posix_spawn_file_actions_adddup2(&actions, output, 2);
            }
            // Without files the child gets no list of actions at all, as before.
            if (posix_spawn(&pid, child_argv[0], files ? &actions : NULL, NULL, child_argv, environ) != 0) return 1;
            posix_spawn_file_actions_destroy(&actions);
            if (output >= 0) close(output);
            const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
            if (pidfd < 0) return 1;
            struct epoll_event event = {.events = EPOLLIN, .data.fd = pidfd};
            if (epoll_ctl(set, EPOLL_CTL_ADD, pidfd, &event) != 0) return 1;
            ++started;
            ++running;
        }
        struct epoll_event events[64];
        const int ready = epoll_wait(set, events, 64, -1);
        for (int i = 0; i < ready; ++i) {
            siginfo_t info;
            waitid(P_PIDFD, (id_t)events[i].data.fd, &info, WEXITED);
            close(events[i].data.fd);
            --running;
        }
    }
    return 0;
}
