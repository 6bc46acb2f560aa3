// One character_weight_step of an online session with 96 remote players, each
// standing on a loose crate simulated here on a floor of 2000 static bricks,
// beside a baseline of as many bare downward ray casts from the same centres
// ("ratio": the step over the bare casts, the median of alternated rounds).
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/game.h"
#include "world/instance.h"

#include "bench/support/bench_rounds.h"
#include "bench/support/bench_world.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct Scene {
    EntityPool *pool;
    InstanceStore *store;
    WorldStreamState stream;
    PhysicsWorld *world;
    double centres[REMOTE_PLAYER_MAX][3];
};

Scene *scene()
{
    static Scene *s;
    if (s) return s;
    s = new Scene{};
    s->pool = (EntityPool *)std::calloc(1, sizeof(EntityPool));
    s->store = (InstanceStore *)std::calloc(1, sizeof(InstanceStore));
    instance_store_clear(s->store);
    s->world = physics_world_create({0, -39.24, 0});
    world_bind(s->pool, s->world, s->store, &s->stream);
    WorldHost &h = world_ctx()->host;
    h.protocol_level = 2;
    bench_world_online();
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(true);
    g_game.session.online = 1;
    srand(11);
    int32_t id = 1;
    for (int i = 0; i < 2000; i++)
        bench_world_add_brick(s->pool, id++, rand() % 400 - 200, -0.5, rand() % 400 - 200, 8, 1, 8, true);
    SessionView *sv = session_view();
    for (int p = 0; p < REMOTE_PLAYER_MAX; p++) {
        double x = (p % 12) * 12.0 - 66, z = (p / 12) * 12.0 - 42;
        int32_t crate = bench_world_add_brick(s->pool, id++, x, 1.0, z, 2, 2, 2, false);
        brick_set_simulated_here(crate, 1);
        physics_make_dynamic(s->world, entity_get(s->pool, s->store->bricks[crate].entity)->body, 0.0f);
        int32_t e = entity_alloc(s->pool);
        SceneEntity *se = entity_get(s->pool, e);
        se->position[0] = x, se->position[1] = 2.0, se->position[2] = z;
        RemotePlayer &rp = sv->players[p];
        rp.in_use = 1;
        rp.entity = e;
        s->centres[p][0] = x, s->centres[p][1] = 2.0 + CHARACTER_HALF_HEIGHT, s->centres[p][2] = z;
    }
    physics_optimize_broadphase(s->world);
    character_local()->dead = 1;   // only the remote players weigh
    return s;
}

double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void bare_rays(Scene *s)
{
    for (const double *c : s->centres)
        benchmark::DoNotOptimize(physics_raycast(s->world, 3.475f, {c[0], c[1], c[2]}, {0, -1, 0}));
}

// The step and its baseline, turn about (the first of the two alternating),
// each timed in this thread's processor time, the iterations split into rounds.
void BM_WeightStep(benchmark::State &state)
{
    Scene *s = scene();
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        double step = 0, bare = 0;
        if (n++ % 2 == 0) {
            double t0 = thread_seconds();
            character_weight_step(0);
            double t1 = thread_seconds();
            bare_rays(s);
            step = t1 - t0, bare = thread_seconds() - t1;
        } else {
            double t0 = thread_seconds();
            bare_rays(s);
            double t1 = thread_seconds();
            character_weight_step(0);
            bare = t1 - t0, step = thread_seconds() - t1;
        }
        bench_rounds_pair_add(&pairs, step, bare);
    }
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "us", 1e6);
    state.SetLabel("weight of 96 standing players vs 96 bare downward rays");
}
BENCHMARK(BM_WeightStep)->Unit(benchmark::kMicrosecond);

}  // namespace
