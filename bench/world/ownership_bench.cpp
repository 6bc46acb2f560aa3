// The frame's dynamic-brick sync (world_sync_dynamic_bricks, twice an online frame) over
// loose bricks of which some are simulated here: 250 or 2,000 simulated here among
// 2,000 more that are not. The baseline does the physics calls the sync cannot do
// without: a pass over the same bricks making each local body dynamic and each other
// body static (the median of alternated rounds; the sync itself is held to 1 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/support/bench_rounds.h"
#include "bench/support/bench_world.h"

#include "physics/physics.h"
#include "world/instance.h"
#include "world/streaming.h"

namespace {

struct SyncWorld {
    EntityPool *pool = (EntityPool *)calloc(1, sizeof(EntityPool));
    InstanceStore *store = (InstanceStore *)calloc(1, sizeof(InstanceStore));
    WorldStreamState stream = {};
    PhysicsWorld *physics = physics_world_create({0, -39.24, 0});
    // local bricks simulated here, then loose ones that are not, 2 x 2 x 2 on a grid
    SyncWorld(int local, int loose)
    {
        instance_store_clear(store);
        world_bind(pool, physics, store, &stream);
        bench_world_online();
        WorldHost &h = world_ctx()->host;
        h.ownership_allowed = 1, h.quality = 3, h.protocol_level = 2;
        for (int i = 0; i < local + loose; i++) {
            int32_t e = entity_alloc(pool);
            SceneEntity *se = entity_get(pool, e);
            se->position[0] = (i % 64) * 4.0, se->position[1] = 2, se->position[2] = (i / 64) * 4.0;
            se->size[0] = se->size[1] = se->size[2] = 2;
            Brick b = {};
            b.object_id = i + 1, b.entity = e, b.physical = 1;
            b.size[0] = b.size[1] = b.size[2] = 2;
            b.parent = CONTAINER_ROOT;
            int32_t index = brick_append(&b);
            brick_body_create(index);
            if (i < local) brick_make_dynamic(index, 1);
        }
    }
    ~SyncWorld()
    {
        world_bind(nullptr, nullptr, nullptr, nullptr);
        physics_world_destroy(physics);
        free(store);
        free(pool);
    }
    // The baseline: every body set to what the sync leaves it, by the same calls.
    void set_motions()
    {
        for (int32_t i = 0; i < store->brick_count; i++) {
            const Brick &b = store->bricks[i];
            const SceneEntity *e = entity_get(pool, b.entity);
            if (!e || !e->body) continue;
            if (b.simulated_here) physics_make_dynamic(physics, e->body, 0.0f);
            else physics_make_static(physics, e->body);
        }
    }
};

void BM_SyncDynamicBricks(benchmark::State &state)
{
    SyncWorld w((int)state.range(0), (int)state.range(1));
    const int inner = 20;
    auto sync = [&] { return bench_seconds_per_run([] { world_sync_dynamic_bricks(); }, inner); };
    auto base = [&] { return bench_seconds_per_run([&] { w.set_motions(); }, inner); };
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        bench_rounds_pair_run(&pairs, n++, sync, base);
    }
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1e3);
    state.counters["goal_figure"] = 1.0;
}
BENCHMARK(BM_SyncDynamicBricks)->Args({250, 2000})->Args({2000, 2000})->Unit(benchmark::kMillisecond);

}  // namespace
