// World build benchmark: the whole build of an 8191-brick snapshot (mixed shapes;
// a third of the bricks anchored, and as many loose ones welded to them through
// links) with bodies in a real physics world, one world_stream_step a frame
// within its 6 ms budget; beside a baseline that only decodes the same records,
// timed after each build. Reported: build time, frames, the longest frame, the
// ratio of the build to the decoding (medians of alternated rounds) and, with a
// spawn, the frames of the bodies phase until the spawn's cell has its bodies.
// Goals: the build's time against the decoding ("ratio"), its frames ("frames",
// by the frames' budget of the wall clock, so the load moves them) and its
// longest wall-clock frame. A join of the same snapshot with the spawn message
// arriving during the build, handled as the game handles it, reports its longest
// wall-clock frame, its frames and its build work against the same decoding
// (each join beside one decoding, in turn).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "bench/support/bench_rounds.h"
#include "bench/support/bench_world.h"

#include "world/world_lookups.h"
#include "platform/platform.h"
#include "world/instance.h"
#include "world/streaming.h"
#include "world/world_build.h"
#include "avatar/character.h"
#include "net/game.h"
#include "net/protocol/session.h"
#include "net/world_reset.h"

static constexpr int kBricks = 8191;
// The goals: the build's processor time over the decoding's (about 1000-1080
// without a spawn, 580-630 with one and 530-550 for the join when set), and its
// frames of the 6 ms budget (13-15 without a spawn, 8-11 with one, 8 for the join).
static constexpr double kBuildGoal = 1400, kSpawnBuildGoal = 850, kJoinBuildGoal = 750;
static constexpr double kFramesCap = 17, kSpawnFramesCap = 12, kJoinFramesCap = 9.5;

static void put_u32(std::vector<uint8_t> &o, uint32_t v) { for (int i = 0; i < 4; i++) o.push_back((uint8_t)(v >> 8 * i)); }
static void put_f32(std::vector<uint8_t> &o, float f) { uint32_t u; memcpy(&u, &f, 4); put_u32(o, u); }

// Bricks on a grid; every third one anchored, the brick after it welded to it.
static const std::vector<uint8_t> &snapshot()
{
    static std::vector<uint8_t> s;
    if (!s.empty()) return s;
    put_u32(s, kBricks);
    for (int i = 0; i < kBricks; i++) {
        put_u32(s, (uint32_t)(i + 1));
        uint8_t shape = (uint8_t)(i % 4), material = (uint8_t)(i % 13);
        s.push_back(material ? (uint8_t)(shape | material << 3) : shape);
        s.push_back(i % 3 == 0);
        put_f32(s, (float)(i % 90) * 5.0f); put_f32(s, (float)(i / 8100) * 3 + 1); put_f32(s, (float)((i / 90) % 90) * 5.0f);
        put_f32(s, 4); put_f32(s, 1.2f); put_f32(s, 2);
        put_f32(s, 0.5f); put_f32(s, 0.6f); put_f32(s, 0.7f);
        for (int k = 0; k < 6; k++) s.push_back((uint8_t)(k == 0));
        put_f32(s, 0); put_f32(s, (float)(i % 7) * 15.0f); put_f32(s, 0);
        put_f32(s, 0); put_f32(s, 1);
    }
    return s;
}

static const std::vector<uint8_t> &links()
{
    static std::vector<uint8_t> l;
    if (!l.empty()) return l;
    std::vector<std::pair<uint16_t, uint16_t>> pairs;
    for (int i = 0; i + 1 < kBricks; i += 3) pairs.push_back({(uint16_t)(i + 1), (uint16_t)(i + 2)});
    put_u32(l, (uint32_t)pairs.size());
    for (auto &p : pairs) {
        l.push_back((uint8_t)p.first); l.push_back((uint8_t)(p.first >> 8));
        l.push_back((uint8_t)p.second); l.push_back((uint8_t)(p.second >> 8));
    }
    return l;
}

// One decoding of every record: the mean of ten, so that the one after a build
// (on caches the build left cold) does not make the measure.
static double decode_only_seconds()
{
    const std::vector<uint8_t> &s = snapshot();
    const int passes = 10;
    auto t0 = std::chrono::steady_clock::now();
    double sink = 0;
    for (int p = 0; p < passes; p++)
        for (size_t off = 4; off + WORLD_RECORD_SIZE <= s.size(); off += WORLD_RECORD_SIZE) {
            WorldBrickRecord r;
            world_record_decode(s.data() + off, s.size() - off, &r);
            sink += r.size[0] + r.opacity;
        }
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / passes;
}

static void BM_DecodeOnly(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(decode_only_seconds());
    state.counters["records"] = kBricks;
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMicrosecond);

// The spawn: the middle of the grid, at (200, 5, 200).
static constexpr double kSpawn[3] = {200, 5, 200};

// Whether every physical brick centred in the spawn's cell has its body.
static bool spawn_cell_ready()
{
    WorldContext *w = world_ctx();
    int64_t cx = world_cell_of(kSpawn[0]), cz = world_cell_of(kSpawn[2]);
    for (int32_t i = 0; i < w->store->brick_count; i++) {
        const Brick &b = w->store->bricks[i];
        const SceneEntity *e = entity_get(w->pool, b.entity);
        if (!b.physical || !e || world_cell_of(e->position[0]) != cx || world_cell_of(e->position[2]) != cz) continue;
        if (!e->body) return false;
    }
    return true;
}

// Processor time of this thread: a frame preempted by another process on this
// shared machine is not charged the wait.
static double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

// The wall clock, which a frame's cap holds on: a frame that blocks (on a lock,
// a file, the worker) takes that long for the player, whatever its processor time.
static double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct BuildRun {
    double seconds, longest;
    int frames, cell_frames;
    double longest_wall;
};

// One whole build into a fresh physics world, a world_stream_step a frame.
static BuildRun one_build(EntityPool *pool, InstanceStore *store, WorldStreamState *stream, bool spawn)
{
    BuildRun run = {0, 0, 0, -1, 0};
    memset(pool, 0, sizeof *pool);
    instance_store_clear(store);
    memset(stream, 0, sizeof *stream);
    net_lookups_clear();
    PhysicsWorld *physics = physics_world_create({0, -39.24, 0});
    world_bind(pool, physics, store, stream);
    bench_world_online();
    world_set_clock(nullptr);
    entity_alloc(pool);  // the local character
    const std::vector<uint8_t> &s = snapshot();
    world_snapshot_start(s.data(), s.size());
    world_stream_keep_links(links().data(), links().size());
    stream->spawn_received = (uint8_t)spawn;
    if (spawn) {
        stream->spawn_pending = 1;
        for (int k = 0; k < 3; k++) stream->spawn[k] = kSpawn[k];
    }
    int bodies_start = -1;
    while (!stream->built && run.frames < 100000) {
        double w0 = wall_seconds(), f0 = thread_seconds();
        world_stream_step();
        double frame = thread_seconds() - f0;
        run.longest_wall = std::max(run.longest_wall, wall_seconds() - w0);
        run.seconds += frame;
        if (frame > run.longest) run.longest = frame;
        run.frames++;
        if (spawn && run.cell_frames < 0) {   // outside the frames' time
            if (bodies_start < 0 && (stream->bodies_phase || !stream->building)) bodies_start = run.frames - 1;
            if (bodies_start >= 0 && spawn_cell_ready()) run.cell_frames = run.frames - bodies_start;
        }
    }
    world_free_stream_buffers();
    world_bind(nullptr, nullptr, nullptr, nullptr);
    physics_world_destroy(physics);
    return run;
}

// Argument: 1 when the spawn arrived before the build (the body phase then makes
// the bodies within each frame's budget, nearest the spawn first), 0 when it did
// not (every body made after that pass, then the broad phase refined, both within
// the frames' budget). Builds and the decoding baseline run in alternated rounds
// (medians reported); frames are timed in this thread's processor time, and the
// longest frame by the wall clock too.
static void BM_FullBuild(benchmark::State &state)
{
    EntityPool *pool = (EntityPool *)calloc(1, sizeof(EntityPool));
    InstanceStore *store = (InstanceStore *)calloc(1, sizeof(InstanceStore));
    WorldStreamState stream;
    const bool spawn = state.range(0) != 0;
    double frames = 0, longest = 0, longest_wall = 0;
    int worst_cell_frames = -1, builds = 0;
    BenchRounds rounds = {};
    for (auto _ : state) {
        rounds = bench_rounds_run(
            5,
            [&] {
                BuildRun run = one_build(pool, store, &stream, spawn);
                frames += run.frames;
                builds++;
                if (run.longest > longest) longest = run.longest;
                longest_wall = std::max(longest_wall, run.longest_wall);
                bench_note_load(state);
                if (run.cell_frames > worst_cell_frames) worst_cell_frames = run.cell_frames;
                return run.seconds;
            },
            [] { return decode_only_seconds(); });
    }
    free(store);
    free(pool);
    state.counters["bricks"] = kBricks;
    state.counters["frames_6ms"] = builds ? frames / builds : 0;
    state.counters["frames_figure_frames"] = builds ? frames / builds : 0;
    state.counters["frames_goal_figure"] = spawn ? kSpawnFramesCap : kFramesCap;
    state.counters["longest_frame_ms"] = longest * 1000.0;   // in processor time, a record
    bench_rounds_report(state, &rounds, "", "ms", 1000.0);
    state.counters["goal"] = spawn ? kSpawnBuildGoal : kBuildGoal;
    // no frame over 8 ms by the wall clock, with a spawn or without (the load beside it)
    state.counters["longest_figure_ms"] = longest_wall * 1000.0;
    state.counters["longest_goal_figure"] = 8;
    if (spawn) {
        state.counters["cell_figure_frames"] = worst_cell_frames; // the spawn cell's bodies within 10 frames
        state.counters["cell_goal_figure"] = 10;
    }
}
BENCHMARK(BM_FullBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The join as the game makes it, in its own game record: the same snapshot and
// links, and the spawn message (0x22, at kSpawn) arriving the frame after the last
// record is built, handled by the game's own handler; each frame is the message
// (that once), one world_stream_step and the spawn wait, timed by the wall clock,
// until the build has applied the spawn and the wait has let the character go.
struct SpawnRun {
    double longest, work;   // the longest frame by the wall clock; every frame's processor time
    int frames, bodies;
};

static SpawnRun one_join()
{
    SpawnRun run = {0, 0, 0, 0};
    std::memset(&g_game, 0, sizeof g_game);
    instance_store_clear(&g_game.store);
    net_lookups_clear();
    g_game.physics = physics_world_create({0, -39.24, 0});
    world_bind(&g_game.pool, g_game.physics, &g_game.store, &g_game.stream);
    bench_world_online();
    WorldCallbacks calls = *world_callbacks();
    calls.spawn = world_set_spawn;   // the game's: the join completes when the build ends
    world_set_callbacks(&calls);
    world_set_clock(nullptr);
    g_game.session.online = 1;
    character_init(character_local(), &g_game.pool, g_game.physics);
    NetContext net = game_net_of(&g_game);
    const std::vector<uint8_t> &s = snapshot();
    world_snapshot_start(s.data(), s.size());
    world_stream_keep_links(links().data(), links().size());
    uint8_t spawn[12];
    for (int k = 0; k < 3; k++) {
        float v = (float)kSpawn[k];
        std::memcpy(spawn + 4 * k, &v, 4);
    }
    bool sent = false;
    while ((!g_game.stream.built || spawn_wait()->pending) && run.frames < 100000) {
        auto f0 = std::chrono::steady_clock::now();
        double c0 = thread_seconds();
        bool send = !sent && !g_game.stream.building;
        if (send) net_on_spawn(&net, spawn, sizeof spawn);
        sent = sent || send;
        world_stream_step();
        if (g_game.stream.spawn_received) spawn_wait_physics();
        double frame = std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
        run.work += thread_seconds() - c0;
        if (frame > run.longest) run.longest = frame;
        run.frames++;
    }
    for (int32_t i = 0; i < g_game.store.brick_count; i++)
        if (const SceneEntity *e = entity_get(&g_game.pool, g_game.store.bricks[i].entity)) run.bodies += e->body != 0;
    world_free_stream_buffers();
    world_bind(nullptr, nullptr, nullptr, nullptr);
    physics_world_destroy(g_game.physics);
    g_game.physics = nullptr;
    *character_local() = CharacterController{};
    world_set_callbacks(nullptr);
    return run;
}

// Five joins; the longest frame of each, the median reported (the worst beside it).
static void BM_FullBuildWithTheSpawnMessage(benchmark::State &state)
{
    double longest[5] = {}, worst = 0, frames = 0;
    int joins = 0;
    SpawnRun last = {};
    BenchRounds rounds = {};
    for (auto _ : state)
        rounds = bench_rounds_run(
            5,
            [&] {
                last = one_join();
                longest[joins++ % 5] = last.longest;
                worst = std::max(worst, last.longest);
                frames += last.frames;
                return last.work;
            },
            [] { return decode_only_seconds(); });
    std::sort(longest, longest + 5);
    state.counters["bricks"] = kBricks;
    state.counters["frames"] = last.frames;
    state.counters["bodies"] = last.bodies;
    state.counters["longest_frame_ms"] = longest[2] * 1000.0;
    state.counters["longest_frame_goal_figure"] = 8;
    state.counters["worst_join_longest_ms"] = worst * 1000.0;
    bench_rounds_report(state, &rounds, "", "ms", 1000.0);
    state.counters["goal"] = kJoinBuildGoal;
    state.counters["frames_figure_frames"] = joins ? frames / joins : 0;
    state.counters["frames_goal_figure"] = kJoinFramesCap;
    bench_note_load(state);
    state.SetLabel("8191 bricks joined with the spawn message, longest wall-clock frame (median of 5 joins)");
}
BENCHMARK(BM_FullBuildWithTheSpawnMessage)->Unit(benchmark::kMillisecond)->Iterations(1);
