// World build benchmark: the whole build of an 8191-brick snapshot (mixed shapes;
// a third of the bricks anchored, and as many loose ones welded to them through
// links) with bodies in a real physics world, one world_stream_step a frame
// within its 6 ms budget; beside a baseline that only decodes the same records,
// timed after each build. Reported: build time, frames, the longest frame, the
// ratio of the build to the decoding and, with a spawn, the frames of the bodies
// phase until the spawn's cell has its bodies.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "world/world_lookups.h"
#include "platform/platform.h"
#include "world/instance.h"
#include "world/streaming.h"
#include "world/world_build.h"

static constexpr int kBricks = 8191;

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

static double decode_only_seconds()
{
    const std::vector<uint8_t> &s = snapshot();
    auto t0 = std::chrono::steady_clock::now();
    double sink = 0;
    for (size_t off = 4; off + WORLD_RECORD_SIZE <= s.size(); off += WORLD_RECORD_SIZE) {
        WorldBrickRecord r;
        world_record_decode(s.data() + off, s.size() - off, &r);
        sink += r.size[0] + r.opacity;
    }
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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

// Argument: 1 when the spawn arrived before the build (the body phase then makes
// the bodies within each frame's budget, nearest the spawn first), 0 when it did
// not (every body made at once in the frame that ends the phase).
static void BM_FullBuild(benchmark::State &state)
{
    EntityPool *pool = (EntityPool *)calloc(1, sizeof(EntityPool));
    InstanceStore *store = (InstanceStore *)calloc(1, sizeof(InstanceStore));
    WorldStreamState stream;
    double frames = 0, build = 0, decode = 0, longest = 0;
    int worst_cell_frames = -1;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        memset(pool, 0, sizeof *pool);
        instance_store_clear(store);
        memset(&stream, 0, sizeof stream);
        net_lookups_clear();
        PhysicsWorld *physics = physics_world_create({0, -39.24, 0});
        world_bind(pool, physics, store, &stream);
        world_ctx()->host.online = 1;
        world_set_clock(nullptr);
        entity_alloc(pool);  // the local character
        const std::vector<uint8_t> &s = snapshot();
        world_snapshot_start(s.data(), s.size());
        world_stream_keep_links(links().data(), links().size());
        stream.spawn_received = (uint8_t)state.range(0);
        if (stream.spawn_received) {
            stream.spawn_pending = 1;
            for (int k = 0; k < 3; k++) stream.spawn[k] = kSpawn[k];
        }
        int bodies_start = -1, cell_frames = -1;
        state.ResumeTiming();

        auto t0 = std::chrono::steady_clock::now();
        int n = 0;
        while (!stream.built && n < 100000) {
            auto f0 = std::chrono::steady_clock::now();
            world_stream_step();
            double frame = std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count();
            if (frame > longest) longest = frame;
            n++;
            if (stream.spawn_received && cell_frames < 0) {
                state.PauseTiming();
                if (bodies_start < 0 && (stream.bodies_phase || !stream.building)) bodies_start = n - 1;
                if (bodies_start >= 0 && spawn_cell_ready()) cell_frames = n - bodies_start;
                state.ResumeTiming();
            }
        }
        if (cell_frames > worst_cell_frames) worst_cell_frames = cell_frames;
        build += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        frames += n;
        runs++;

        state.PauseTiming();
        decode += decode_only_seconds();
        world_free_stream_buffers();
        world_bind(nullptr, nullptr, nullptr, nullptr);
        physics_world_destroy(physics);
        state.ResumeTiming();
    }
    free(store);
    free(pool);
    state.counters["bricks"] = kBricks;
    state.counters["frames_6ms"] = frames / runs;
    state.counters["longest_frame_ms"] = longest * 1000.0;
    state.counters["figure_ms"] = build / runs * 1000.0;
    state.counters["baseline_ms"] = decode / runs * 1000.0;
    state.counters["ratio"] = decode > 0 ? build / decode : 0;
    if (state.range(0)) {
        state.counters["longest_figure_ms"] = longest * 1000.0;   // no frame over 8 ms
        state.counters["longest_goal_figure"] = 8;
        state.counters["cell_figure_frames"] = worst_cell_frames; // the spawn cell's bodies within 10 frames
        state.counters["cell_goal_figure"] = 10;
    }
}
BENCHMARK(BM_FullBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
