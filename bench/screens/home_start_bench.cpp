// Start-up to the home screen: the time from exec until the client's window
// shows the drawn sign-in form, then its resident memory and the CPU time it
// spends over 10 idle seconds there; beside it in the same run an empty GLFW
// window's start-up (a child of this process that only clears and swaps) and,
// when Debian's minetest is installed, that client to its main menu with the
// same memory and CPU readings. Goals: at most 0.5x the peer's start-up time
// and memory, idle CPU no higher than the peer's.
#include <benchmark/benchmark.h>

#include "bench/support/bench_process.h"

#include <GLFW/glfw3.h>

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

// The empty-window baseline: a child that opens a window and clears it until told to stop.
pid_t spawn_empty_window()
{
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (!glfwInit()) _exit(1);
    GLFWwindow *w = glfwCreateWindow(1091, 711, "empty", nullptr, nullptr);
    if (!w) _exit(1);
    glfwMakeContextCurrent(w);
    glfwSwapInterval(1);
    for (;;) {
        glfwSwapBuffers(w);
        glfwPollEvents();
        usleep(16000);
    }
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

// A window shows something drawn: its pixels are not all one colour.
bool drawn(Display *d, Window w)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.width < 8 || a.height < 8) return false;
    XImage *img = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    unsigned long first = XGetPixel(img, 0, 0);
    bool varied = false;
    for (int y = 0; y < a.height && !varied; y += 7)
        for (int x = 0; x < a.width && !varied; x += 7) varied = XGetPixel(img, x, y) != first;
    XDestroyImage(img);
    return varied;
}

struct Reading {
    double start_ms = -1, rss_mib = -1, idle_cpu_s = -1;
};

// Start, time to the first drawn (or, for the empty window, mapped) frame, then memory and idle CPU.
Reading measure(Display *d, int side, const std::string &peer)
{
    Reading r;
    std::string root = private_root();
    if (root.empty()) return r;
    Clock::time_point t0 = Clock::now();
    pid_t pid = side == 0 ? bench_spawn_in_root({std::string(QG_BINARY_DIR) + "/quilgrove"}, root, false)
              : side == 1 ? spawn_empty_window()
                          : bench_spawn_in_root({peer, "--config", root + "/peer.conf"}, root, false);
    while (pid > 0 && since(t0) < kTimeout) {
        Window w = window_of(d, pid);
        if (w && (side == 1 || drawn(d, w))) {
            r.start_ms = since(t0) * 1000;
            break;
        }
        usleep(5000);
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

void BM_HomeScreenStart(benchmark::State &state)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        state.SkipWithError("no display");
        return;
    }
    std::string peer = peer_client();
    Reading ours, empty, theirs;
    for (auto _ : state) {
        measure(d, 0, peer);   // warm the file caches, unmeasured
        ours = measure(d, 0, peer);
        empty = measure(d, 1, peer);
        if (!peer.empty()) theirs = measure(d, 2, peer);
    }
    XCloseDisplay(d);
    if (ours.start_ms < 0) {
        state.SkipWithError("the client showed no drawn home screen");
        return;
    }
    state.counters["home_start_figure_ms"] = ours.start_ms;
    state.counters["home_rss_figure_MiB"] = ours.rss_mib;
    state.counters["home_idle_cpu_figure_s"] = ours.idle_cpu_s;
    state.counters["empty_window_baseline_ms"] = empty.start_ms;
    state.counters["empty_window_rss_baseline_MiB"] = empty.rss_mib;
    if (empty.start_ms > 0) state.counters["home_start_vs_empty_ratio"] = ours.start_ms / empty.start_ms;
    std::string note = "one run each after a warm-up; idle CPU over 10 s at the first screen";
    if (theirs.start_ms > 0) {
        state.counters["peer_start_baseline_ms"] = theirs.start_ms;
        state.counters["peer_rss_baseline_MiB"] = theirs.rss_mib;
        state.counters["peer_idle_cpu_baseline_s"] = theirs.idle_cpu_s;
        state.counters["home_start_ratio"] = ours.start_ms / theirs.start_ms;
        state.counters["home_rss_ratio"] = theirs.rss_mib > 0 ? ours.rss_mib / theirs.rss_mib : 0;
        state.counters["home_start_goal"] = 0.5;
        state.counters["home_rss_goal"] = 0.5;
    } else {
        note += "; minetest is not installed: no peer figures";
    }
    state.SetLabel(note);
    fprintf(stderr, "[Bench] home start: %s\n", note.c_str());
}
BENCHMARK(BM_HomeScreenStart)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
