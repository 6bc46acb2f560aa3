// Start-up to the home screen, as the cost above an empty GL window: the time
// from exec until the client's window shows the drawn sign-in form, its
// resident memory 10 s later and the CPU time it spends over those 10 idle
// seconds; the same for an empty GLFW window (a program of its own that
// only clears and swaps) and, when Debian's minetest is installed, for that
// client to its main menu. The three start in alternated rounds; each round
// gives our time and memory above the empty window over the peer's above it,
// and our idle CPU over the peer's; the medians of the rounds are reported.
// Goals: 0.5x each.
#include <benchmark/benchmark.h>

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
#include <X11/Xutil.h>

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
    FILE *f = fopen((root + "/peer.conf").c_str(), "w");
    if (f) {
        fputs("serverlist_url = 127.0.0.1:1\ncontentdb_url = http://127.0.0.1:1\n", f);
        fclose(f);
    }
    return root;
}

// The empty-window baseline: a program of its own (empty_window.cpp) that
// clears its window to this grey.
constexpr unsigned long kEmptyGrey = 0x808080;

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

// The first mapped top-level window of the process, 0 none yet.
Window window_of(Display *d, pid_t pid)
{
    Window root, parent, *kids = nullptr, found = 0;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return 0;
    Atom atom = XInternAtom(d, "_NET_WM_PID", False);
    for (unsigned i = 0; i < n && !found; i++) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, kids[i], atom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
                Success && data && count == 1 && *(unsigned long *)data == (unsigned long)pid) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) found = kids[i];
        }
        if (data) XFree(data);
    }
    if (kids) XFree(kids);
    return found;
}

// A window shows something drawn: its pixels are not all one colour (the
// empty window: its first cleared frame, grey in the middle).
bool drawn(Display *d, Window w, bool empty)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.width < 8 || a.height < 8) return false;
    XImage *img = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    if (empty) {
        bool grey = (XGetPixel(img, a.width / 2, a.height / 2) & 0xffffff) == kEmptyGrey;
        XDestroyImage(img);
        return grey;
    }
    unsigned long first = XGetPixel(img, 0, 0);
    bool varied = false;
    for (int y = 0; y < a.height && !varied; y += 7)
        for (int x = 0; x < a.width && !varied; x += 7) varied = XGetPixel(img, x, y) != first;
    XDestroyImage(img);
    return varied;
}

enum Side { SIDE_OURS, SIDE_EMPTY, SIDE_PEER };

struct Reading {
    double start_ms = -1, rss_mib = -1, idle_cpu_s = -1;
};

// Start, time to the first drawn frame, then memory and idle CPU over the next 10 s.
Reading measure(Display *d, Side side, const std::string &peer)
{
    Reading r;
    std::string root = private_root();
    if (root.empty()) return r;
    Clock::time_point t0 = Clock::now();
    pid_t pid = side == SIDE_OURS    ? bench_spawn_in_root({std::string(QG_BINARY_DIR) + "/quilgrove"}, root, false)
              : side == SIDE_EMPTY ? bench_spawn_in_root({std::string(QG_BINARY_DIR) + "/qg_empty_window"}, root, false)
                                   : bench_spawn_in_root({peer, "--config", root + "/peer.conf"}, root, false);
    while (pid > 0 && since(t0) < kTimeout) {
        Window w = window_of(d, pid);
        if (w && drawn(d, w, side == SIDE_EMPTY)) {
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

std::string peer_client()
{
    for (const char *p : {"/usr/games/minetest", "/usr/bin/minetest"})
        if (access(p, X_OK) == 0) return p;
    return "";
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
    std::string peer = peer_client();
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
        state.SkipWithError("the client or the empty window showed no drawn frame");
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
        state.counters["home_rss_goal"] = 0.5;
    } else {
        label += "; minetest is not installed: no peer figures";
    }
    state.SetLabel(label);
    fprintf(stderr, "[Bench] home start: %s\n", label.c_str());
}
BENCHMARK(BM_HomeScreenStart)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
