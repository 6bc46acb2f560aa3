// One whole game_frame in the default offline world and in a world filled to
// the entity pool's 8192 slots with static bricks, split into physics,
// character, the script tick, renderer CPU time and the rest (CPU ms per
// frame), and the GPU finishing after it. Beside each frame the bare world pass
// over the same scene runs in turn; both are timed up to glFinish, and "ratio"
// is how many times that pass the whole frame costs (the median of alternated
// rounds; the split into parts is the mean over all frames).
// BM_OnlineFrameBuiltPlace: online game frames over a built place of 8,191
// anchored bricks with every body made: the bricks the frame's passes over the
// brick table look at, a frame (bricks_visited, equal to none: a frame where
// nothing changed passes over no brick).
#include "avatar/session_view.h"
#include "net/game.h"
#include "net/protocol/connection.h"
#include "net/world_reset.h"
#include "physics/physics.h"
#include "world/instance.h"
#include "world/streaming.h"

#include "bench/support/bench_gl.h"
#include "bench/support/bench_rounds.h"
#include "bench/support/bench_world.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

static bool open_game()
{
    static int state = 0;   // 0 not tried, 1 up, -1 failed
    if (state) return state > 0;
    state = -1;
    if (!bench_gl_window(64, 64)) return false;
    // A scratch install root that sees the source assets.
    char dir[] = "/tmp/qg_frame_bench_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return false;
    if (symlink(QG_SOURCE_DIR "/assets", "assets") != 0) return false;
    setenv("QG_PRODUCTION_SITE", "off", 1);
    if (!game_client_init()) return false;
    state = 1;
    return true;
}

// Fills the free entity slots with 4 x 1 x 2 static bricks in rows on the plate.
static void fill_bricks()
{
    static bool done = false;
    if (done) return;
    done = true;
    int n = 0;
    for (int i = entity_alloc(&g_game.pool); i >= 0; i = entity_alloc(&g_game.pool), n++) {
        SceneEntity *e = entity_get(&g_game.pool, i);
        int col = n % 96, row = (n / 96) % 40, layer = n / (96 * 40);
        e->position[0] = -96.0 + col * 2.0;
        e->position[1] = 0.5 + layer * 1.0;
        e->position[2] = -60.0 + row * 3.0;
        e->size[0] = 1.9, e->size[1] = 1.0, e->size[2] = 2.0;   // the shared cube scaled
        e->colour[0] = 0.6, e->colour[1] = 0.5, e->colour[2] = 0.4;
        e->opacity = 1.0f;
        e->is_static = 1;
        e->mesh = &g_game.cube_mesh;
        PhysicsPartDesc d = {};
        d.motion_kind = PHYS_STATIC;
        d.shape_kind = PHYS_BOX;
        for (int a = 0; a < 3; a++) d.position[a] = e->position[a], d.half_extents[a] = e->size[a] * 0.5;
        e->body = physics_body_create(g_game.physics, &d);
    }
}

static double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static double bare_world_pass()
{
    auto t0 = std::chrono::steady_clock::now();
    Renderer *r = &g_game.renderer;
    renderer_begin_frame(r);
    renderer_begin_scene(r);
    render_world_pass(r, &g_game.pool, session_view()->view.m, session_view()->projection.m, nullptr, nullptr);
    glFinish();
    return seconds_since(t0);
}

static double whole_frame()
{
    auto t0 = std::chrono::steady_clock::now();
    game_frame(1.0 / 60.0);
    glFinish();
    return seconds_since(t0);
}

static void run_frames(benchmark::State &state)
{
    for (int i = 0; i < 3; i++) whole_frame(), bare_world_pass();   // shaders compiled, caches warm
    FrameTimings sum = {};
    double frames = 0, frame = 0;
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    for (auto _ : state) {
        bool base_first = (int64_t)frames % 2 == 1;   // the two take turns going first
        double base = 0;
        if (base_first) {
            state.PauseTiming();
            base = bare_world_pass();
            state.ResumeTiming();
        }
        double f = whole_frame();
        const FrameTimings *t = game_frame_timings();
        sum.physics += t->physics, sum.character += t->character, sum.scripts += t->scripts;
        sum.render += t->render, sum.total += t->total;
        if (!base_first) {
            state.PauseTiming();
            base = bare_world_pass();
            state.ResumeTiming();
        }
        bench_rounds_pair_add(&pairs, f, base);
        frame += f;
        frames++;
    }
    double ms = 1000.0 / (frames > 0 ? frames : 1);
    state.counters["physics_ms"] = sum.physics * ms;
    state.counters["character_ms"] = sum.character * ms;
    state.counters["scripts_ms"] = sum.scripts * ms;
    state.counters["render_cpu_ms"] = sum.render * ms;
    state.counters["rest_ms"] = (sum.total - sum.physics - sum.character - sum.scripts - sum.render) * ms;
    state.counters["gpu_finish_ms"] = (frame - sum.total) * ms;
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1000);
}

static void BM_FrameDefaultWorld(benchmark::State &state)
{
    if (!open_game()) {
        state.SkipWithError("no display for a GL context");
        for (auto _ : state) {}
        return;
    }
    run_frames(state);
}
// A fixed count of frames: on a busy machine a frame can take 0.5 s, and a time
// limit would then leave too few pairs for the rounds.
BENCHMARK(BM_FrameDefaultWorld)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4 * BENCH_ROUNDS_DEFAULT);

static void BM_Frame8192Bricks(benchmark::State &state)
{
    if (!open_game()) {
        state.SkipWithError("no display for a GL context");
        for (auto _ : state) {}
        return;
    }
    fill_bricks();
    run_frames(state);
}
BENCHMARK(BM_Frame8192Bricks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4 * BENCH_ROUNDS_DEFAULT);

static const int kPlaceBricks = 8191, kOnlineFrames = 120;

// A game server on 127.0.0.1 that takes the client's connection and reads what
// it sends, saying nothing: the session stays online for as long as it runs.
static struct {
    int listener = -1, peer = -1;
    std::thread reader;
} g_quiet_server;

static bool quiet_server_connect()
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (l < 0 || bind(l, (sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0 || getsockname(l, (sockaddr *)&a, &len) != 0) {
        if (l >= 0) close(l);
        return false;
    }
    g_quiet_server.listener = l;
    if (!net_connect(&g_game.connection, "127.0.0.1", ntohs(a.sin_port))) return false;
    NetConnectStatus st = NET_CONNECT_PENDING;
    for (int i = 0; i < 5000 && st == NET_CONNECT_PENDING; i++) {
        st = net_connect_poll(&g_game.connection);
        if (st == NET_CONNECT_PENDING) usleep(1000);
    }
    if (st != NET_CONNECT_DONE) return false;
    g_quiet_server.peer = accept(l, nullptr, nullptr);
    if (g_quiet_server.peer < 0) return false;
    g_quiet_server.reader = std::thread([] {
        char buf[4096];
        while (read(g_quiet_server.peer, buf, sizeof buf) > 0) {}
    });
    return true;
}

static void quiet_server_stop()
{
    net_close(&g_game.connection);
    if (g_quiet_server.peer >= 0) shutdown(g_quiet_server.peer, SHUT_RDWR);
    if (g_quiet_server.reader.joinable()) g_quiet_server.reader.join();
    if (g_quiet_server.peer >= 0) close(g_quiet_server.peer);
    if (g_quiet_server.listener >= 0) close(g_quiet_server.listener);
    g_quiet_server.peer = g_quiet_server.listener = -1;
}

static void BM_OnlineFrameBuiltPlace(benchmark::State &state)
{
    if (!open_game()) {
        state.SkipWithError("no display for a GL context");
        for (auto _ : state) {}
        return;
    }
    // The place as a snapshot's build leaves it: 8,191 anchored 4 x 1 x 2 bricks in rows
    // about the spawn, each with its body, the build done and the session online.
    world_reset();
    if (!quiet_server_connect()) {
        quiet_server_stop();
        state.SkipWithError("no game server on 127.0.0.1");
        for (auto _ : state) {}
        return;
    }
    g_game.session.online = 1;
    g_game.session.hello_sent = 1;
    g_game.session.protocol_level = 2;   // the level whose frames send owned bodies and interest
    int bricks = 0;
    for (int i = 0; i < kPlaceBricks; i++) {
        double x = (i % 91 - 45) * 5.0, z = (i / 91 - 45) * 3.0;
        if (bench_world_add_brick(&g_game.pool, i + 1, x, 0.5, z, 4, 1, 2, true) >= 0) bricks++;
    }
    g_game.stream.built = 1;
    world_set_spawn(0, 3, 0);
    int made = 0;
    for (int32_t i = 0; i < g_game.store.brick_count; i++) {
        const SceneEntity *e = entity_get(&g_game.pool, g_game.store.bricks[i].entity);
        made += e && e->body;
    }
    for (int i = 0; i < 3; i++) whole_frame();   // shaders compiled, caches warm
    // The frames after the spawn's, the streaming's and the upkeep's first walks.
    for (int i = 0; i < 60; i++) game_frame(1.0 / 60.0);
    int64_t visited = 0, frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < kOnlineFrames; i++) {
            int64_t before = bricks_visited();
            game_frame(1.0 / 60.0);
            visited += bricks_visited() - before;
            frames++;
        }
    }
    bench_note_load(state);
    state.counters["bricks"] = bricks;
    state.counters["bodies"] = made;   // every brick's: all
    state.counters["frames"] = (double)frames;
    state.counters["online"] = world_online() && net_connected(&g_game.connection) && world_is_loaded();   // 1: the frames were online
    state.counters["bricks_visited_figure_bricks"] = frames ? (double)visited / (double)frames : -1;
    state.counters["bricks_visited_baseline_bricks"] = 0;
    state.counters["bricks_visited_goal_equal"] = 1;
    quiet_server_stop();
    g_game.session.online = 0;
    world_reset();
}
BENCHMARK(BM_OnlineFrameBuiltPlace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
