// One character_update while walking through a dense place: 2000 static bricks
// around a corridor with low bricks to step over. Reported beside a baseline of
// the very ray casts that update made, cast bare right after it against the same
// world ("ratio": how many times that baseline one update costs; goal <= 1.3),
// with the number of ray casts per frame.
#include "avatar/camera.h"
#include "avatar/character.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

struct Place {
    PhysicsWorld *world;
    EntityPool *pool;
    CharacterController ch;
    OrbitCamera cam;
};

int add_box(PhysicsWorld *w, Vec3 c, Vec3 size)
{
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
    add_box(p->world, {0, -0.5, 0}, {512, 1, 512});
    srand(7);
    int placed = 0;
    while (placed < 1980) {
        double x = rand() % 160 - 80, z = rand() % 160 - 80;
        if (std::fabs(x) < 5) continue;  // keep the corridor clear
        double h = 1 + rand() % 3;
        add_box(p->world, {x, (rand() % 4) * 1.0 + h / 2, z}, {4, h, 2});
        placed++;
    }
    for (int i = 0; i < 20; i++) add_box(p->world, {0, 0.5, -60.0 + i * 6}, {8, 1, 2});  // steps in the corridor
    physics_optimize_broadphase(p->world);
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

// Each frame is timed, then its own rays are timed bare, turn about, over the
// walk (the rays can only follow the update that chose them), the frames split
// into rounds.
void BM_CharacterUpdate(benchmark::State &state)
{
    Place *p = place();
    InputState in = walking();
    long rays = 0;
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    for (auto _ : state) {
        double t0 = thread_seconds();
        one_frame(p, in);
        double t1 = thread_seconds();
        same_rays_bare(p);
        double t2 = thread_seconds();
        bench_rounds_pair_add(&pairs, t1 - t0, t2 - t1);
        rays += character_raycasts_last_update();
    }
    double n = state.iterations() ? (double)state.iterations() : 1;
    state.counters["rays_per_frame"] = rays / n;
    // The bench table's row: the update against its own rays cast bare (goal 1.3x).
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "us", 1e6);
    state.counters["goal"] = 1.3;
    state.SetLabel("goal: update <= 1.3x its rays cast bare");
}
BENCHMARK(BM_CharacterUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
