// Body streaming and world query benchmarks.
// BM_FocusCellBodies: 8000 bricks over many cells, the focus far from the
// origin: time until every brick of the focus cell has its body, creating
// bodies in the streaming order (nearest rings first, the ordering included)
// beside creating the focus cell's bodies alone, picked out beforehand (the
// least work that reaches the same state). BM_RaySkipsSeeThrough: the ray cast that passes three see-through
// bricks to the wall behind, beside one bare physics ray cast. Each ratio is
// the median of alternated rounds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "world/instance.h"
#include "world/streaming.h"
#include "world/world_build.h"
#include "world/world_lookups.h"

#include "bench/support/bench_rounds.h"

namespace {

struct BenchWorld {
    EntityPool *pool = (EntityPool *)calloc(1, sizeof(EntityPool));
    InstanceStore *store = (InstanceStore *)calloc(1, sizeof(InstanceStore));
    WorldStreamState stream = {};
    PhysicsWorld *physics = physics_world_create({0, -39.24, 0});
    BenchWorld()
    {
        instance_store_clear(store);
        net_lookups_clear();
        world_bind(pool, physics, store, &stream);
        world_set_clock(nullptr);
    }
    ~BenchWorld()
    {
        world_bind(nullptr, nullptr, nullptr, nullptr);
        physics_world_destroy(physics);
        free(store);
        free(pool);
    }
    int32_t brick(int32_t id, double x, double y, double z, float sx, float sy, float sz, float opacity = 1)
    {
        int32_t e = entity_alloc(pool);
        SceneEntity *se = entity_get(pool, e);
        se->position[0] = x, se->position[1] = y, se->position[2] = z;
        se->size[0] = sx, se->size[1] = sy, se->size[2] = sz;
        se->opacity = opacity;
        Brick b = {};
        b.object_id = id, b.entity = e, b.anchored = 1, b.physical = 1, b.textured = 1;
        b.size[0] = sx, b.size[1] = sy, b.size[2] = sz;
        b.parent = CONTAINER_ROOT;
        return brick_append(&b);
    }
};

constexpr int kBricks = 8000;
constexpr double kFocus[2] = {1400, 1400};

// 8000 bricks on a 90-wide grid 20 units apart: about 10 per 64-unit cell.
void fill(BenchWorld &w)
{
    for (int i = 0; i < kBricks; i++) w.brick(i + 1, (i % 90) * 20.0, 2, (i / 90) * 20.0, 4, 1.2f, 2);
    double *p = world_ctx()->host.character_position;
    p[0] = kFocus[0], p[1] = 5, p[2] = kFocus[1];
}

std::vector<int32_t> focus_cell_bricks(BenchWorld &w)
{
    std::vector<int32_t> out;
    int64_t cx = world_cell_of(kFocus[0]), cz = world_cell_of(kFocus[1]);
    for (int32_t i = 0; i < w.store->brick_count; i++) {
        const SceneEntity *e = entity_get(w.pool, w.store->bricks[i].entity);
        if (world_cell_of(e->position[0]) == cx && world_cell_of(e->position[2]) == cz) out.push_back(i);
    }
    return out;
}

// Seconds until the focus cell's bricks all have bodies, creating them in order.
double seconds_until_cell(BenchWorld &w, const int32_t *order, int32_t n, const std::vector<int32_t> &cell)
{
    std::vector<uint8_t> want(w.store->brick_count, 0);
    for (int32_t i : cell) want[i] = 1;
    size_t left = cell.size();
    auto t0 = std::chrono::steady_clock::now();
    for (int32_t k = 0; k < n && left; k++) {
        brick_body_create(order[k]);
        if (want[order[k]]) left--;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration is one round: a world built for each side in turn (the first
// alternating), only the streamed order's run timed by the loop itself.
void BM_FocusCellBodies(benchmark::State &state)
{
    BenchRoundsPairs pairs = bench_rounds_pairs(1);
    int runs = 0;
    size_t cell_size = 0;
    static int32_t order[BRICK_MAX];
    for (auto _ : state) {
        state.PauseTiming();
        double streamed = 0, direct = 0;
        for (int k = 0; k < 2; k++) {
            BenchWorld w;
            fill(w);
            std::vector<int32_t> cell = focus_cell_bricks(w);
            cell_size = cell.size();
            if ((runs + k) % 2 == 0) {
                state.ResumeTiming();
                auto t0 = std::chrono::steady_clock::now();
                int32_t n = world_stream_order(order, BRICK_MAX);   // the ordering is part of the cost
                double ordering = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                streamed = ordering + seconds_until_cell(w, order, n, cell);
                state.PauseTiming();
            } else {
                direct = seconds_until_cell(w, cell.data(), (int32_t)cell.size(), cell);
            }
        }
        bench_rounds_pair_add(&pairs, streamed, direct);
        state.ResumeTiming();
        runs++;
    }
    state.counters["cell_bricks"] = (double)cell_size;
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1000.0);
}
BENCHMARK(BM_FocusCellBodies)->Unit(benchmark::kMillisecond)->Iterations(BENCH_ROUNDS_DEFAULT);

void BM_RaySkipsSeeThrough(benchmark::State &state)
{
    BenchWorld w;
    for (int k = 0; k < 3; k++) brick_body_create(w.brick(10 + k, 0, 2, 5.0 + 3 * k, 4, 4, 1, 0.2f));
    brick_body_create(w.brick(20, 0, 2, 20, 4, 4, 1));
    for (int i = 0; i < 200; i++) brick_body_create(w.brick(100 + i, (i % 20) * 6.0 - 60, 2, 40 + (i / 20) * 6.0, 4, 4, 4));
    const Vec3 origin = {0, 2, 0}, dir = {0, 0, 1};
    const int inner = 200;
    auto time = [&](auto cast) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < inner; i++) benchmark::DoNotOptimize(cast());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / inner;
    };
    auto skip = [&] { return time([&] { return raycast_skip_noncollide(false, 100, origin, dir).body; }); };
    auto bare = [&] { return time([&] { return physics_raycast(w.physics, 100, origin, dir).body; }); };
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        bench_rounds_pair_run(&pairs, n++, skip, bare);
    }
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "us", 1e6);
}
BENCHMARK(BM_RaySkipsSeeThrough)->Unit(benchmark::kMicrosecond);

}  // namespace
