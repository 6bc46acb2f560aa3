// One character_update while walking through a dense place: 2000 static bricks
// around a corridor with low bricks to step over. Reported beside a baseline of
// the same number of bare ray casts from the character into that place
// ("x_bare_rays": how many times that baseline one update costs), with the
// number of ray casts per frame.
#include "avatar/camera.h"
#include "avatar/character.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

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

// The baseline: n closest-hit rays from the character's box, sideways and down.
void bare_rays(Place *p, int n)
{
    static const Vec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}};
    for (int i = 0; i < n; i++) {
        Vec3 o = {p->ch.position[0], p->ch.position[1] - 2.5 + (i % 10) * 0.5, p->ch.position[2]};
        benchmark::DoNotOptimize(physics_raycast(p->world, 3.0f, o, dirs[i % 6]));
    }
}

template <typename F> double seconds_per_run(F f, int runs)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; i++) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

int rays_per_frame(Place *p)
{
    InputState in = walking();
    long total = 0;
    for (int i = 0; i < 240; i++) {
        one_frame(p, in);
        total += character_raycasts_last_update();
    }
    return (int)(total / 240);
}

void BM_BareRaycasts(benchmark::State &state)
{
    Place *p = place();
    int n = rays_per_frame(p);
    for (auto _ : state) bare_rays(p, n);
    state.counters["rays"] = n;
}
BENCHMARK(BM_BareRaycasts)->Unit(benchmark::kMicrosecond);

void BM_CharacterUpdate(benchmark::State &state)
{
    Place *p = place();
    InputState in = walking();
    long rays = 0;
    for (auto _ : state) {
        one_frame(p, in);
        rays += character_raycasts_last_update();
    }
    int n = rays_per_frame(p);
    double update = seconds_per_run([&] { one_frame(p, in); }, 600);
    double baseline = seconds_per_run([&] { bare_rays(p, n); }, 600);
    state.counters["rays_per_frame"] = state.iterations() ? (double)rays / state.iterations() : 0;
    state.counters["x_bare_rays"] = update / baseline;
}
BENCHMARK(BM_CharacterUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
