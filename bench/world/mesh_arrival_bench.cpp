// Frames while big brick meshes arrive: 32 OBJ meshes of 100,352 triangles each,
// asked for at once and downloaded through the HTTP client from a server on
// 127.0.0.1, at quality 2's triangle budget (6,000); the frames (the main loop's
// pump) run until every one is read and decimated on the worker and uploaded.
// Then the frames after a budget change (to quality 3's 12,000, and back) with the
// 32 loaded, until every mesh has its new level of detail. Each run is beside as
// many frames with nothing arriving. Frames are timed by the wall clock, which
// counts a frame that waits (on a lock, a file, the worker) as the player sees
// it, and in this thread's processor time; reported: the longest frame above
// the median idle one (the median of alternated rounds; a spike among the idle
// frames cannot cancel one of the run), by the wall clock ("arrive", "change":
// to stay within 8 ms, the load beside it) and in processor time ("arrive_cpu",
// "change_cpu": a record); and, as a record, the longest idle frame of each
// ("arrive_idle_longest_ms", "change_idle_longest_ms").
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_gl.h"
#include "bench/support/bench_rounds.h"
#include "bench/support/bench_world.h"
#include "platform/http.h"
#include "world/brick_mesh.h"
#include "world/instance.h"

namespace {

constexpr int kGrid = 224;     // 224 x 224 quads: 100,352 triangles
constexpr int kMeshes = 32;
constexpr int kRounds = 3;
constexpr int kBudgetArrive = 6000, kBudgetChange = 12000;   // quality 2, then 3

const std::string &mesh_obj()
{
    static const std::string text = bench_grid_obj(kGrid);
    return text;
}

// The asset site on 127.0.0.1: the mesh for every address.
struct MeshSite {
    int listener = -1, port = 0;
    std::atomic<bool> stop{false};
    std::thread loop;
    std::string base;
};
MeshSite g_site;

void serve_one(int fd)
{
    char buf[4096];
    std::string req;
    ssize_t n;
    while (req.find("\r\n\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0) req.append(buf, (size_t)n);
    const std::string &body = mesh_obj();
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    (void)!write(fd, head.data(), head.size());
    for (size_t off = 0; off < body.size();) {
        ssize_t w = write(fd, body.data() + off, body.size() - off);
        if (w <= 0) break;
        off += (size_t)w;
    }
    close(fd);
}

bool site_start()
{
    mesh_obj();   // made before the server's threads read it
    g_site.stop = false;
    g_site.listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (g_site.listener < 0 || bind(g_site.listener, (sockaddr *)&a, sizeof a) != 0 || listen(g_site.listener, 64) != 0 ||
        getsockname(g_site.listener, (sockaddr *)&a, &len) != 0)
        return false;
    g_site.port = ntohs(a.sin_port);
    g_site.base = "http://127.0.0.1:" + std::to_string(g_site.port);
    g_site.loop = std::thread([] {
        while (!g_site.stop) {
            int fd = accept(g_site.listener, nullptr, nullptr);
            if (fd < 0) continue;
            if (g_site.stop) {
                close(fd);
                break;
            }
            std::thread(serve_one, fd).detach();
        }
    });
    return true;
}

void site_stop()
{
    g_site.stop = true;
    int poke = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)g_site.port);
    connect(poke, (sockaddr *)&a, sizeof a);
    close(poke);
    if (g_site.loop.joinable()) g_site.loop.join();
    close(g_site.listener);
}

const char *site_base() { return g_site.base.c_str(); }

double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

double wall_seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct FrameTime {
    double cpu, wall;
};

// One frame: its own work, then the main loop's pump (downloads delivered, the
// worker's results finished); its processor and wall-clock time.
template <typename Work> FrameTime frame(Work work)
{
    double w0 = wall_seconds(), t0 = thread_seconds();
    work();
    http_pump_completions();
    FrameTime t = {thread_seconds() - t0, wall_seconds() - w0};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));   // the rest of a frame, off this count
    return t;
}

bool all_settled()
{
    for (int id = 1; id <= kMeshes; id++) {
        const BrickMeshCacheEntry *e = brick_mesh_entry(id);
        if (!e || !e->loaded || e->lod_busy) return false;
    }
    return true;
}

// frames idle frames: the median and the longest of each clock.
struct Idle {
    FrameTime median, longest;
};
Idle idle_frames(int frames)
{
    std::vector<double> cpu, wall;
    for (int f = 0; f < frames; f++) {
        FrameTime t = frame([] {});
        cpu.push_back(t.cpu), wall.push_back(t.wall);
    }
    auto median = [](std::vector<double> &v) {
        std::nth_element(v.begin(), v.begin() + (long)v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    Idle i;
    i.longest = {*std::max_element(cpu.begin(), cpu.end()), *std::max_element(wall.begin(), wall.end())};
    i.median = {median(cpu), median(wall)};
    return i;
}

struct Run {
    FrameTime longest;
    int frames;
};

// frames from first (the frame that starts it) until every mesh is settled.
template <typename First> Run frames_until_settled(First first)
{
    Run run = {{0, 0}, 0};
    bool started = false;
    while ((!started || !all_settled()) && run.frames < 200000) {
        FrameTime t = frame([&] {
            if (!started) first();
        });
        started = true;
        run.longest = {std::max(run.longest.cpu, t.cpu), std::max(run.longest.wall, t.wall)};
        run.frames++;
    }
    return run;
}

Run arrive_all()
{
    brick_mesh_cache_clear();
    render_set_mesh_budget(kBudgetArrive);
    return frames_until_settled([] {
        for (int id = 1; id <= kMeshes; id++) brick_mesh_get(id);
    });
}

Run change_budget(int32_t budget)
{
    return frames_until_settled([budget] {
        render_set_mesh_budget(budget);
        brick_meshes_reupload();
    });
}

void BM_MeshArrival(benchmark::State &state)
{
    if (!bench_gl_window(64, 64)) {
        state.SkipWithError("no GL context");
        return;
    }
    static bool http_ready = http_init();
    if (!http_ready || !site_start()) {
        state.SkipWithError("no HTTP client or local site");
        return;
    }
    WorldCallbacks calls = {};
    calls.fetch = http_get_async;
    calls.asset_base = site_base;
    calls.local_site = site_base;
    world_set_callbacks(&calls);
    BenchRounds arrive = {}, change = {}, arrive_cpu = {}, change_cpu = {}, idle_longest = {};
    int frames_arrive = 0, frames_change = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; round++) {
            // The idle frames before the run on even rounds, after it on odd ones.
            bool idle_first = round % 2 == 0;
            Idle ia = idle_first ? idle_frames(200) : Idle{};
            Run a = arrive_all();
            if (!idle_first) ia = idle_frames(200);
            Idle ic = idle_first ? idle_frames(200) : Idle{};
            Run c = change_budget(idle_first ? kBudgetChange : kBudgetArrive);
            if (!idle_first) ic = idle_frames(200);
            bench_rounds_add(&arrive, a.longest.wall - ia.median.wall, ia.median.wall);
            bench_rounds_add(&change, c.longest.wall - ic.median.wall, ic.median.wall);
            bench_rounds_add(&arrive_cpu, a.longest.cpu - ia.median.cpu, ia.median.cpu);
            bench_rounds_add(&change_cpu, c.longest.cpu - ic.median.cpu, ic.median.cpu);
            bench_rounds_add(&idle_longest, ia.longest.wall, ic.longest.wall);
            bench_note_load(state);
            frames_arrive = a.frames, frames_change = c.frames;
        }
    }
    if (!all_settled()) state.SkipWithError("the meshes did not load");
    const BrickMeshCacheEntry *e = brick_mesh_entry(1);
    state.counters["triangles_drawn"] = e ? (double)e->render.index_count / 3 : 0;
    state.counters["arrive_frames"] = frames_arrive;
    state.counters["change_frames"] = frames_change;
    state.counters["arrive_figure_ms"] = bench_rounds_median_ours(&arrive) * 1000.0;   // above the median idle frame
    state.counters["arrive_baseline_ms"] = bench_rounds_median_base(&arrive) * 1000.0;
    state.counters["arrive_goal_figure"] = 8;
    state.counters["change_figure_ms"] = bench_rounds_median_ours(&change) * 1000.0;
    state.counters["change_baseline_ms"] = bench_rounds_median_base(&change) * 1000.0;
    state.counters["change_goal_figure"] = 8;
    state.counters["arrive_cpu_figure_ms"] = bench_rounds_median_ours(&arrive_cpu) * 1000.0;
    state.counters["arrive_cpu_baseline_ms"] = bench_rounds_median_base(&arrive_cpu) * 1000.0;
    state.counters["change_cpu_figure_ms"] = bench_rounds_median_ours(&change_cpu) * 1000.0;
    state.counters["change_cpu_baseline_ms"] = bench_rounds_median_base(&change_cpu) * 1000.0;
    state.counters["arrive_idle_longest_ms"] = bench_rounds_median_ours(&idle_longest) * 1000.0;
    state.counters["change_idle_longest_ms"] = bench_rounds_median_base(&idle_longest) * 1000.0;
    bench_note_load(state);
    brick_mesh_cache_clear();
    render_set_mesh_budget(0);
    world_set_callbacks(nullptr);
    site_stop();
}
BENCHMARK(BM_MeshArrival)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
