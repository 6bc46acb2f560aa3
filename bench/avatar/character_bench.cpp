// One character_update while walking through a dense place: 2000 static bricks
// around a corridor with low bricks to step over. Reported beside a baseline of
// the rays a walking step needs, a fixed set cast straight through the
// rigid-body library on the same bricks from where the frame started: 5 down
// for the ground, 5 up for the head, 10 ahead for the climb test, 30 ahead for
// the move (10 heights, 3 across) and 24 around for the wall distance (3
// heights, 8 ways) ("ratio": how many times that baseline one update costs;
// goal <= 1.3), with the rays each side cast a frame. BM_BareRaycasts is a
// record of the update's own rays cast again through the physics world.
#include "avatar/camera.h"
#include "avatar/character.h"

#include "bench/physics/raw_bullet.h"
#include "bench/support/bench_rounds.h"

#include <btBulletDynamicsCommon.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

// The same bricks in the library alone, arranged as the physics world keeps them.
struct RawPlace {
    rawbench::RawWorld lib;
    std::vector<btCollisionShape *> shapes;
    std::vector<btRigidBody *> bodies;
};

struct Place {
    PhysicsWorld *world;
    EntityPool *pool;
    CharacterController ch;
    OrbitCamera cam;
    RawPlace raw;
};

void raw_add_box(RawPlace *r, Vec3 c, Vec3 size)
{
    btBoxShape *shape = new btBoxShape(btVector3((btScalar)(size.x / 2), (btScalar)(size.y / 2), (btScalar)(size.z / 2)));
    shape->setMargin(0.01f);
    btRigidBody::btRigidBodyConstructionInfo ci(0, nullptr, shape);
    ci.m_startWorldTransform.setIdentity();
    ci.m_startWorldTransform.setOrigin(btVector3((btScalar)c.x, (btScalar)c.y, (btScalar)c.z));
    btRigidBody *rb = new btRigidBody(ci);
    r->lib.world->add_body(rb);
    r->shapes.push_back(shape);
    r->bodies.push_back(rb);
}

int add_box(Place *p, Vec3 c, Vec3 size)
{
    raw_add_box(&p->raw, c, size);
    PhysicsWorld *w = p->world;
    PhysicsPartDesc d = {};
    d.motion_kind = PHYS_STATIC;
    d.shape_kind = PHYS_BOX;
    d.position[0] = c.x;
    d.position[1] = c.y;
    d.position[2] = c.z;
    d.half_extents[0] = size.x / 2;
    d.half_extents[1] = size.y / 2;
    d.half_extents[2] = size.z / 2;
    d.mass = 1;
    return physics_body_create(w, &d);
}

void start_walk(Place *p)
{
    p->ch.position[0] = 0;
    p->ch.position[1] = 2.625;
    p->ch.position[2] = -70;
    p->ch.velocity[0] = p->ch.velocity[1] = p->ch.velocity[2] = 0;
    p->ch.grounded = 1;
}

Place *place()
{
    static Place *p;
    if (p) return p;
    p = new Place{};
    p->world = physics_world_create({0, -39.24, 0});
    p->pool = static_cast<EntityPool *>(std::calloc(1, sizeof(EntityPool)));
    character_init(&p->ch, p->pool, p->world);
    camera_defaults(&p->cam);
    p->cam.yaw = 180;  // walk along +z
    p->raw.lib = rawbench::raw_world_create(false, true);
    add_box(p, {0, -0.5, 0}, {512, 1, 512});
    srand(7);
    int placed = 0;
    while (placed < 1980) {
        double x = rand() % 160 - 80, z = rand() % 160 - 80;
        if (std::fabs(x) < 5) continue;  // keep the corridor clear
        double h = 1 + rand() % 3;
        add_box(p, {x, (rand() % 4) * 1.0 + h / 2, z}, {4, h, 2});
        placed++;
    }
    for (int i = 0; i < 20; i++) add_box(p, {0, 0.5, -60.0 + i * 6}, {8, 1, 2});  // steps in the corridor
    physics_optimize_broadphase(p->world);
    // The library's steps put bodies that have not moved into its tree of fixed bodies
    // (two passes of its pair search); the world puts its static bodies there when it
    // optimises, so the library's bricks are arranged the same.
    for (int pass = 0; pass < 2; pass++) p->raw.lib.broadphase->calculateOverlappingPairs(p->raw.lib.dispatcher);
    p->raw.lib.broadphase->optimize();
    start_walk(p);
    return p;
}

InputState walking()
{
    InputState in = {};
    in.w_held = 1;
    return in;
}

void one_frame(Place *p, const InputState &in)
{
    character_update(&p->ch, &in, &p->cam, p->world, p->pool, 1.0f / 60);
    if (p->ch.position[2] > 70) start_walk(p);
}

// The baseline: the last update's own rays cast again, bare, with the character's
// body out of collision as it was during the update.
void same_rays_bare(Place *p)
{
    const CharacterRay *rays;
    int n = character_rays_last_update(&rays);
    bool took_out = physics_disable_collision(p->world, p->ch.body);
    for (int i = 0; i < n; i++)
        benchmark::DoNotOptimize(physics_raycast(p->world, (float)rays[i].length, rays[i].origin, rays[i].direction));
    if (took_out) physics_restore_collision(p->world, p->ch.body);
}

// One closest-hit ray through the library.
bool raw_ray(const RawPlace &r, double x, double y, double z, double dx, double dy, double dz, double length)
{
    btVector3 from((btScalar)x, (btScalar)y, (btScalar)z);
    btVector3 to = from + btVector3((btScalar)dx, (btScalar)dy, (btScalar)dz) * (btScalar)length;
    btCollisionWorld::ClosestRayResultCallback hit(from, to);
    r.lib.world->rayTest(from, to, hit);
    benchmark::DoNotOptimize(hit.m_closestHitFraction);
    benchmark::DoNotOptimize(hit.m_hitNormalWorld);
    return hit.hasHit();
}

// The baseline: the rays a walking step needs, from pos facing theta and moving
// along the unit (ux, uz) by move; returns how many were cast.
int needed_rays(const RawPlace &r, const double pos[3], double theta, double ux, double uz, double move)
{
    const double hh = CHARACTER_HALF_HEIGHT, feet = pos[1] - hh;
    auto turned = [theta](double a, double b, double *x, double *z) {
        *x = a * std::cos(theta) - b * std::sin(theta);
        *z = a * std::sin(theta) + b * std::cos(theta);
    };
    const double corners[5][2] = {{0, 0}, {0.85, 0.425}, {-0.85, 0.425}, {0.85, -0.425}, {-0.85, -0.425}};
    int n = 0;
    double ox, oz;
    for (const auto &c : corners) {   // the ground under the feet, and the head's room
        turned(c[0], c[1], &ox, &oz);
        raw_ray(r, pos[0] + ox, pos[1], pos[2] + oz, 0, -1, 0, hh + 1.65), n++;
        raw_ray(r, pos[0] + ox, pos[1] + hh - 0.08, pos[2] + oz, 0, 1, 0, 1.3), n++;
    }
    for (int i = 0; i < 10; i++) raw_ray(r, pos[0], feet + 0.55 + 0.5 * i, pos[2], ux, 0, uz, 1.2), n++;   // climbable ahead
    double ext = character_box_extent(theta, ux, uz);
    double across = std::fabs(0.5 * std::sin(std::atan2(ux, uz) - theta)) + std::fabs(std::cos(std::atan2(ux, uz) - theta));
    for (int k = 0; k < 10; k++) {   // the move: the body's front, bottom to top
        double y = feet + 0.08 + (pos[1] + hh - feet - 0.08) * k / 9.0;
        for (double off : {0.0, -0.9 * across, 0.9 * across})
            raw_ray(r, pos[0] - uz * off, y, pos[2] + ux * off, ux, 0, uz, move + ext + 0.05), n++;
    }
    const double fx = std::sin(theta), fz = std::cos(theta);
    const double ways[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {fx, fz}, {-fx, -fz}, {-fz, fx}, {fz, -fx}};
    for (double y : {feet + 0.35, pos[1], pos[1] + hh - 0.35})   // the distance to walls around
        for (const auto &w : ways) raw_ray(r, pos[0], y, pos[2], w[0], 0, w[1], character_box_extent(theta, w[0], w[1]) + 0.2), n++;
    return n;
}

// Timed in this thread's processor time, so that waiting for the shared machine is not counted.
double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void BM_BareRaycasts(benchmark::State &state)
{
    Place *p = place();
    InputState in = walking();
    one_frame(p, in);
    for (auto _ : state) same_rays_bare(p);
    state.counters["rays"] = character_raycasts_last_update();
}
BENCHMARK(BM_BareRaycasts)->Unit(benchmark::kMicrosecond);

// Each frame and the rays its step needs from where it started are timed in
// turn, the one first alternating, over the walk; the frames split into rounds.
void BM_CharacterUpdate(benchmark::State &state)
{
    Place *p = place();
    InputState in = walking();
    long rays = 0, base_rays = 0;
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        const double dt = 1.0 / 60;
        double at[3] = {p->ch.position[0], p->ch.position[1], p->ch.position[2]};
        auto update = [&] {
            double t0 = thread_seconds();
            one_frame(p, in);
            return thread_seconds() - t0;
        };
        auto needed = [&] {
            double theta = (p->ch.facing_yaw - 270.0) * QG_DEG2RAD;
            double t0 = thread_seconds();
            base_rays += needed_rays(p->raw, at, theta, 0, 1, p->ch.walk_speed * dt);
            return thread_seconds() - t0;
        };
        bench_rounds_pair_run(&pairs, n++, update, needed);
        rays += character_raycasts_last_update();
    }
    double frames = state.iterations() ? (double)state.iterations() : 1;
    state.counters["rays_per_frame"] = rays / frames;
    state.counters["baseline_rays_per_frame"] = base_rays / frames;
    // The bench table's row: the update against the rays its step needs, cast through the library (goal 1.3x).
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "us", 1e6);
    state.counters["goal"] = 1.3;
    state.SetLabel("goal: update <= 1.3x the rays a step needs, cast through the library");
}
BENCHMARK(BM_CharacterUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
