// Picking through the camera: the brick under a screen point (for clicks and
// tools), remote players along a ray, and whether a body can be seen through.
#include "avatar/camera.h"

#include "avatar/character.h"
#include "avatar/session_view.h"
#include "world/instance.h"
#include "world/streaming.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float PICK_RANGE = 64.0f;
constexpr double PICK_REACH_SQ = 32.0 * 32.0;  // from the character's centre

// Ray against an entity's rotated box: the ray is taken into the box's frame.
bool ray_hits_entity_box(float *distance, Vec3 origin, Vec3 dir, const SceneEntity *e, const float half[3])
{
    Mat4 r = mat4_multiply(mat4_multiply(mat4_rotation_z((float)e->rotation[2]), mat4_rotation_y((float)e->rotation[1])),
                           mat4_rotation_x((float)e->rotation[0]));
    Vec3 rel = {origin.x - e->position[0], origin.y - e->position[1], origin.z - e->position[2]};
    // Local = R^T * world: row i of R^T is column i of R.
    auto local = [&](Vec3 v) {
        return Vec3{r.m[0] * v.x + r.m[1] * v.y + r.m[2] * v.z, r.m[4] * v.x + r.m[5] * v.y + r.m[6] * v.z,
                    r.m[8] * v.x + r.m[9] * v.y + r.m[10] * v.z};
    };
    Vec3 lo = local(rel), ld = local(dir);
    const float o[3] = {(float)lo.x, (float)lo.y, (float)lo.z}, d[3] = {(float)ld.x, (float)ld.y, (float)ld.z};
    const float centre[3] = {0, 0, 0};
    return ray_intersect_box(distance, PICK_RANGE, o, d, centre, half);
}

// The pick ray as the box look-ahead below wants it: unit direction, its length.
struct PickRay {
    double o[3], u[3], len;
};

PickRay pick_ray(Vec3 origin, Vec3 dir)
{
    PickRay r = {{origin.x, origin.y, origin.z}, {0, 0, 0}, std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z)};
    if (r.len > 1e-6) r.u[0] = dir.x / r.len, r.u[1] = dir.y / r.len, r.u[2] = dir.z / r.len;
    return r;
}

// False only when the ray cannot meet the entity's box (half extents half, any
// turn) nearer than best along it, judged by a ball around the box (the sum of the
// half extents bounds its corners) with room for the box test's rounding: a cheap
// look, without a root or a division, before that test turns the ray.
bool ray_may_reach_box(const PickRay &ray, const SceneEntity *e, const float half[3], float best)
{
    if (!(ray.len > 1e-6)) return true;
    double w[3] = {e->position[0] - ray.o[0], e->position[1] - ray.o[1], e->position[2] - ray.o[2]};
    double along = w[0] * ray.u[0] + w[1] * ray.u[1] + w[2] * ray.u[2];   // the centre's distance along it
    double ww = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
    double radius = std::fabs(half[0]) + std::fabs(half[1]) + std::fabs(half[2]);
    double reach = radius + 1e-3 + 1e-4 * (std::fabs(w[0]) + std::fabs(w[1]) + std::fabs(w[2]) + radius);
    if (ww - along * along > reach * reach) return false;   // passes beside it
    if (along + reach < 0) return false;                     // behind the start
    return !(along - reach > (double)best * ray.len);        // beyond the best so far
}

// Scripts listen for clicks on the part (through the world's callback).
bool script_clickable(int32_t entity)
{
    const WorldCallbacks *calls = world_callbacks();
    return calls->part_script_clickable && calls->part_script_clickable(entity);
}

}  // namespace


int32_t world_pick_brick(int32_t *entity, bool skip_own_body, float x, float y)
{
    const CharacterController *ch = character_local();
    if (ch->dead) return -1;
    WorldContext *w = world_ctx();
    if (!w->store || !w->pool) return -1;

    Vec3 origin, dir;
    camera_screen_ray(&origin, &dir, x, y);
    Vec3 start = vec3_add(origin, vec3_scale(dir, 0.2));

    bool took_out = skip_own_body && ch->body && w->physics && physics_disable_collision(w->physics, ch->body);
    RaycastHit hit = raycast_skip_noncollide(true, PICK_RANGE, start, dir);
    if (took_out) physics_restore_collision(w->physics, ch->body);

    int32_t chosen = -1;
    if (hit.hit && hit.body != 0) {
        for (int32_t i = 0; i < w->store->brick_count && chosen < 0; i++) {
            const SceneEntity *e = entity_get(w->pool, w->store->bricks[i].entity);
            if (e && e->body == hit.body) chosen = i;
        }
    }
    if (chosen < 0) {
        // Nothing physical answered: test every brick's box, bodiless ones included.
        // The box comes first, so only a brick the ray meets nearer than the best so
        // far asks whether it counts; bodies answer from one table for the whole pick.
        float best = PICK_RANGE;
        bool stops_filled = false;
        const PickRay ray = pick_ray(start, dir);
        const Brick *bricks = w->store->bricks;
        const int32_t count = w->store->brick_count;
        for (int32_t i = 0; i < count; i++) {
            const Brick *b = &bricks[i];
            if (i + 8 < count && (uint32_t)bricks[i + 8].entity < (uint32_t)ENTITY_MAX)
                __builtin_prefetch(w->pool->slots[bricks[i + 8].entity].position);
            if ((uint32_t)b->entity >= (uint32_t)ENTITY_MAX) continue;
            // The slot's pose is looked at before whether it is in use (a free one is
            // skipped all the same), so most bricks cost their position alone.
            const SceneEntity *e = &w->pool->slots[b->entity];
            float half[3];
            for (int k = 0; k < 3; k++) {
                half[k] = b->size[k] * 0.5f;
                if (half[k] < 0.01f) half[k] = (float)e->size[k] * 0.5f;
            }
            float d;
            if (!ray_may_reach_box(ray, e, half, best) || !e->in_use ||
                !ray_hits_entity_box(&d, start, dir, e, half) || d < 0 || d >= best)
                continue;
            bool counts;
            if (e->body) {
                if (!stops_filled) ray_stops_fill(), stops_filled = true;
                counts = ray_stops_blocks(e->body);
            } else {
                counts = e->opacity > 0.5f || b->clickable || script_clickable(b->entity);
            }
            if (counts) {
                best = d;
                chosen = i;
            }
        }
    }
    if (chosen < 0) return -1;
    const SceneEntity *e = entity_get(w->pool, w->store->bricks[chosen].entity);
    double dx = e->position[0] - ch->position[0], dy = e->position[1] - ch->position[1],
           dz = e->position[2] - ch->position[2];
    if (dx * dx + dy * dy + dz * dz > PICK_REACH_SQ) return -1;
    if (entity) *entity = w->store->bricks[chosen].entity;
    return chosen;
}

void ray_pick_players(RaycastHit *hit, Vec3 origin, Vec3 direction)
{
    const SessionView *sv = session_view();
    EntityPool *pool = world_ctx()->pool;
    double search = hit->hit ? hit->distance : 500.0;
    const double o[3] = {origin.x, origin.y, origin.z}, d[3] = {direction.x, direction.y, direction.z};
    static const double half[3] = {1.25, 2.625, 0.75};
    for (int i = 0; i < REMOTE_PLAYER_MAX; i++) {
        const RemotePlayer *p = &sv->players[i];
        if (!p->in_use || p->dead) continue;
        double feet[3];
        const SceneEntity *e = pool ? entity_get(pool, p->entity) : nullptr;
        if (p->has_net_state) {
            for (int k = 0; k < 3; k++) feet[k] = p->net_target[k];
        } else if (e) {
            for (int k = 0; k < 3; k++) feet[k] = e->position[k];
        } else {
            continue;
        }
        const double centre[3] = {feet[0], feet[1] + 2.625, feet[2]};
        double t_min = 0, t_max = search;
        bool miss = false;
        for (int k = 0; k < 3 && !miss; k++) {
            double lo = centre[k] - half[k], hi = centre[k] + half[k];
            if (std::fabs(d[k]) < 1e-8) {
                miss = o[k] < lo || o[k] > hi;
                continue;
            }
            double t1 = (lo - o[k]) / d[k], t2 = (hi - o[k]) / d[k];
            if (t1 > t2) std::swap(t1, t2);
            t_min = std::max(t_min, t1);
            t_max = std::min(t_max, t2);
            miss = t_min > t_max;
        }
        if (miss) continue;
        double t = std::max(0.0, t_min);
        if (t >= search) continue;
        hit->hit = 1;
        for (int k = 0; k < 3; k++) hit->position[k] = o[k] + t * d[k];
        hit->normal[0] = 0;
        hit->normal[1] = 1;
        hit->normal[2] = 0;
        hit->distance = (float)t;
        hit->body = 0;
        search = t;
    }
}
