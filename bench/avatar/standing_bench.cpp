// Standing players over many bodies simulated here: one character_weight_step of
// an online session (level 2) whose 96 remote players each stand on one of 8,000
// loose crates this client simulates, beside the same step with the same 96 on the
// same crates while the crates are the server's: the players' rays into the crate
// field are work the step does either way, and what is measured is the weight put
// on the crates simulated here ("ratio": the first over the second, medians of
// alternated rounds, wall clock). The crates pressed in the last step are reported
// beside it, and none may be pressed while the crates are the server's.
// library_ratio: the same step against a baseline outside the client, the rigid-body
// library's own closest-hit rays for the 96 players into the same floor and crates
// plus the velocity writes on the 96 crates they hit (goal as the character update's,
// 1.3); the crates that baseline wrote are reported beside it.
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "net/game.h"
#include "world/instance.h"

#include "bench/physics/raw_bullet.h"
#include "bench/support/bench_rounds.h"
#include "bench/support/bench_world.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kCrates = 8000;
constexpr int kSide = 90;   // crates a row

struct Standing {
    EntityPool *pool;
    InstanceStore *store;
    WorldStreamState stream;
    PhysicsWorld *world;
    int32_t crates[kCrates];
    int32_t players[REMOTE_PLAYER_MAX];   // their entities
    double on_crates[REMOTE_PLAYER_MAX][3];
    rawbench::RawWorld lib;               // the same floor and crates in the library alone
};

// A box of the library's world: static without mass, else dynamic (a crate's mass as
// the brick's body has it).
btRigidBody *raw_box(rawbench::RawWorld &lib, double x, double y, double z, double sx, double sy, double sz, float mass)
{
    btBoxShape *shape = new btBoxShape(btVector3((btScalar)(sx / 2), (btScalar)(sy / 2), (btScalar)(sz / 2)));
    shape->setMargin(0.01f);
    btVector3 inertia(0, 0, 0);
    if (mass > 0) shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo ci(mass, nullptr, shape, inertia);
    ci.m_startWorldTransform.setIdentity();
    ci.m_startWorldTransform.setOrigin(btVector3((btScalar)x, (btScalar)y, (btScalar)z));
    btRigidBody *rb = new btRigidBody(ci);
    lib.world->add_body(rb);
    return rb;
}

// The world bound as an online session at level 2 with its 96 players (another
// benchmark of this program may have bound its own since).
void bind(Standing *s)
{
    world_bind(s->pool, s->world, s->store, &s->stream);
    world_ctx()->host.protocol_level = 2;
    bench_world_online();
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(true);
    g_game.session.online = 1;
    SessionView *sv = session_view();
    std::memset(sv->players, 0, sizeof sv->players);
    for (int p = 0; p < REMOTE_PLAYER_MAX; p++) {
        sv->players[p].in_use = 1;
        sv->players[p].entity = s->players[p];
    }
    character_local()->dead = 1;   // only the remote players weigh
}

// A floor of 800 x 800; the crates on a grid over its -x half.
Standing *standing()
{
    static Standing *s;
    if (s) {
        bind(s);
        return s;
    }
    s = new Standing{};
    s->pool = (EntityPool *)std::calloc(1, sizeof(EntityPool));
    s->store = (InstanceStore *)std::calloc(1, sizeof(InstanceStore));
    instance_store_clear(s->store);
    s->world = physics_world_create({0, -39.24, 0});
    world_bind(s->pool, s->world, s->store, &s->stream);
    s->lib = rawbench::raw_world_create(false, true);
    bench_world_add_brick(s->pool, 1, 0, -0.5, 0, 800, 1, 800, true);
    raw_box(s->lib, 0, -0.5, 0, 800, 1, 800, 0);
    for (int i = 0; i < kCrates; i++) {
        double x = -395 + (i % kSide) * 4.0, z = -180 + (i / kSide) * 4.0;
        raw_box(s->lib, x, 1.0, z, 2, 2, 2, 8);
        int32_t c = bench_world_add_brick(s->pool, 2 + i, x, 1.0, z, 2, 2, 2, false);
        physics_make_dynamic(s->world, entity_get(s->pool, s->store->bricks[c].entity)->body, 0.0f);
        s->crates[i] = c;
    }
    for (int p = 0; p < REMOTE_PLAYER_MAX; p++) {
        const SceneEntity *crate = entity_get(s->pool, s->store->bricks[s->crates[p * (kCrates / REMOTE_PLAYER_MAX)]].entity);
        s->on_crates[p][0] = crate->position[0], s->on_crates[p][1] = 2.0, s->on_crates[p][2] = crate->position[2];
        s->players[p] = entity_alloc(s->pool);
    }
    physics_optimize_broadphase(s->world);
    for (int pass = 0; pass < 2; pass++) s->lib.broadphase->calculateOverlappingPairs(s->lib.dispatcher);
    s->lib.broadphase->optimize();
    bind(s);
    return s;
}

// The baseline's step: each player's closest-hit ray down from its centre, as far as
// the step's ray goes, and on the crate it hits the push of a standing player's weight
// (its velocities read and written, the body woken); the crates written.
int library_step(Standing *s)
{
    int written = 0;
    for (int p = 0; p < REMOTE_PLAYER_MAX; p++) {
        const double *f = s->on_crates[p];
        btVector3 from((btScalar)f[0], (btScalar)(f[1] + CHARACTER_HALF_HEIGHT), (btScalar)f[2]);
        btVector3 to = from - btVector3(0, 3.475f, 0);
        btCollisionWorld::ClosestRayResultCallback hit(from, to);
        s->lib.world->rayTest(from, to, hit);
        btRigidBody *rb = hit.hasHit() && hit.m_hitNormalWorld.y() > 0.4f ? (btRigidBody *)btRigidBody::upcast(hit.m_collisionObject) : nullptr;
        if (!rb || rb->isStaticObject()) continue;
        const btVector3 c = rb->getCenterOfMassPosition(), at = hit.m_hitPointWorld;
        const double m = 8, ix = std::fmax(0.5, m * 8 / 12.0), lim = 1.0 / 30.0;
        double dwx = std::clamp((at.z() - c.z()) * 313.92 / 60.0 / ix, -lim, lim);
        double dwz = std::clamp((at.x() - c.x()) * -313.92 / 60.0 / ix, -lim, lim);
        btVector3 v = rb->getLinearVelocity(), w = rb->getAngularVelocity();
        rb->setLinearVelocity(v + btVector3(0, (btScalar)(-5.232 / (m + 8.0)), 0));
        rb->setAngularVelocity(btVector3((btScalar)std::clamp(w.x() + dwx, -4.0, 4.0), w.y(), (btScalar)std::clamp(w.z() + dwz, -4.0, 4.0)));
        rb->activate(true);
        written++;
    }
    return written;
}

double library_seconds(Standing *s, int steps, int *written)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; i++) *written = library_step(s);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / steps;
    btCollisionObjectArray &objects = s->lib.world->getCollisionObjectArray();   // the crates at rest again
    for (int i = 0; i < objects.size(); i++)
        if (btRigidBody *rb = btRigidBody::upcast(objects[i])) {
            rb->setLinearVelocity(btVector3(0, 0, 0));
            rb->setAngularVelocity(btVector3(0, 0, 0));
        }
    return t;
}

// The players' feet, and whether the crates are simulated here.
void arrange(Standing *s, const double (*feet)[3], uint8_t here)
{
    for (int i = 0; i < kCrates; i++) brick_set_simulated_here(s->crates[i], here);
    SessionView *sv = session_view();
    for (int p = 0; p < REMOTE_PLAYER_MAX; p++) {
        SceneEntity *e = entity_get(s->pool, sv->players[p].entity);
        for (int k = 0; k < 3; k++) e->position[k] = feet[p][k];
    }
}

double steps_seconds(int steps)
{
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < steps; i++) character_weight_step(0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / steps;
}

int pressed_crates(Standing *s)
{
    int n = 0;
    for (int i = 0; i < kCrates; i++) {
        int32_t body = entity_get(s->pool, s->store->bricks[s->crates[i]].entity)->body;
        if (physics_get_linear_velocity(s->world, body).y < -0.01) n++;
        physics_set_linear_velocity(s->world, body, {0, 0, 0});
    }
    return n;
}

void BM_StandingOnLocalBodies(benchmark::State &state)
{
    Standing *s = standing();
    constexpr int kSteps = 200;
    BenchRounds rounds = {}, library = {};
    int pressed = 0, pressed_there = 0, written = 0;
    auto on_crates_here = [&] {   // the figure: the crates simulated here
        arrange(s, s->on_crates, 1);
        double t = steps_seconds(kSteps);
        pressed = pressed_crates(s);
        return t;
    };
    for (auto _ : state) {
        rounds = bench_rounds_run(
            BENCH_ROUNDS_DEFAULT, on_crates_here,
            [&] {
                arrange(s, s->on_crates, 0);
                double t = steps_seconds(kSteps);
                pressed_there += pressed_crates(s);
                return t;
            });
        library = bench_rounds_run(BENCH_ROUNDS_DEFAULT, on_crates_here, [&] { return library_seconds(s, kSteps, &written); });
    }
    bench_rounds_report(state, &rounds, "", "us", 1e6);
    bench_rounds_report(state, &library, "library", "us", 1e6);
    state.counters["library_goal"] = 1.3;
    state.counters["library_crates_written"] = written;
    state.counters["goal"] = 1.5;
    state.counters["players"] = REMOTE_PLAYER_MAX;
    state.counters["bodies_here"] = kCrates;
    state.counters["crates_pressed"] = pressed;
    state.counters["crates_pressed_when_the_servers"] = pressed_there;
    state.SetLabel("96 players on 96 of 8000 crates simulated here vs on the same crates when they are the server's");
}
BENCHMARK(BM_StandingOnLocalBodies)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
