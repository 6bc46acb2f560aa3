// Ending a benchmark's child process and reading its resident memory.
#include "bench/support/bench_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

void bench_stop_process(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 250; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

long bench_rss_kib(pid_t pid)
{
    char path[64], line[256];
    std::snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = std::fopen(path, "r");
    long kib = -1;
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    if (f) std::fclose(f);
    return kib;
}
