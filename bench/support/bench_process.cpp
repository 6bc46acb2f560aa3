// Ending a benchmark's child process and reading its resident memory.
#include "bench/support/bench_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Starts a child process with its own home and output file under a root folder, reads its memory
// from /proc, ends it and deletes the folder. The root must exist before the spawn, which opens
// out.txt in it. Stopping also reaps the child, so its pid is stale afterwards.
void bench_stop_process(pid_t pid)
{
    // Pass only a pid that did start: kill reads -1, the failed spawn's result, as every process
    // it may signal.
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
    // Lines that don't match leave kib at -1; "VmRSS: 5120 kB" sets 5120.
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    if (f) std::fclose(f);
    return kib;
}

pid_t bench_spawn_in_root(const std::vector<std::string> &args, const std::string &root, bool in_root)
{
    std::vector<std::string> env = {"HOME=" + root + "/home",
                                    "PATH=" + root + "/bin:" + (getenv("PATH") ? getenv("PATH") : ""),
                                    "QG_PRODUCTION_SITE=off"};
    for (char **e = environ; *e; e++)
        if (strncmp(*e, "HOME=", 5) && strncmp(*e, "PATH=", 5) && strncmp(*e, "QG_PRODUCTION_SITE=", 19))
            env.push_back(*e);
    std::vector<std::string> a = args;
    std::vector<char *> argv, envp;
    // Pointers are taken only once both vectors are full, since a later push_back could move the
    // strings.
    for (std::string &s : a) argv.push_back(s.data());
    for (std::string &s : env) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in order, so a relative root would be resolved inside itself by the open
    // below.
    if (in_root) posix_spawn_file_actions_addchdir_np(&fa, root.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, (root + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void bench_remove_root(const std::string &root, const char *prefix)
{
    if (root.rfind(prefix, 0) != 0) return;
    const char *argv[] = {"rm", "-rf", "--", root.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "rm", nullptr, nullptr, (char *const *)argv, environ) == 0) waitpid(pid, nullptr, 0);
}
