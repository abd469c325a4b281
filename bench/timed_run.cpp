// Runs one command and reports what it cost: wall time on the monotonic clock (from just before
// the launch to its exit), peak resident set size and CPU time.
//
//   timed_run REPORT command [args...]
//
// Standard streams pass through to the command. REPORT gets one line:
//   <wall ns> <max RSS KiB> <user s> <system s>
// The exit status is the command's (128 + signal if it was killed; 127 if it could not start).
//
// The measuring happens in this small process rather than in the benchmark script because a child
// inherits its parent's resident size as the starting high-water mark of its peak RSS: launched from
// the script, every codec would show at least the interpreter's size.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: timed_run REPORT command [args...]\n");
        return 2;
    }
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
    if (rc != 0) {
        std::fprintf(stderr, "timed_run: cannot start %s (error %d)\n", argv[2], rc);
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return 127;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    long long ns = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    if (std::FILE* f = std::fopen(argv[1], "w")) {
        std::fprintf(f, "%lld %ld %ld.%06ld %ld.%06ld\n", ns, usage.ru_maxrss, static_cast<long>(usage.ru_utime.tv_sec),
                     static_cast<long>(usage.ru_utime.tv_usec), static_cast<long>(usage.ru_stime.tv_sec),
                     static_cast<long>(usage.ru_stime.tv_usec));
        std::fclose(f);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}
