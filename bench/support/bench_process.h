// Shared helpers of the start-up benchmarks that run client processes: starting
// one in a private root, ending it politely (then by force), reading its
// resident memory and removing the root.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

void bench_stop_process(pid_t pid);    // SIGTERM, then SIGKILL when it has not ended within 5 s; reaped
long bench_rss_kib(pid_t pid);         // VmRSS in KiB, -1 when unreadable
// args[0] is the program's path. HOME is <root>/home, PATH starts with <root>/bin,
// nothing is fetched from the service's site; output goes to <root>/out.txt.
// in_root: the process starts in root. -1 when it cannot start.
pid_t bench_spawn_in_root(const std::vector<std::string> &args, const std::string &root, bool in_root);
void bench_remove_root(const std::string &root, const char *prefix); // only a root under that prefix
