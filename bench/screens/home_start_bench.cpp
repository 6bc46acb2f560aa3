// Start-up to the home screen, as the cost above an empty GL window: the time
// from exec until the client's window shows the sign-in form (its Login and
// guest buttons where the form puts them), its resident memory 10 s later and
// the CPU time it spends over those 10 idle seconds; the same for an empty
// GLFW window (a program of its own that only clears and swaps: its first grey
// frame) and, when Debian's minetest is installed, for that client to the
// first frame of its main menu (its world list box), its web addresses on a
// closed local port. The three start in alternated rounds; each round gives
// our time and memory above the empty window over the peer's above it, and
// our idle CPU over the peer's; the medians of the rounds are reported.
// Goals: 0.5x each, and 0.5x the peer's whole start; the whole memory
// ("home_rss") is a record only, the empty window alone being more than half
// of the peer's.
#include <benchmark/benchmark.h>

#include "bench/support/bench_first_frame.h"
#include "bench/support/bench_process.h"
#include "bench/support/bench_rounds.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Xlib last: its macros clash with other headers' names.
#include <X11/Xlib.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTimeout = 60, kIdle = 10;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string private_root()
{
    char dir[] = "/tmp/qg_home_bench_XXXXXX";
    if (!mkdtemp(dir)) return "";
    std::string root = dir;
    mkdir((root + "/home").c_str(), 0755);
    mkdir((root + "/bin").c_str(), 0755);
    for (const char *tool : {"xdg-mime", "update-desktop-database"}) {
        std::string p = root + "/bin/" + tool;
        FILE *f = fopen(p.c_str(), "w");
        if (f) fputs("#!/bin/sh\nexit 0\n", f), fclose(f);
        chmod(p.c_str(), 0755);
    }
    bench_write_peer_config(root);
    return root;
}

// User and system CPU seconds of a process so far.
double cpu_seconds(pid_t pid)
{
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char *p = strrchr(buf, ')');
    unsigned long ut = 0, st = 0;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st) != 2) return -1;
    return (double)(ut + st) / (double)sysconf(_SC_CLK_TCK);
}

enum Side { SIDE_OURS, SIDE_EMPTY, SIDE_PEER };

struct Reading {
    double start_ms = -1, rss_mib = -1, idle_cpu_s = -1;
};

// Start, time to the first frame of the side's first screen, then memory and
// idle CPU over the next 10 s.
Reading measure(Display *d, Side side, const std::string &peer)
{
    Reading r;
    std::string root = private_root();
    if (root.empty()) return r;
    Clock::time_point t0 = Clock::now();
    pid_t pid = side == SIDE_OURS    ? bench_spawn_in_root({std::string(QG_BINARY_DIR) + "/quilgrove"}, root, false)
              : side == SIDE_EMPTY ? bench_spawn_in_root({std::string(QG_BINARY_DIR) + "/qg_empty_window"}, root, false)
                                   : bench_spawn_in_root({peer, "--config", root + "/peer.conf"}, root, false);
    const BenchScreen screen = side == SIDE_OURS    ? BENCH_SCREEN_SIGNIN_FORM
                             : side == SIDE_EMPTY ? BENCH_SCREEN_EMPTY_GREY
                                                  : BENCH_SCREEN_PEER_MENU;
    while (pid > 0 && since(t0) < kTimeout) {
        Window w = bench_window_of(d, pid);
        if (w && bench_window_shows(d, w, screen)) {
            r.start_ms = since(t0) * 1000;
            break;
        }
        usleep(2000);
    }
    if (r.start_ms >= 0) {
        double c0 = cpu_seconds(pid);
        usleep((useconds_t)(kIdle * 1e6));
        double c1 = cpu_seconds(pid);
        r.rss_mib = bench_rss_kib(pid) / 1024.0;
        r.idle_cpu_s = c0 >= 0 && c1 >= 0 ? c1 - c0 : -1;
    }
    if (pid > 0) bench_stop_process(pid);
    bench_remove_root(root, "/tmp/qg_home_bench_");
    return r;
}

int rounds_asked()
{
    const char *e = getenv("QG_BENCH_ROUNDS");
    int n = e ? atoi(e) : 0;
    return n >= 5 && n <= BENCH_ROUNDS_MAX ? n : 5;
}

void BM_HomeScreenStart(benchmark::State &state)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        state.SkipWithError("no display");
        return;
    }
    std::string peer = bench_peer_client();
    // above: ours and the peer's cost above the round's empty window; whole: the
    // plain figures (the peer's, or the empty window's without a peer).
    BenchRounds start_above = {}, rss_above = {}, idle = {}, start_whole = {}, rss_whole = {}, empty = {};
    BenchRounds mem_vs_empty = {}, idle_vs_empty = {};   // ours beside the empty window's, for its figures
    int failed = 0;
    for (auto _ : state) {
        measure(d, SIDE_OURS, peer);   // warm the file caches, unmeasured
        measure(d, SIDE_EMPTY, peer);
        if (!peer.empty()) measure(d, SIDE_PEER, peer);
        int rounds = rounds_asked();
        for (int i = 0; i < rounds; i++) {
            Reading ours, base, theirs;
            // the empty window between the two clients, their order alternating
            if (i % 2 == 0) ours = measure(d, SIDE_OURS, peer);
            else if (!peer.empty()) theirs = measure(d, SIDE_PEER, peer);
            base = measure(d, SIDE_EMPTY, peer);
            if (i % 2 == 1) ours = measure(d, SIDE_OURS, peer);
            else if (!peer.empty()) theirs = measure(d, SIDE_PEER, peer);
            if (ours.start_ms < 0 || base.start_ms < 0 || (!peer.empty() && theirs.start_ms < 0)) {
                failed++;
                continue;
            }
            bench_rounds_add(&empty, ours.start_ms / 1e3, base.start_ms / 1e3);
            bench_rounds_add(&mem_vs_empty, ours.rss_mib, base.rss_mib);
            bench_rounds_add(&idle_vs_empty, ours.idle_cpu_s, base.idle_cpu_s);
            if (peer.empty()) continue;
            bench_rounds_add(&start_above, (ours.start_ms - base.start_ms) / 1e3,
                             (theirs.start_ms - base.start_ms) / 1e3);
            bench_rounds_add(&rss_above, ours.rss_mib - base.rss_mib, theirs.rss_mib - base.rss_mib);
            bench_rounds_add(&idle, ours.idle_cpu_s, theirs.idle_cpu_s);
            bench_rounds_add(&start_whole, ours.start_ms / 1e3, theirs.start_ms / 1e3);
            bench_rounds_add(&rss_whole, ours.rss_mib, theirs.rss_mib);
        }
    }
    XCloseDisplay(d);
    if (empty.n == 0) {
        state.SkipWithError("the client showed no sign-in form, or the empty window no frame");
        return;
    }
    bench_rounds_report(state, &empty, "home_start_vs_empty", "ms", 1e3);
    state.counters["empty_window_rss_MiB"] = bench_rounds_median_base(&mem_vs_empty);
    state.counters["empty_window_idle_cpu_s"] = bench_rounds_median_base(&idle_vs_empty);
    char note[200];
    std::snprintf(note, sizeof note, "medians of %d alternated rounds (%d failed); idle CPU over 10 s at the first screen",
                  empty.n, failed);
    std::string label = note;
    if (!peer.empty() && start_above.n > 0) {
        bench_rounds_report(state, &start_above, "start_above", "ms", 1e3);
        bench_rounds_report(state, &rss_above, "rss_above", "MiB", 1);
        bench_rounds_report(state, &idle, "idle_cpu", "s", 1);
        bench_rounds_report(state, &start_whole, "home_start", "ms", 1e3);
        bench_rounds_report(state, &rss_whole, "home_rss", "MiB", 1);
        state.counters["start_above_goal"] = 0.5;
        state.counters["rss_above_goal"] = 0.5;
        state.counters["idle_cpu_goal"] = 0.5;
        state.counters["home_start_goal"] = 0.5;
    } else if (peer.empty()) {
        bench_peer_missing(state, "BM_HomeScreenStart", {"start_above", "rss_above", "idle_cpu", "home_start", "home_rss"});
        label += "; the peer client is missing: its rows not measured";
    } else {
        state.SkipWithError("no round of the peer client reached its main menu");
    }
    state.SetLabel(label);
    fprintf(stderr, "[Bench] home start: %s\n", label.c_str());
}
BENCHMARK(BM_HomeScreenStart)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
