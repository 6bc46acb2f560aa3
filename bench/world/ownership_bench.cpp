// The frame's dynamic-brick sync (world_sync_dynamic_bricks, twice an online frame) over
// loose bricks of which some are simulated here: 250 or 2,000 simulated here among
// 2,000 more that are not. The baseline is the rigid-body library holding the same
// bodies (each local one dynamic, each other one static) and a plain array of which
// bricks run here: one pass over them that checks each body's motion against where
// its brick runs and would change the few that differ (none, as in the sync's steady
// frame). "ratio" is the median of alternated rounds (goal below); "calls_ratio" (no
// goal) the same sync against a pass making each body dynamic or static through the
// physics world's own calls.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <cstdlib>
#include <vector>

#include "bench/support/bench_rounds.h"
#include "bench/support/bench_world.h"

#include "physics/physics.h"
#include "world/instance.h"
#include "world/streaming.h"

namespace {

constexpr double kSyncGoal = 35;   // against the library's pass over the same bodies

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
    void bind() { world_bind(pool, physics, store, &stream); }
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

// The library's side: the same boxes, local ones of mass 1 and the others static.
struct RawSync {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &config};
    btBoxShape box{btVector3(1, 1, 1)};
    std::vector<btRigidBody *> bodies;
    std::vector<uint8_t> here;
    int64_t changed = 0;
    RawSync(int local, int loose)
    {
        for (int i = 0; i < local + loose; i++) {
            btScalar mass = i < local ? 1 : 0;
            btVector3 inertia(0, 0, 0);
            if (mass > 0) box.calculateLocalInertia(mass, inertia);
            btRigidBody::btRigidBodyConstructionInfo ci(mass, nullptr, &box, inertia);
            ci.m_startWorldTransform.setIdentity();
            ci.m_startWorldTransform.setOrigin(btVector3((btScalar)((i % 64) * 4.0), 2, (btScalar)((i / 64) * 4.0)));
            btRigidBody *rb = new btRigidBody(ci);
            world.addRigidBody(rb);
            bodies.push_back(rb);
            here.push_back(i < local);
        }
    }
    ~RawSync()
    {
        for (btRigidBody *rb : bodies) {
            world.removeRigidBody(rb);
            delete rb;
        }
    }
    // A body whose motion differs from where its brick runs changes (out of the
    // world, its mass set, back in); the rest are only checked.
    void pass()
    {
        for (size_t i = 0; i < bodies.size(); i++) {
            btRigidBody *rb = bodies[i];
            if (rb->isStaticObject() == !here[i]) continue;
            world.removeRigidBody(rb);
            btVector3 inertia(0, 0, 0);
            if (here[i]) box.calculateLocalInertia(1, inertia);
            rb->setMassProps(here[i] ? 1 : 0, inertia);
            world.addRigidBody(rb);
            changed++;
        }
    }
};

void BM_SyncDynamicBricks(benchmark::State &state)
{
    SyncWorld w((int)state.range(0), (int)state.range(1));
    RawSync raw((int)state.range(0), (int)state.range(1));
    const int inner = 20;
    auto sync = [&] { return bench_seconds_per_run([] { world_sync_dynamic_bricks(); }, inner); };
    auto calls = [&] { return bench_seconds_per_run([&] { w.set_motions(); }, inner); };
    auto base = [&] { return bench_seconds_per_run([&] { raw.pass(); }, inner); };
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state), calls_pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        w.bind();
        bench_rounds_pair_run(&pairs, n, sync, base);
        bench_rounds_pair_run(&calls_pairs, n++, sync, calls);
    }
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1e3);
    bench_rounds_report(state, bench_rounds_pairs_end(&calls_pairs), "calls", "ms", 1e3);
    state.counters["goal"] = kSyncGoal;
    state.counters["library_changed"] = (double)raw.changed;   // 0: the library's pass changed no body
}
BENCHMARK(BM_SyncDynamicBricks)->Args({250, 2000})->Args({2000, 2000})->Unit(benchmark::kMillisecond);

}  // namespace
