// Brick body streaming around the focus and the world queries that picking and
// streaming share: footprints and cells, the three rings of body creation, the
// per-frame body upkeep, whether a body can be seen through, whether a hit on
// it stops a pick ray, and the ray cast that passes the bodies that must not.
#include "world/streaming.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "world/instance.h"

// The stop answers of the last ray_stops_fill, keyed by assembly (open addressing:
// the pool's bodies fill at most half the slots).
enum { RAY_STOP_SLOTS = 2 * ENTITY_MAX };
struct RayStops {
    uint64_t key[RAY_STOP_SLOTS];            // assembly key + 1, 0 empty
    uint8_t opaque[RAY_STOP_SLOTS];          // an entity of the assembly is more than half opaque
    int32_t first_brick[PHYS_MAX_BODIES];    // index + 1 of the first brick carrying the body, 0 none
    uint8_t filled;                          // 0 without a pool, physics world or store: every body blocks
};

// Upkeep state: reset by world reset and by the spawn; the stop table is filled
// afresh by each pick that needs it.
static struct {
    int32_t cursor;
    int32_t idle;              // calls left to skip after a quiet pass
    int64_t cell_x, cell_z;    // remembered focus cell; INT64_MIN unset
    RayStops stops;
    // The body streaming's share of the frame: calls within one window share its
    // budget, so that the several calls a spawn makes in one frame hold it no longer.
    double window_start, window_spent;
    uint8_t window_complete;   // a pass in this window found every body made
    uint8_t near_pending;      // the last pass stopped before the near rings had their bodies
    // The last pass went over every physical brick of this store as its table then
    // stood: no body is pending until a reset, a build or a brick added or removed.
    uint8_t all_made;
    const InstanceStore *made_store;
    uint32_t made_changes;
    // The upkeep's walk: bricks walked in a row with every body as its flag wants it,
    // since the table and the bodies stood as recorded here; a walk as long as the
    // table settles the upkeep until either changes.
    int32_t quiet;
    const InstanceStore *quiet_store;
    uint32_t quiet_changes, quiet_bodies;
} g_streaming = {0, 0, INT64_MIN, INT64_MIN, {}, -1e300, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, 0};

int64_t world_cell_of(double v)
{
    double c = std::floor((v + 32.0) / WORLD_CELL_SIZE);
    if (c != c) return 0;                                  // NaN names cell 0
    if (c < -4.0e18) return -(int64_t)4e18;                // far values saturate, so differences fit too
    if (c > 4.0e18) return (int64_t)4e18;
    return (int64_t)c;
}

static int64_t cell_gap(int64_t a, int64_t b) { return a > b ? a - b : b - a; }  // both within +-4e18

bool brick_footprint_nearest(int32_t index, int32_t entity, float x, float z, float *nx, float *nz)
{
    const Brick *b = brick_get(index);
    const SceneEntity *e = entity_get(world_ctx()->pool, entity);
    if (!b || !e) return false;
    float hx = std::max(0.01f, b->size[0] * 0.5f), hz = std::max(0.01f, b->size[2] * 0.5f);
    if (std::fabs(e->rotation[0]) > 0.5 || std::fabs(e->rotation[1]) > 0.5 || std::fabs(e->rotation[2]) > 0.5)
        hx = hz = std::max(hx, hz) * 1.42f;
    float cx = (float)e->position[0], cz = (float)e->position[2];
    *nx = std::clamp(x, cx - hx, cx + hx);
    *nz = std::clamp(z, cz - hz, cz + hz);
    return true;
}

bool brick_near_point(int32_t index, int32_t entity, float x, float z, float radius)
{
    float nx, nz;
    if (!brick_footprint_nearest(index, entity, x, z, &nx, &nz)) return false;
    float dx = nx - x, dz = nz - z;
    return radius * radius >= dx * dx + dz * dz;
}

int64_t brick_cell_distance(int32_t index, int32_t entity, float x, float z)
{
    float nx, nz;
    if (!brick_footprint_nearest(index, entity, x, z, &nx, &nz)) return INT64_MAX;
    return std::max(cell_gap(world_cell_of(nx), world_cell_of(x)), cell_gap(world_cell_of(nz), world_cell_of(z)));
}

void world_stream_focus(double out[3])
{
    WorldContext *w = world_ctx();
    const double *p = w->stream && w->stream->spawn_pending ? w->stream->spawn : w->host.character_position;
    out[0] = p[0], out[1] = p[1], out[2] = p[2];
}

// The physical bricks in the rings' order; *near_count of them are in rings 0 and 1.
static int32_t stream_order(int32_t *out, int32_t max, int32_t *near_count)
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    *near_count = 0;
    if (!s || !w->pool || !out) return 0;
    double f[3];
    world_stream_focus(f);
    const float fx = (float)f[0], fz = (float)f[2];
    // ring: 0 baseplates within 192, 1 the rest within 96 or one cell, 2 the others
    static uint8_t ring[BRICK_MAX];
    int32_t n = std::min(s->brick_count, (int32_t)BRICK_MAX);
    bricks_visited_add(n);
    for (int32_t i = 0; i < n; i++) {
        const Brick &b = s->bricks[i];
        ring[i] = 3;   // no body wanted
        if (!b.physical || !entity_get(w->pool, b.entity)) continue;
        bool base = brick_is_baseplate_like(i);
        if (base && brick_near_point(i, b.entity, fx, fz, STREAM_BASEPLATE_RADIUS)) ring[i] = 0;
        else if (!base && (brick_near_point(i, b.entity, fx, fz, STREAM_NEAR_RADIUS) ||
                           brick_cell_distance(i, b.entity, fx, fz) <= 1))
            ring[i] = 1;
        else ring[i] = 2;
    }
    int32_t count = 0;
    for (uint8_t r = 0; r < 3; r++) {
        for (int32_t i = 0; i < n && count < max; i++)
            if (ring[i] == r) out[count++] = i;
        if (r == 1) *near_count = count;
    }
    return count;
}

int32_t world_stream_order(int32_t *out, int32_t max)
{
    int32_t near_count;
    return stream_order(out, max, &near_count);
}

static bool build_running(const WorldStreamState *st)
{
    return st && (st->building || st->bodies_phase || st->link_phase_active);
}

bool world_stream_bodies_pending()
{
    const WorldContext *w = world_ctx();
    const InstanceStore *s = w->store;
    bool made = g_streaming.all_made && s == g_streaming.made_store && s && s->brick_changes == g_streaming.made_changes;
    return !made || build_running(w->stream);
}


// The binding's broad phase keeps its tree balanced a little every step; a
// whole-tree rebuild of a large place would stall one frame for 100 ms, so
// streaming leaves the tree to those steps. While the world build runs it makes
// every body itself, nearest the spawn first, within its own budget: nothing is
// done here then. Otherwise the bodies are made nearest first within the
// window's budget, and the next call goes on where this one stopped (bricks
// that have their body are passed over quickly). Once a pass has found every
// body made, the other calls of its window do nothing.
void world_stream_bodies()
{
    WorldContext *w = world_ctx();
    if (build_running(w->stream)) {
        g_streaming.all_made = 0;   // the build's bricks will want theirs
        return;
    }
    if (!world_stream_bodies_pending()) return;
    const double start = world_now();
    if (!(start >= g_streaming.window_start && start - g_streaming.window_start < STREAM_BODIES_WINDOW)) {
        g_streaming.window_start = start;
        g_streaming.window_spent = 0;
        g_streaming.window_complete = 0;
    }
    if (g_streaming.window_complete || g_streaming.window_spent >= STREAM_BODIES_BUDGET) return;   // the next window goes on
    static int32_t order[BRICK_MAX];
    int32_t near_count;
    int32_t n = stream_order(order, BRICK_MAX, &near_count);
    int32_t made = 0, k = 0;
    for (; k < n; k++) {
        Brick &b = w->store->bricks[order[k]];
        const SceneEntity *e = entity_get(w->pool, b.entity);
        if (e && e->body) {
            b.has_body = 1;
            continue;
        }
        if (made > 0 && made % 8 == 0 && g_streaming.window_spent + (world_now() - start) >= STREAM_BODIES_BUDGET) break;
        brick_body_create(order[k]);
        made++;
    }
    g_streaming.window_spent += world_now() - start;
    g_streaming.near_pending = k < near_count;
    g_streaming.window_complete = k == n;
    g_streaming.all_made = k == n;
    g_streaming.made_store = w->store;
    g_streaming.made_changes = w->store->brick_changes;
}

bool world_stream_near_pending() { return g_streaming.near_pending != 0; }

// The focus cell's physical, non-baseplate bricks (by entity centre): true when
// there is one and none of them has a body yet.
static bool cell_bodies_pending(int64_t cx, int64_t cz)
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    if (!s || !w->pool) return false;
    bool any = false;
    bricks_visited_add(s->brick_count);
    for (int32_t i = 0; i < s->brick_count; i++) {
        const Brick &b = s->bricks[i];
        const SceneEntity *e = b.physical ? entity_get(w->pool, b.entity) : nullptr;
        if (!e || world_cell_of(e->position[0]) != cx || world_cell_of(e->position[2]) != cz) continue;
        if (brick_is_baseplate_like(i)) continue;
        if (e->body) return false;
        any = true;
    }
    return any;
}

bool world_cell_bodies_pending()
{
    double f[3];
    world_stream_focus(f);
    return cell_bodies_pending(world_cell_of(f[0]), world_cell_of(f[2]));
}

void world_streaming_reset()
{
    g_streaming.near_pending = g_streaming.window_complete = g_streaming.all_made = 0;
    g_streaming.window_start = -1e300;
    g_streaming.window_spent = 0;
    g_streaming.cursor = g_streaming.idle = 0;
    g_streaming.cell_x = g_streaming.cell_z = INT64_MIN;
    g_streaming.stops.filled = 0;
    g_streaming.quiet = 0;
    g_streaming.quiet_store = nullptr;
}

void world_stream_bodies_changed()
{
    if (InstanceStore *s = world_ctx()->store) s->body_changes++;
}

void world_update_nearby_physics()
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    const WorldStreamState *st = w->stream;
    if (!s || !w->pool || !st || !world_online() || !st->built || !w->host.ownership_allowed) return;
    if (w->host.quality < 3 || s->brick_count <= 0 || st->bodies_phase || st->link_phase_active) return;
    double f[3];
    world_stream_focus(f);
    int64_t cx = world_cell_of(f[0]), cz = world_cell_of(f[2]);
    if (world_stream_bodies_pending() && cell_bodies_pending(cx, cz)) {
        g_streaming.cell_x = cx, g_streaming.cell_z = cz;
        g_streaming.idle = 0;
        world_stream_bodies();
        return;
    }
    if (cx == g_streaming.cell_x && cz == g_streaming.cell_z) {
        if (g_streaming.idle > 0) { g_streaming.idle--; return; }
    } else {
        g_streaming.cell_x = cx, g_streaming.cell_z = cz;
        g_streaming.idle = 0;
    }
    if (g_streaming.quiet_store != s || g_streaming.quiet_changes != s->brick_changes ||
        g_streaming.quiet_bodies != s->body_changes) {
        g_streaming.quiet = 0;
        g_streaming.quiet_store = s;
        g_streaming.quiet_changes = s->brick_changes;
        g_streaming.quiet_bodies = s->body_changes;
    } else if (g_streaming.quiet >= s->brick_count) {
        return;   // every body is as its brick's flag wants it
    }
    if (g_streaming.cursor < 0 || g_streaming.cursor >= s->brick_count) g_streaming.cursor = 0;
    const double start = world_now();
    int changes = 0;
    bool whole_pass = true;
    int32_t walked = 0;
    for (; walked < s->brick_count; walked++) {
        if (walked % 8 == 0 && walked > 0 && world_now() - start >= NEARBY_PHYSICS_BUDGET) { whole_pass = false; break; }
        g_streaming.quiet++;
        int32_t i = g_streaming.cursor;
        g_streaming.cursor = (g_streaming.cursor + 1) % s->brick_count;
        Brick &b = s->bricks[i];
        const SceneEntity *e = entity_get(w->pool, b.entity);
        if (!e) continue;
        if (b.physical && e->body) {
            b.has_body = 1;
        } else if (b.physical) {
            // A body that cannot be made, or one the world keeps, is tried again
            // once the world's bodies change, not at every walk.
            brick_body_create(i);
            changes++;
            if (e->body) g_streaming.quiet = 0;
        } else if (e->body) {
            world_remove_brick_physics(i);
            changes++;
            if (!e->body) g_streaming.quiet = 0;
        }
        if (changes >= NEARBY_PHYSICS_CHANGES) { whole_pass = false; walked++; break; }
    }
    bricks_visited_add(walked);
    if (whole_pass && changes == 0) g_streaming.idle = NEARBY_PHYSICS_IDLE_CALLS;
}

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

bool body_is_translucent(int32_t body)
{
    WorldContext *w = world_ctx();
    if (body == 0 || !w->physics || !w->pool) return false;
    int32_t used = std::min(w->pool->count, ENTITY_MAX);
    for (int32_t i = 0; i < used; i++) {
        const SceneEntity *e = &w->pool->slots[i];
        if (!e->in_use || e->body == 0 || !physics_same_assembly(w->physics, e->body, body)) continue;
        return e->opacity < 0.999f;   // the first of its entities decides
    }
    return false;
}

// A see-through body stops a pick ray when the first brick that carries it is
// clickable, by its flag or by a script listening for clicks.
static bool brick_stops_pick(const Brick *b)
{
    if (b->clickable) return true;
    const WorldCallbacks *calls = world_callbacks();
    return calls->part_script_clickable && calls->part_script_clickable(b->entity);
}

bool ray_body_blocks(int32_t body)
{
    if (body == 0 || !body_is_see_through(body)) return true;
    WorldContext *w = world_ctx();
    if (!w->store || !w->pool) return true;
    for (int32_t i = 0; i < w->store->brick_count; i++) {
        const Brick *b = &w->store->bricks[i];
        const SceneEntity *e = entity_get(w->pool, b->entity);
        if (e && e->body == body) return brick_stops_pick(b);
    }
    return true;
}

// Bodies of one assembly share a key (what physics_same_assembly compares): the
// binding body of a slot in use, else the handle itself, marked apart.
static uint64_t assembly_key(PhysicsWorld *world, int32_t body)
{
    if (uint32_t id = physics_assembly_of(world, body)) return id;
    return (uint64_t)1 << 32 | (uint32_t)body;
}

// The table's slot for a key: the one holding it, or the empty one where it would go.
static int32_t stop_slot(uint64_t key)
{
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    int32_t i = (int32_t)(h >> 50) & (RAY_STOP_SLOTS - 1);
    while (g_streaming.stops.key[i] != 0 && g_streaming.stops.key[i] != key + 1) i = (i + 1) & (RAY_STOP_SLOTS - 1);
    return i;
}

void ray_stops_fill()
{
    WorldContext *w = world_ctx();
    auto *t = &g_streaming.stops;
    memset(t->key, 0, sizeof t->key);
    memset(t->first_brick, 0, sizeof t->first_brick);
    t->filled = w->physics && w->pool && w->store;
    if (!t->filled) return;
    int32_t used = std::min(w->pool->count, ENTITY_MAX);
    for (int32_t i = 0; i < used; i++) {
        const SceneEntity *e = &w->pool->slots[i];
        if (!e->in_use || e->body == 0) continue;
        uint64_t key = assembly_key(w->physics, e->body);
        int32_t k = stop_slot(key);
        if (t->key[k] == 0) t->key[k] = key + 1, t->opaque[k] = 0;
        if (1.0f - e->opacity < 0.5f) t->opaque[k] = 1;
    }
    for (int32_t i = w->store->brick_count - 1; i >= 0; i--) {
        const SceneEntity *e = entity_get(w->pool, w->store->bricks[i].entity);
        if (e && e->body > 0 && e->body < PHYS_MAX_BODIES) t->first_brick[e->body] = i + 1;
    }
}

bool ray_stops_blocks(int32_t body)
{
    const auto *t = &g_streaming.stops;
    WorldContext *w = world_ctx();
    if (body == 0 || !t->filled || !w->store) return true;
    int32_t k = stop_slot(assembly_key(w->physics, body));
    if (t->key[k] == 0 || t->opaque[k]) return true;   // no entity carries it, or one is opaque
    if (body < 0 || body >= PHYS_MAX_BODIES) return ray_body_blocks(body);   // beyond the brick column
    int32_t brick = t->first_brick[body] - 1;
    return brick < 0 || brick >= w->store->brick_count || brick_stops_pick(&w->store->bricks[brick]);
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
