// Brick replication: the server's snapshot chunks, single bricks added and
// removed, compact, single and full state updates with smoothed moves, the
// physical, ray-hit and material flags, and names and parents, holding what
// arrives before its brick in the world's pending lists.
#include "avatar/avatar.h"
#include "net/protocol/dispatch.h"

#include "net/protocol/session.h"
#include "net/protocol/wire.h"
#include "platform/utf8.h"
#include "world/world_lookups.h"
#include "script/script.h"
#include "world/brick_mesh.h"
#include "world/instance.h"
#include "world/world_build.h"

#include <algorithm>
#include <cmath>
#include <cstring>

enum {
    UPDATE_POSITION = 1 << 0, UPDATE_ROTATION = 1 << 1, UPDATE_COLOUR = 1 << 2, UPDATE_SIZE = 1 << 3,
    UPDATE_KEEP = 1 << 4, UPDATE_FACES = 1 << 5, UPDATE_EXTRA = 1 << 6,
};

struct NetEntityUpdate {
    int32_t id;
    uint8_t flags;
    uint8_t keep_simulation;          // 1 unless the record says otherwise
    float position[3], rotation[3], colour[3], size[3];
    uint8_t faces[6];
    uint8_t extra;
    int32_t extra_value;
};

static SceneEntity *entity_of(const Brick *b)
{
    WorldContext *w = world_ctx();
    return b && w->pool ? entity_get(w->pool, b->entity) : nullptr;
}

static bool finite_small(const float v[3])
{
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(v[k]) || std::fabs(v[k]) >= 1e15f) return false;
    return true;
}

// Starts a smoothed move to the target when it lies within 16 studs, else
// snaps the entity and its body there.
static void brick_set_transform_smoothed(SceneEntity *e, Brick *b, bool smooth, bool zero_velocity,
                                         const double pos[3], const double rot[3])
{
    WorldContext *w = world_ctx();
    BrickSmoothing &m = b->smooth;
    double d2 = 0;
    for (int k = 0; k < 3; k++) d2 += (pos[k] - e->position[k]) * (pos[k] - e->position[k]);
    double now = world_now();
    if (smooth && d2 <= 256.0) {
        float interval = 0.075f;
        if (m.last_update > 0) {
            double since = now - m.last_update;
            interval = (float)(since < 0.016 ? 0.016 : since > 1.0 ? 1.0 : since);
        }
        if (m.interval >= 0.001f) interval = m.interval + (interval - m.interval) * 0.35f;
        m.interval = interval;
        m.duration = 0.9f * interval > 0.016f ? 0.9f * interval : 0.016f;
        m.last_update = now;
        for (int k = 0; k < 3; k++) {
            m.start_pos[k] = e->position[k];
            m.start_rot[k] = e->rotation[k];
            m.target_pos[k] = pos[k];
            m.target_rot[k] = rot[k];
        }
        m.progress = 0;
        m.moving = 1;
        return;
    }
    for (int k = 0; k < 3; k++) {
        e->position[k] = m.target_pos[k] = m.start_pos[k] = pos[k];
        e->rotation[k] = m.target_rot[k] = m.start_rot[k] = rot[k];
    }
    e->has_matrix = 0;
    m.progress = 1;
    m.moving = 1;
    if (e->body && w->physics) {
        physics_set_position(w->physics, e->body, {pos[0], pos[1], pos[2]});
        physics_set_rotation(w->physics, e->body, {rot[0], rot[1], rot[2]});
        if (zero_velocity) {
            physics_set_linear_velocity(w->physics, e->body, {0, 0, 0});
            physics_set_angular_velocity(w->physics, e->body, {0, 0, 0});
        }
    }
}

// A size is held as a snapshot's is: one no body can have (a half extent under
// 0.01, or not a number) is refused, a huge one is held at the body's largest, so
// the brick, its entity and its body agree. A physical brick left without its body
// gets one again.
static void set_size(int32_t index, Brick *b, SceneEntity *e, const float size[3], double threshold)
{
    float held[3];
    double change = 0;
    for (int k = 0; k < 3; k++) {
        if (!(size[k] * 0.5f >= 0.01f) || !std::isfinite(size[k])) return;
        held[k] = (float)(2.0 * physics_clamp_extent(size[k] / 2.0));
        change += std::fabs(held[k] - b->size[k]);
    }
    if (change <= threshold) return;
    for (int k = 0; k < 3; k++) e->size[k] = b->size[k] = held[k];
    if (e->body) brick_physics_rebuild(index);
    else if (b->physical) brick_physics_refresh(index);
}

static void brick_update_apply(const NetEntityUpdate &u)
{
    WorldContext *w = world_ctx();
    int32_t index = brick_index_of(u.id);
    Brick *b = brick_get(index);
    SceneEntity *e = entity_of(b);
    if (!e) return;
    bool keep_zero = (u.flags & UPDATE_KEEP) && u.keep_simulation == 0;
    if (b->simulated_here && !keep_zero) return;
    // The server's values win over a local script's: an update that keeps the
    // simulation where it is clears the marks of the properties it carries, and
    // only marks set again afterwards (or a running tween) hold a property back.
    if ((u.flags & UPDATE_KEEP) && u.keep_simulation == 1) {
        uint32_t carried = ((u.flags & UPDATE_POSITION) ? SCRIPT_PART_MOVED : 0) |
                           ((u.flags & UPDATE_ROTATION) ? SCRIPT_PART_TURNED : 0) |
                           ((u.flags & UPDATE_SIZE) ? SCRIPT_PART_SIZED : 0) | ((u.flags & UPDATE_COLOUR) ? SCRIPT_PART_COLOURED : 0);
        script_clear_part_flags(w->scripts, b->entity, carried);
    }
    uint32_t marks = script_get_part_flags(w->scripts, b->entity);
    if ((u.flags & UPDATE_SIZE) && !(marks & SCRIPT_PART_SIZED)) set_size(index, b, e, u.size, 0.001);
    if (u.flags & UPDATE_FACES)
        for (int k = 0; k < 6; k++) e->surface[k] = u.faces[k];
    if (b->welded_to_anchored) {
        brick_set_anchored(index, 0);
        b->welded_to_anchored = 0;
    }
    // A brick thrown on by its release keeps flying here: the server's poses wait until
    // the brick runs here again and the server hands it over with keep-simulation 0.
    int32_t loose = loose_brick_find(b->entity);
    if (loose >= 0 && w->store->loose[loose].released) {
        if (!b->simulated_here) return;
        w->store->loose[loose].released = 0;
    }
    bool move = (u.flags & UPDATE_POSITION) && !(marks & SCRIPT_PART_MOVED);
    bool turn = (u.flags & UPDATE_ROTATION) && !(marks & SCRIPT_PART_TURNED);
    if ((move && !finite_small(u.position)) || (turn && !finite_small(u.rotation))) move = turn = false;
    if (move || turn) {
        double pos[3], rot[3];
        Vec3 cur = {e->rotation[0], e->rotation[1], e->rotation[2]};
        Vec3 want = turn ? Vec3{u.rotation[0], u.rotation[1], u.rotation[2]} : cur;
        Vec3 r = euler_unwrap_towards(cur, want);
        for (int k = 0; k < 3; k++) pos[k] = move ? u.position[k] : e->position[k];
        rot[0] = r.x, rot[1] = r.y, rot[2] = r.z;
        brick_set_transform_smoothed(e, b, true, false, pos, rot);
    }
    // a colour that is no number is dropped as a position is: the brick keeps its own
    if ((u.flags & UPDATE_COLOUR) && !(marks & SCRIPT_PART_COLOURED) && world_colour_finite(u.colour)) {
        for (int k = 0; k < 3; k++) e->colour[k] = u.colour[k];
        brick_appearance_mark(b->entity);
    }
}

// Compact update record (inside 0x28): u32 id, u8 flags, then by flag bit:
// 0 f32[3] position, 1 f32[3] rotation, 2 f32[3] colour, 3 f32[3] size,
// 4 u8 keep-simulation, 5 u8[6] faces, 6 u8 extra + i32 extra. A record that
// does not fit what is left decodes as nothing and ends the list.
static bool net_decode_entity_update(NetReader *r, NetEntityUpdate *u)
{
    std::memset(u, 0, sizeof *u);
    u->keep_simulation = 1;
    u->id = net_read_i32(r);
    u->flags = net_read_u8(r);
    auto vec = [&](float *v) { for (int k = 0; k < 3; k++) v[k] = net_read_f32(r); };
    if (u->flags & UPDATE_POSITION) vec(u->position);
    if (u->flags & UPDATE_ROTATION) vec(u->rotation);
    if (u->flags & UPDATE_COLOUR) vec(u->colour);
    if (u->flags & UPDATE_SIZE) vec(u->size);
    if (u->flags & UPDATE_KEEP) u->keep_simulation = net_read_u8(r);
    if (u->flags & UPDATE_FACES)
        for (int k = 0; k < 6; k++) u->faces[k] = net_read_u8(r);
    if (u->flags & UPDATE_EXTRA) {
        u->extra = net_read_u8(r);
        u->extra_value = net_read_i32(r);
    }
    return !r->bad;
}

// 0x28: i16 count, then count compact records back to back.
void net_on_brick_updates(NetContext *, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    int count = net_read_i16(&r);
    NetEntityUpdate u;
    for (int i = 0; i < count && net_decode_entity_update(&r, &u); i++) brick_update_apply(u);
}

// 0x03: batch form (length > 107, i16 count > 1, length = 2 + 53 count) of
// {i32 id, f32[3] position, rotation, colour, size, u8 keep}; otherwise the
// single form: i32 id, f32[3] position, rotation; colour at 28 from 40 bytes;
// keep at 40 for 41..52 bytes; size at 40 and keep at 52 from 53 bytes;
// f32 opacity at 53 from 57 bytes.
void net_on_brick_state(NetContext *, const uint8_t *p, uint32_t n)
{
    int16_t count = (int16_t)net_get_u16(p);
    if (n > 107 && count > 1 && n == 2u + 53u * (uint32_t)count) {
        NetReader r = net_reader(p + 2, n - 2);
        for (int i = 0; i < count; i++) {
            NetEntityUpdate u = {};
            u.id = net_read_i32(&r);
            u.flags = UPDATE_POSITION | UPDATE_ROTATION | UPDATE_COLOUR | UPDATE_SIZE | UPDATE_KEEP;
            for (int k = 0; k < 3; k++) u.position[k] = net_read_f32(&r);
            for (int k = 0; k < 3; k++) u.rotation[k] = net_read_f32(&r);
            for (int k = 0; k < 3; k++) u.colour[k] = net_read_f32(&r);
            for (int k = 0; k < 3; k++) u.size[k] = net_read_f32(&r);
            u.keep_simulation = net_read_u8(&r);
            brick_update_apply(u);
        }
        return;
    }
    NetEntityUpdate u = {};
    u.id = net_get_i32(p);
    u.flags = UPDATE_POSITION | UPDATE_ROTATION | UPDATE_KEEP;
    u.keep_simulation = 1;
    for (int k = 0; k < 3; k++) {
        u.position[k] = net_get_f32(p + 4 + 4 * k);
        u.rotation[k] = net_get_f32(p + 16 + 4 * k);
    }
    if (n >= 40) {
        u.flags |= UPDATE_COLOUR;
        for (int k = 0; k < 3; k++) u.colour[k] = net_get_f32(p + 28 + 4 * k);
    }
    if (n >= 41 && n <= 52) u.keep_simulation = p[40];
    if (n >= 53) {
        u.flags |= UPDATE_SIZE;
        for (int k = 0; k < 3; k++) u.size[k] = net_get_f32(p + 40 + 4 * k);
        u.keep_simulation = p[52];
    }
    brick_update_apply(u);
    if (n >= 57) {
        float opacity = net_get_f32(p + 53);
        SceneEntity *e = entity_of(brick_get(brick_index_of(u.id)));
        if (e && opacity >= 0.0f && opacity <= 1.0f) e->opacity = opacity;
    }
}

// 0x01: i32 total, then whole 68-byte records (a trailing part is ignored).
// A negative total is refused; the world build bounds what it keeps.
// A snapshot that starts anew replaces the whole world, not only the stream: the game's
// world is reset first (a test's context without the game leaves it to its fixture).
void net_on_snapshot_chunk(NetContext *net, const uint8_t *p, uint32_t n)
{
    if (net_get_i32(p) < 0) return;
    if (world_snapshot_starts_new(p, n)) {
        if (net->world_reset) net->world_reset();
        world_snapshot_start(p, n);
    } else {
        world_snapshot_append(p, n);
    }
}

// 0x02: one 68-byte record; a longer payload's byte 68 is the material.
void net_on_brick_added(NetContext *, const uint8_t *p, uint32_t n)
{
    WorldBrickRecord rec;
    if (!world_record_decode(p, n, &rec)) return;
    int32_t index = world_brick_from_record(&rec, n > 68 ? p[68] : -1, false);
    Brick *b = brick_get(index);
    if (b && b->physical) brick_physics_refresh(index);
}

// 0x04: i32 object id.
void net_on_brick_removed(NetContext *, const uint8_t *p, uint32_t n)
{
    world_remove_brick(net_get_i32(p));
}

static bool list_has(const int32_t *list, int32_t count, int32_t id)
{
    for (int32_t i = 0; i < count; i++)
        if (list[i] == id) return true;
    return false;
}

// 0x17: i32 object id, u8 physical.
void net_on_brick_physical(NetContext *, const uint8_t *p, uint32_t n)
{
    int32_t id = net_get_i32(p);
    int32_t index = brick_index_of(id);
    Brick *b = brick_get(index);
    InstanceStore *s = world_ctx()->store;
    if (!s) return;
    if (!b) {
        if (p[4]) pending_take_nonphysical(id);
        else if (s->pending_nonphysical_count < PENDING_PHYSICAL_MAX &&
                 !list_has(s->pending_nonphysical, s->pending_nonphysical_count, id))
            s->pending_nonphysical[s->pending_nonphysical_count++] = id;
        return;
    }
    b->physical = p[4] ? 1 : 0;
    if (b->physical) brick_physics_refresh(index);
    else world_remove_brick_physics(index);
}

// 0x19: i32 object id, u8 ray-hit.
void net_on_brick_ray_hit(NetContext *, const uint8_t *p, uint32_t n)
{
    int32_t id = net_get_i32(p);
    Brick *b = brick_get(brick_index_of(id));
    InstanceStore *s = world_ctx()->store;
    if (!s) return;
    if (b) {
        b->clickable = p[4] ? 1 : 0;
        return;
    }
    if (!p[4]) pending_take_clickable(id);
    else if (s->pending_clickable_count < PENDING_CLICKABLE_MAX &&
             !list_has(s->pending_clickable, s->pending_clickable_count, id))
        s->pending_clickable[s->pending_clickable_count++] = id;
}

// 0x1A: i32 count (not 0, not negative), then {i32 object id, u8 material}.
void net_on_brick_materials(NetContext *, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    int32_t announced = net_read_i32(&r);
    uint32_t count = net_read_count(&r, announced, 5, BRICK_MAX);
    for (uint32_t i = 0; i < count; i++) {
        int32_t id = net_read_i32(&r);
        uint8_t m = net_read_u8(&r);
        if (m > 12) m = 0;
        SceneEntity *e = entity_of(brick_get(brick_index_of(id)));
        if (e) {
            e->material = m;
        } else if (m) {
            net_take_pending_flag(id);   // a later value replaces the held one
            pending_material_store(id, m);
        }
    }
}

// 0x29: u8 kind, i32 count, then entries {i32 group index (kind 0) or object
// id (kind 1), i32 parent container, u8 n, n name bytes} while they fit.
static void net_group_set(int32_t index, ContainerId parent, const char *name, int len)
{
    InstanceStore *s = world_ctx()->store;
    if (!s || index < 0 || index >= GROUP_MAX) return;
    InstanceGroup &g = s->groups[index];
    g.in_use = 1;
    g.parent = parent;
    std::memset(g.name, 0, sizeof g.name);
    utf8_copy(g.name, (int)std::min(sizeof g.name, (size_t)64), name, len);   // at most 63 bytes
    if (s->group_count < index + 1) s->group_count = index + 1;
}

void net_read_names_and_parents(NetContext *, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    uint8_t kind = net_read_u8(&r);
    int32_t announced = net_read_i32(&r);
    uint32_t count = net_read_count(&r, announced, 9, BRICK_MAX);
    InstanceStore *s = world_ctx()->store;
    for (uint32_t i = 0; i < count && s && net_remaining(&r) >= 9; i++) {
        int32_t key = net_read_i32(&r);
        ContainerId parent = net_read_i32(&r);
        uint8_t len = net_read_u8(&r);
        const uint8_t *name = net_read_span(&r, len);
        if (!name) break;
        if (kind == 0) {
            net_group_set(key, parent, (const char *)name, len);
        } else if (kind == 1) {
            char text[32] = {};
            utf8_copy(text, sizeof text, (const char *)name, len);
            Brick *b = brick_get(brick_index_of(key));
            if (b) {
                b->parent = parent;
                std::memcpy(b->name, text, sizeof b->name);
                if (b->tool && world_callbacks()->tool_brick) world_callbacks()->tool_brick(brick_index_of(key));   // its new name
            } else {
                pending_hierarchy_store(key, parent, text);
            }
        }
    }
}

// One 0x1E entry of kind 1..3 for a known brick: f is its 79 bytes after the kind.
static void brick_update_full(NetContext *net, int32_t id, uint8_t kind, const uint8_t *f)
{
    WorldContext *w = world_ctx();
    int32_t index = brick_index_of(id);
    Brick *b = brick_get(index);
    SceneEntity *e = entity_of(b);
    if (!e) return;
    float v[6][3];
    for (int a = 0; a < 6; a++)
        for (int k = 0; k < 3; k++) v[a][k] = net_get_f32(f + 3 + 12 * a + 4 * k);
    int32_t owner = net_get_i32(f + 75);
    brick_set_anchored(index, f[1] ? 1 : 0);
    if (f[0] <= 3 && f[0] != b->shape) instance_part_set_shape(b->entity, f[0]);   // drawn and simulated alike
    b->physical = f[2] ? 1 : 0;
    if (!b->physical) world_remove_brick_physics(index);
    else if (!e->body) brick_physics_refresh(index);
    // An anchored brick's body is static whoever simulated it: brick_make_dynamic
    // hands a grounded brick back and makes its body static.
    if (b->anchored || (owner != 0 && owner == net->session->local_player_id)) brick_make_dynamic(index, 1);
    if (world_colour_finite(v[3])) {
        for (int k = 0; k < 3; k++) e->colour[k] = v[3][k];
        brick_appearance_mark(b->entity);
    }
    set_size(index, b, e, v[2], 0.01);
    if (kind >= 2 && e->body && w->physics && finite_small(v[4]) && finite_small(v[5])) {
        physics_set_linear_velocity(w->physics, e->body, {v[4][0], v[4][1], v[4][2]});
        physics_set_angular_velocity(w->physics, e->body, {v[5][0], v[5][1], v[5][2]});
        physics_wake(w->physics, e->body);
    }
    if (b->simulated_here && kind != 3) return;
    if (!finite_small(v[0]) || !finite_small(v[1])) return;
    double pos[3] = {v[0][0], v[0][1], v[0][2]};
    Vec3 rot = euler_unwrap_towards({e->rotation[0], e->rotation[1], e->rotation[2]}, {v[1][0], v[1][1], v[1][2]});
    double rv[3] = {rot.x, rot.y, rot.z};
    brick_set_transform_smoothed(e, b, kind != 3, kind == 1, pos, rv);
}

// 0x1E: i16 count; entries {i32 object id, u8 kind}: kind 0 removes the brick;
// kinds 1..3 go on with u8 shape, u8 anchored, u8 physical, f32[3] position,
// rotation, size, colour, linear and angular velocity, i32 owner player id.
void net_on_brick_full_updates(NetContext *net, const uint8_t *p, uint32_t n)
{
    NetReader r = net_reader(p, n);
    int count = net_read_i16(&r);
    for (int i = 0; i < count && net_remaining(&r) >= 5; i++) {
        int32_t id = net_read_i32(&r);
        uint8_t kind = net_read_u8(&r);
        if (kind == 0) {
            world_remove_brick(id);
            continue;
        }
        if (kind > 3) break;
        const uint8_t *f = net_read_span(&r, 79);
        if (!f) break;
        brick_update_full(net, id, kind, f);
    }
}
