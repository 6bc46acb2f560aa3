// Shared helpers of the start-up benchmarks that run client processes: ending
// one politely (then by force) and reading its resident memory.
#pragma once

#include <sys/types.h>

void bench_stop_process(pid_t pid);    // SIGTERM, then SIGKILL when it has not ended within 5 s; reaped
long bench_rss_kib(pid_t pid);         // VmRSS in KiB, -1 when unreadable
