// Dispatch of a brick-update stream: 8192 messages of type 0x28, one per
// brick of a bound world of 8192 bricks (position and rotation), taken through
// the receive buffer, the message table and the replication handler, in
// messages per second, beside a baseline that only walks the same frames
// ("frame_walk_ratio": how many times slower than that walk, the median of
// alternated rounds).
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/protocol/wire.h"
#include "world/instance.h"
#include "world/world_build.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

static const int kBricks = 8192;

// One frame per brick: [0] 0x28, [1..2] length 31, then int16 count 1 and the
// compact record {uint32 id, uint8 flags = position | rotation, 6 x float32}.
static const std::vector<uint8_t> &update_stream()
{
    static std::vector<uint8_t> s;
    if (!s.empty()) return s;
    for (int i = 0; i < kBricks; i++) {
        uint8_t f[3 + 31];
        f[0] = 0x28;
        net_put_u16(f + 1, 31);
        net_put_u16(f + 3, 1);
        net_put_i32(f + 5, i + 1);
        f[9] = 0x03;
        for (int k = 0; k < 6; k++) net_put_f32(f + 10 + 4 * k, (float)(i % 97) * 0.5f + (float)k);
        s.insert(s.end(), f, f + sizeof f);
    }
    return s;
}

// A world of kBricks anchored bricks with ids 1..kBricks, bound once.
static void bind_world()
{
    static EntityPool *pool = new EntityPool();
    static InstanceStore *store = new InstanceStore();
    static WorldStreamState stream;
    instance_store_clear(store);
    world_bind(pool, nullptr, store, &stream);
    for (int i = 0; i < kBricks; i++) {
        int32_t e = entity_alloc(pool);
        Brick b = {};
        b.object_id = i + 1;
        b.entity = e;
        b.anchored = 1;
        b.physical = 1;
        for (int k = 0; k < 3; k++) b.size[k] = entity_get(pool, e)->size[k] = 2;
        brick_append(&b);
    }
}

static GameState *bench_state()
{
    static GameState *g = nullptr;
    if (!g) {
        bind_world();
        g = new GameState();
        g->connection.socket = -1;
        g->connection.state = NET_STATE_CONNECTED;
        g->session.online = 1;
        world_set_loaded(true);
        const std::vector<uint8_t> &s = update_stream();
        std::memcpy(g->connection.recv, s.data(), s.size());
    }
    g->connection.fill = update_stream().size();
    g->connection.read = 0;
    return g;
}

static int walk_frames()
{
    GameState *g = bench_state();
    int n = 0;
    uint32_t len;
    while (net_pop_message(&g->connection, g_net_message, &len)) n++;
    return n;
}

static int dispatch_all()
{
    GameState *g = bench_state();
    NetContext net = game_net_of(g);
    int n = 0;
    while (net_has_message(&g->connection)) n += net_dispatch_buffered(&net, NET_BUDGET_BACKLOG);
    return n;
}

static void BM_FrameWalkBaseline(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(walk_frames());
    state.counters["msgs_per_s"] = benchmark::Counter((double)kBricks, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FrameWalkBaseline)->Unit(benchmark::kMicrosecond);

static void BM_DispatchBrickUpdates(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(dispatch_all());
    state.counters["msgs_per_s"] = benchmark::Counter((double)kBricks, benchmark::Counter::kIsIterationInvariantRate);
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [] { return bench_seconds_per_run([] { benchmark::DoNotOptimize(dispatch_all()); }, 8); },
        [] { return bench_seconds_per_run([] { benchmark::DoNotOptimize(walk_frames()); }, 8); });
    bench_rounds_report(state, &r, "frame_walk", "us", 1e6);
}
BENCHMARK(BM_DispatchBrickUpdates)->Unit(benchmark::kMicrosecond);
