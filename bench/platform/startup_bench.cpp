// Start-up of the client beside a peer desktop game client (Debian's minetest)
// on the same X display, with an empty GLFW window (a program of its own that
// only clears and swaps) as the floor any GL client pays: the time from exec
// to the first mapped top-level window (MapNotify seen on the root window,
// "start", a record: a window mapped early shows nothing), and to the first
// frame that shows each one's first screen ("first_frame": our sign-in form,
// the peer's main menu, the empty window's grey; the floor "floor_figure_ms");
// and the resident memory 10 s after exec at the first screen. Each run gets an
// empty private HOME; ours runs with QG_PRODUCTION_SITE=off, the peer with a
// config whose web addresses all point at a closed port on 127.0.0.1. Without
// the peer installed our figures are reported alone and the rows held to the
// peer's are shown as not measured.
#include <benchmark/benchmark.h>

#include "bench/support/bench_first_frame.h"
#include "bench/support/bench_process.h"
#include "bench/support/bench_rounds.h"

#include <fcntl.h>
#include <poll.h>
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

constexpr int kStartRuns = 10;      // exec to first window, each side, alternating
constexpr int kMemoryRuns = 5;      // resident memory, each side, one of each side at a time
constexpr double kMemoryAfter = 10; // seconds after exec
constexpr double kMapTimeout = 30;  // seconds

using Clock = std::chrono::steady_clock;

struct Side {
    const char *name;
    std::vector<std::string> argv;   // filled per run: the private root goes into it
    bool peer;
    BenchScreen screen;              // what its first screen's frame shows
};

bool write_file(const std::string &path, const char *text, mode_t mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return false;
    size_t len = strlen(text);
    bool ok = write(fd, text, len) == (ssize_t)len;
    return close(fd) == 0 && ok;
}

// A fresh private root: an empty HOME, a PATH folder whose desktop database
// tools do nothing (the client registers its link handler at start), and the
// peer's config with every web address on a closed local port.
bool make_root(std::string *root)
{
    char dir[] = "/tmp/qg_startup_bench_XXXXXX";
    if (!mkdtemp(dir)) return false;
    *root = dir;
    if (mkdir((*root + "/home").c_str(), 0755) != 0 || mkdir((*root + "/bin").c_str(), 0755) != 0) return false;
    for (const char *tool : {"xdg-mime", "update-desktop-database"})
        if (!write_file(*root + "/bin/" + tool, "#!/bin/sh\nexit 0\n", 0755)) return false;
    return bench_write_peer_config(*root);
}

pid_t start(const Side &side, const std::string &root)
{
    std::vector<std::string> args = side.argv;
    if (side.peer) args.insert(args.end(), {"--config", root + "/peer.conf"});
    return bench_spawn_in_root(args, root, true);
}

// False only when the window names another process as its owner: a display
// shared with other programs may map their windows meanwhile.
bool owned_by(Display *d, Window w, pid_t pid)
{
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, rest = 0;
    unsigned char *value = nullptr;
    int rc = XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, AnyPropertyType, &type,
                                &format, &n, &rest, &value);
    bool other = rc == Success && value && format == 32 && n == 1 && *(unsigned long *)value != (unsigned long)pid;
    if (value) XFree(value);
    return !other;
}

struct StartTimes {
    double window = -1, frame = -1;   // seconds from exec; -1 none within the timeout
};

// Seconds from exec to the first MapNotify of a top-level window, and to the
// first frame of that window showing the side's first screen (checked every
// 2 ms once it is mapped).
StartTimes exec_to_first_frame(Display *d, const Side &side)
{
    StartTimes r;
    std::string root;
    if (!make_root(&root)) return r;
    Window rootw = DefaultRootWindow(d), mapped = 0;
    XSelectInput(d, rootw, SubstructureNotifyMask);
    XSync(d, True);   // drop events from before this run
    Clock::time_point t0 = Clock::now();
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    pid_t pid = start(side, root);
    bool ended = pid <= 0;
    while (!ended && r.frame < 0) {
        while (!mapped && XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type != MapNotify || ev.xmap.event != rootw) continue;
            double t = since();
            if (owned_by(d, ev.xmap.window, pid)) r.window = t, mapped = ev.xmap.window;
        }
        if (mapped && bench_window_shows(d, mapped, side.screen)) {
            r.frame = since();
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) ended = true;
        else if (since() > kMapTimeout) break;
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        if (!ended) mapped ? (void)usleep(2000) : (void)poll(&p, 1, 100);
    }
    XSelectInput(d, rootw, NoEventMask);
    if (!ended) bench_stop_process(pid);
    bench_remove_root(root, "/tmp/qg_startup_bench_");
    return r;
}

std::vector<Side> sides()
{
    std::vector<Side> s = {{"quilgrove", {std::string(QG_BINARY_DIR) + "/quilgrove"}, false, BENCH_SCREEN_SIGNIN_FORM}};
    std::string peer = bench_peer_client();
    if (!peer.empty()) s.push_back({"minetest", {peer}, true, BENCH_SCREEN_PEER_MENU});
    return s;
}

// Run k of each side is round k: the ratio is the median of the rounds' ratios;
// goal (when above 0) the most it may be.
void report(benchmark::State &state, const char *bench, const char *key, const char *unit,
            const std::vector<std::vector<double>> &runs, const char *how, double goal)
{
    std::string k = key;
    BenchRounds rounds = {};
    for (size_t i = 0; i < runs[0].size(); i++) bench_rounds_add(&rounds, runs[0][i], runs.size() > 1 ? runs[1][i] : 0);
    std::string note = how;
    if (runs.size() > 1) {
        bench_rounds_report(state, &rounds, key, unit, 1);
        if (goal > 0) state.counters[k + "_goal"] = goal;
    } else {
        bench_rounds_report_figure(state, &rounds, key, unit, 1);
        bench_peer_missing(state, bench, {k});
        note += "; the peer client is missing: our figures alone, the rows not measured";
    }
    state.SetLabel(note);
    fprintf(stderr, "[Bench] %s: %s\n", key, note.c_str());
}

void BM_ExecToFirstWindow(benchmark::State &state)
{
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        state.SkipWithError("no display");
        return;
    }
    std::vector<Side> s = sides();
    const Side empty = {"the empty window", {std::string(QG_BINARY_DIR) + "/qg_empty_window"}, false, BENCH_SCREEN_EMPTY_GREY};
    std::vector<std::vector<double>> window_ms(s.size()), frame_ms(s.size());
    BenchRounds floor = {};
    for (auto _ : state) {
        for (const Side &side : s) exec_to_first_frame(d, side);   // warm the file caches, untimed
        exec_to_first_frame(d, empty);
        for (int run = 0; run < kStartRuns; run++) {
            // the empty window between the clients, whose order turns each round
            for (size_t j = 0; j <= s.size(); j++) {
                bool is_empty = j == (s.size() + 1) / 2;
                size_t i = j > (s.size() + 1) / 2 ? j - 1 : j;
                if (!is_empty && run % 2) i = s.size() - 1 - i;
                const Side &side = is_empty ? empty : s[i];
                StartTimes t = exec_to_first_frame(d, side);
                if (t.window < 0 || t.frame < 0) {
                    XCloseDisplay(d);
                    state.SkipWithError((std::string(side.name) + (t.window < 0 ? " showed no window" : " showed no first screen")).c_str());
                    return;
                }
                if (is_empty) bench_rounds_add(&floor, t.frame * 1000, 0);
                else window_ms[i].push_back(t.window * 1000), frame_ms[i].push_back(t.frame * 1000);
            }
        }
    }
    XCloseDisplay(d);
    const char *how = "median of 10 rounds of one run each, alternating, after one warm-up run each";
    report(state, "BM_ExecToFirstWindow", "start", "ms", window_ms, how, 0);
    report(state, "BM_ExecToFirstWindow", "first_frame", "ms", frame_ms, how, 1.0);   // at most the peer's
    bench_rounds_report_figure(state, &floor, "floor", "ms", 1);
}
BENCHMARK(BM_ExecToFirstWindow)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ResidentAfter10s(benchmark::State &state)
{
    if (!getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return;
    }
    std::vector<Side> s = sides();
    std::vector<std::vector<double>> mib(s.size());
    for (auto _ : state) {
        // Rounds of one run of each side started together, each read 10 s after
        // its own exec: more at once would slow every start-up down enough to
        // catch ours still loading at the reading.
        struct Run { size_t side; pid_t pid; std::string root; Clock::time_point t0; };
        for (int k = 0; k < kMemoryRuns; k++) {
            std::vector<Run> runs;
            for (size_t i = 0; i < s.size(); i++) {
                Run r = {i, -1, "", {}};
                if (!make_root(&r.root)) continue;
                r.t0 = Clock::now();
                r.pid = start(s[i], r.root);
                runs.push_back(r);
            }
            for (Run &r : runs) {
                double left = kMemoryAfter - std::chrono::duration<double>(Clock::now() - r.t0).count();
                if (left > 0) usleep((useconds_t)(left * 1e6));
                long kib = r.pid > 0 ? bench_rss_kib(r.pid) : -1;
                if (kib > 0) mib[r.side].push_back(kib / 1024.0);
            }
            for (Run &r : runs)
                if (r.pid > 0) kill(r.pid, SIGTERM);
            for (Run &r : runs) {
                if (r.pid > 0) bench_stop_process(r.pid);
                bench_remove_root(r.root, "/tmp/qg_startup_bench_");
            }
        }
    }
    for (size_t i = 0; i < s.size(); i++)
        if ((int)mib[i].size() != kMemoryRuns) {
            state.SkipWithError((std::string(s[i].name) + " ended before its memory was read").c_str());
            return;
        }
    report(state, "BM_ResidentAfter10s", "rss", "MiB", mib, "VmRSS 10 s after exec, median of 5 rounds of one run of each side at a time", 1.0);
}
BENCHMARK(BM_ResidentAfter10s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
