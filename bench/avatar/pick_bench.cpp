// Picking a brick under the pointer in a full place: 8,192 bricks (8,191 with
// static bodies, the body table's limit) on a grid around the character. The
// figure is the pick over the sky, which meets no body and so tests every brick's
// own box; the baseline is the pick that hits the brick under the character (a
// ray cast, then the walk to the brick that carries the body, here one in the
// middle of the table). Rows: the ratio (goal <= 2) and the sky pick alone in
// microseconds (goal <= 1 ms), each the median of alternated rounds.
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "world/instance.h"
#include "world/streaming.h"
#include "world/world_lookups.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kSide = 91;   // 91 x 91 cells, the first 8,192 filled
constexpr double kSpacing = 6;

struct Place {
    EntityPool *pool = (EntityPool *)calloc(1, sizeof(EntityPool));
    InstanceStore *store = (InstanceStore *)calloc(1, sizeof(InstanceStore));
    WorldStreamState stream = {};
    PhysicsWorld *physics = physics_world_create({0, -39.24, 0});
    int32_t centre = -1;
};

Place *place()
{
    static Place *p;
    if (p) return p;
    p = new Place;
    instance_store_clear(p->store);
    net_lookups_clear();
    world_bind(p->pool, p->physics, p->store, &p->stream);
    const double half = (kSide - 1) * kSpacing / 2;
    for (int i = 0; i < BRICK_MAX; i++) {
        int32_t e = entity_alloc(p->pool);
        SceneEntity *se = entity_get(p->pool, e);
        if (!se) break;
        se->position[0] = (i % kSide) * kSpacing - half;
        se->position[1] = 0.6;
        se->position[2] = (i / kSide) * kSpacing - half;
        se->size[0] = 4, se->size[1] = 1.2, se->size[2] = 2;
        se->opacity = 1;
        Brick b = {};
        b.object_id = i + 1, b.entity = e, b.anchored = 1, b.physical = 1;
        b.size[0] = 4, b.size[1] = 1.2f, b.size[2] = 2;
        b.parent = CONTAINER_ROOT;
        int32_t index = brick_append(&b);
        brick_body_create(index);
        if (i % kSide == kSide / 2 && i / kSide == kSide / 2) p->centre = index;
    }
    physics_optimize_broadphase(p->physics);
    // The character stands on the centre brick; the camera orbits it.
    CharacterController *ch = character_local();
    ch->dead = 0;
    ch->position[0] = 0, ch->position[1] = 3.8, ch->position[2] = 0;
    SessionView *sv = session_view();
    sv->published = 0;
    sv->fb_width = 1280, sv->fb_height = 720;
    return p;
}

// First person from the character's head: down at the brick under it, or up into
// the sky over the place.
void look(bool at_sky)
{
    OrbitCamera *cam = camera_main();
    camera_defaults(cam);
    cam->target[0] = 0, cam->target[1] = 3.8, cam->target[2] = 0;
    cam->distance = cam->wanted_distance = 0;
    cam->pitch = at_sky ? -30.0f : 60.0f;
    cam->yaw = 90;
}

double seconds_of_picks(bool at_sky, int picks, int32_t *picked)
{
    look(at_sky);
    int32_t entity = -1;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < picks; i++) *picked = world_pick_brick(&entity, false, 0, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / picks;
}

void BM_PickOverTheSky(benchmark::State &state)
{
    Place *p = place();
    const int picks = 200;
    int32_t sky = -2, hit = -2;
    for (auto _ : state) seconds_of_picks(true, 1, &sky);
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [&] { return seconds_of_picks(true, picks, &sky); },
        [&] { return seconds_of_picks(false, picks, &hit); });
    if (sky != -1 || hit != p->centre) {
        char why[96];
        snprintf(why, sizeof why, "the sky pick gave %d, the brick pick %d (want -1 and %d)", sky, hit, p->centre);
        state.SkipWithError(why);
        return;
    }
    bench_rounds_report(state, &r, "", "us", 1e6);
    state.counters["goal"] = 2;
    bench_rounds_report_figure(state, &r, "sky", "us", 1e6);
    state.counters["sky_goal_figure"] = 1000;
    state.counters["bricks"] = p->store->brick_count;
    state.counters["bodies"] = physics_count_bodies(p->physics);
}
BENCHMARK(BM_PickOverTheSky)->Unit(benchmark::kMicrosecond);

}  // namespace
