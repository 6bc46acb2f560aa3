// World queries that picking and streaming share: whether a body can be seen
// through, whether a hit on it stops a pick ray, and the ray cast that passes
// through the bodies that must not stop it.
#include "world/instance.h"

#include <algorithm>

uint8_t body_is_see_through(int32_t body)
{
    WorldContext *w = world_ctx();
    if (body == 0 || !w->physics || !w->pool) return 0;
    bool matched = false;
    int32_t used = std::min(w->pool->count, ENTITY_MAX);  // no slot above the allocations ever made
    for (int32_t i = 0; i < used; i++) {
        const SceneEntity *e = &w->pool->slots[i];
        if (!e->in_use || e->body == 0 || !physics_same_assembly(w->physics, e->body, body)) continue;
        if (1.0f - e->opacity < 0.5f) return 0;
        matched = true;
    }
    return matched ? 1 : 0;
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
        const WorldCallbacks *calls = world_callbacks();
        return calls->part_script_clickable && calls->part_script_clickable(b->entity);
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
