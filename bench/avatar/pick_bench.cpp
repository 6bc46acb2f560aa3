// Picking a brick under the pointer in a full place: 8,192 bricks (8,191 with
// static bodies, the body table's limit) on a grid around the character. The
// figure is the pick over the sky, which meets no body and so tests every brick's
// own box. The baseline is that work done outside the client: the rigid-body
// library's closest-hit ray of the same length through the same boxes (a world of
// 8,191 static boxes), then the same ray tested against each of the 8,192 boxes
// kept in a plain array (a slab test). Rows: the ratio (goal below), the sky pick
// alone in microseconds (a cap near what it needs), and "hit_ratio" (no goal) the
// sky pick against the client's own pick that hits the brick under the character
// (a ray cast, then the walk to the brick that carries the body, here one in the
// middle of the table); each the median of alternated rounds.
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/session_view.h"
#include "world/instance.h"
#include "world/streaming.h"
#include "world/world_lookups.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSide = 91;   // 91 x 91 cells, the first 8,192 filled
constexpr double kSpacing = 6;
constexpr double kPickGoal = 2.5, kSkyCapUs = 100;   // against the library's ray and a plain pass; the sky pick alone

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

// The baseline's side: the same boxes in the library's collision world and in a
// plain array (centre and half extents, none turned).
struct RawPick {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &config};
    btBoxShape box{btVector3(2, 0.6f, 1)};
    std::vector<btCollisionObject *> objects;
    std::vector<float> boxes;   // x, y, z, hx, hy, hz a brick
    explicit RawPick(const Place *p)
    {
        for (int32_t i = 0; i < p->store->brick_count; i++) {
            const Brick &b = p->store->bricks[i];
            const SceneEntity &e = p->pool->slots[b.entity];
            for (int k = 0; k < 3; k++) boxes.push_back((float)e.position[k]);
            for (int k = 0; k < 3; k++) boxes.push_back(b.size[k] * 0.5f);
            if (!e.body) continue;
            btCollisionObject *o = new btCollisionObject();
            o->setCollisionShape(&box);
            btTransform t;
            t.setIdentity();
            t.setOrigin(btVector3((btScalar)e.position[0], (btScalar)e.position[1], (btScalar)e.position[2]));
            o->setWorldTransform(t);
            world.addCollisionObject(o);
            objects.push_back(o);
        }
        broadphase.optimize();
    }
    ~RawPick()
    {
        for (btCollisionObject *o : objects) {
            world.removeCollisionObject(o);
            delete o;
        }
    }
    // The nearest box the ray of length range meets (-1 none), after the library's ray.
    int32_t pick(const float o[3], const float d[3], float range, bool *ray_hit)
    {
        btVector3 from(o[0], o[1], o[2]), to(o[0] + d[0] * range, o[1] + d[1] * range, o[2] + d[2] * range);
        btCollisionWorld::ClosestRayResultCallback cb(from, to);
        world.rayTest(from, to, cb);
        *ray_hit = cb.hasHit();
        float inv[3], best = range;
        for (int k = 0; k < 3; k++) inv[k] = 1.0f / d[k];
        int32_t chosen = -1;
        const float *bx = boxes.data();
        for (size_t i = 0, n = boxes.size() / 6; i < n; i++, bx += 6) {
            float t0 = 0, t1 = best;
            for (int k = 0; k < 3; k++) {
                float a = (bx[k] - bx[3 + k] - o[k]) * inv[k], b = (bx[k] + bx[3 + k] - o[k]) * inv[k];
                t0 = std::max(t0, std::min(a, b)), t1 = std::min(t1, std::max(a, b));
            }
            if (t0 <= t1) best = t0, chosen = (int32_t)i;
        }
        return chosen;
    }
};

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
    static RawPick *raw = new RawPick(p);
    const int picks = 200;
    int32_t sky = -2, hit = -2, raw_sky = -2;
    bool raw_ray_hit = true;
    // the pick's own ray over the sky, from the camera (0.2 along it, as the pick starts)
    look(true);
    Vec3 origin, dir;
    camera_screen_ray(&origin, &dir, 0, 0);
    const float o[3] = {(float)(origin.x + 0.2 * dir.x), (float)(origin.y + 0.2 * dir.y), (float)(origin.z + 0.2 * dir.z)};
    const float d[3] = {(float)dir.x, (float)dir.y, (float)dir.z};
    auto raw_picks = [&] {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < picks; i++) raw_sky = raw->pick(o, d, 64.0f, &raw_ray_hit);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / picks;
    };
    for (auto _ : state) seconds_of_picks(true, 1, &sky);
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [&] { return seconds_of_picks(true, picks, &sky); }, raw_picks);
    BenchRounds h = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [&] { return seconds_of_picks(true, picks, &sky); },
        [&] { return seconds_of_picks(false, picks, &hit); });
    if (sky != -1 || hit != p->centre || raw_sky != -1 || raw_ray_hit) {
        char why[128];
        snprintf(why, sizeof why, "the sky pick gave %d, the brick pick %d, the library's %d (want -1, %d and -1)", sky, hit,
                 raw_sky, p->centre);
        state.SkipWithError(why);
        return;
    }
    bench_rounds_report(state, &r, "", "us", 1e6);
    state.counters["goal"] = kPickGoal;
    bench_rounds_report(state, &h, "hit", "us", 1e6);
    bench_rounds_report_figure(state, &r, "sky", "us", 1e6);
    state.counters["sky_goal_figure"] = kSkyCapUs;
    state.counters["bricks"] = p->store->brick_count;
    state.counters["bodies"] = physics_count_bodies(p->physics);
    state.counters["library_boxes"] = (double)raw->boxes.size() / 6;
    state.counters["library_bodies"] = (double)raw->objects.size();
}
BENCHMARK(BM_PickOverTheSky)->Unit(benchmark::kMicrosecond);

}  // namespace
