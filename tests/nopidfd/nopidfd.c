/* corvane_nopidfd PROGRAM [ARGS...]: runs PROGRAM as on a kernel older than Linux 5.3 (or in a
 * sandbox that refuses pidfds): a seccomp filter makes pidfd_open, pidfd_send_signal and
 * waitid(P_PIDFD, ...) fail with ENOSYS for it and everything it starts. Exits with 125 when
 * the filter cannot be installed or does not take. */
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define FILTER_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define FILTER_ARCH AUDIT_ARCH_AARCH64
#endif

/* The idtype of waitid that names a pidfd (P_PIDFD). */
#define IDTYPE_PIDFD 3

static int fail(const char* what) {
    fprintf(stderr, "corvane_nopidfd: %s: %s\n", what, strerror(errno));
    return 125;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: corvane_nopidfd PROGRAM [ARGS...]\n");
        return 125;
    }
#ifndef FILTER_ARCH
    fprintf(stderr, "corvane_nopidfd: no filter for this architecture\n");
    return 125;
#else
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FILTER_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pidfd_open, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pidfd_send_signal, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_waitid, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        /* waitid: only the pidfd form is refused (the low half of the first argument). */
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IDTYPE_PIDFD, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    };
    struct sock_fprog program = {sizeof code / sizeof code[0], code};
    /* Without privilege a filter may only be installed once no exec can gain any. */
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return fail("PR_SET_NO_NEW_PRIVS");
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) return fail("PR_SET_SECCOMP");
    if (syscall(__NR_pidfd_open, getpid(), 0) >= 0 || errno != ENOSYS) {
        fprintf(stderr, "corvane_nopidfd: the filter does not refuse pidfd_open\n");
        return 125;
    }
    execvp(argv[1], argv + 1);
    return fail(argv[1]);
#endif
}
