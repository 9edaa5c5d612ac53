/* Starts one measured run: the clock readings around it, its exit status and its resource use
 * (CPU time, peak resident KiB, minor page faults, voluntary and involuntary context switches)
 * go to file descriptor 3 as one line of numbers.
 *
 * It exists because the peak resident size Linux reports for a child includes the peak of the
 * process it was started from (exec records the old address space's high-water mark): started
 * from the harness, every run would report at least the harness's own size. This program is
 * linked statically and stays tiny, so the figure it passes on is the run's own. Being static,
 * it also ignores LD_PRELOAD, which is meant for the run alone. */
#define _GNU_SOURCE
#include <errno.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static long long micros(struct timeval t) {
    return (long long)t.tv_sec * 1000000LL + t.tv_usec;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: qmr-bench-launch PROGRAM [ARG...]  (results on fd 3)\n", stderr);
        return 2;
    }
    /* Whatever else the harness had open (the emulator's sockets) is not the run's business. */
    close_range(4, ~0U, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, 3);
    const long long started = now_ns();
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[1], &actions, NULL, argv + 1, environ);
    if (failed != 0) {
        fprintf(stderr, "qmr-bench-launch: cannot start %s: error %d\n", argv[1], failed);
        return 127;
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("qmr-bench-launch: wait4");
            return 127;
        }
    }
    const long long ended = now_ns();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    dprintf(3, "%lld %lld %d %lld %lld %ld %ld %ld %ld\n", started, ended, code,
            micros(usage.ru_utime), micros(usage.ru_stime), usage.ru_maxrss, usage.ru_minflt,
            usage.ru_nvcsw, usage.ru_nivcsw);
    posix_spawn_file_actions_destroy(&actions);
    return 0;
}
