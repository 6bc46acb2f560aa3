// Stand-in for brick body streaming until that module lands: every physical
// brick gets its body at once, in table order; the pass-through ray cast of
// picking is here too. Delete with it.
#include "world/streaming_stub.h"

#include "avatar/camera.h"
#include "script/script.h"
#include "world/instance.h"

void world_stream_bodies()
{
    WorldContext *w = world_ctx();
    if (!w->store) return;
    for (int32_t i = 0; i < w->store->brick_count; i++)
        if (w->store->bricks[i].physical) brick_body_create(i);
    physics_optimize_broadphase(w->physics);
}

bool ray_body_blocks(int32_t body)
{
    if (body == 0 || !body_is_see_through(body)) return true;
    WorldContext *w = world_ctx();
    if (!w->store || !w->pool) return true;
    for (int32_t i = 0; i < w->store->brick_count; i++) {
        const Brick *b = &w->store->bricks[i];
        const SceneEntity *e = entity_get(w->pool, b->entity);
        if (!e || e->body != body) continue;
        if (b->clickable) return true;
        return w->scripts && script_part_is_clickable(w->scripts, b->entity);
    }
    return true;
}

RaycastHit raycast_skip_noncollide(bool pick_mode, float max_distance, Vec3 origin, Vec3 direction)
{
    enum { PASSES = 24 };
    PhysicsWorld *world = world_ctx()->physics;
    int32_t skipped[PASSES];
    int count = 0;
    RaycastHit hit = {};
    for (int pass = 0; pass < PASSES; pass++) {
        hit = physics_raycast(world, max_distance, origin, direction);
        if (!hit.hit) break;
        bool stops = pick_mode ? ray_body_blocks(hit.body) : !body_is_see_through(hit.body);
        if (stops || !physics_disable_collision(world, hit.body)) break;
        skipped[count++] = hit.body;
    }
    for (int i = 0; i < count; i++) physics_restore_collision(world, skipped[i]);
    return hit;
}
