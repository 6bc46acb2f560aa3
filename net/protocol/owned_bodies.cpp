// Client-owned bodies, the interest list and drive input: the bricks this
// client simulates for the server, their motion reports, the list of bricks
// that matter here and the vehicle steering in both directions. Owns the
// last-sent record of every reported brick (keyed by object id, so a table
// move after a removal reads as "never sent"), the interest cursor and the
// last drive input.
#include "net/protocol/owned_bodies.h"

#include "avatar/character.h"
#include "net/protocol/connection.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/session.h"
#include "net/protocol/wire.h"
#include "world/instance.h"
#include "world/world_lookups.h"

#include <cmath>
#include <cstring>

struct OwnedSent {
    int32_t object_id;                // 0: never sent
    double position[3], rotation[3], linear[3], angular[3];
    double time;
};

// What was last reported of each brick this client simulates, where the
// interest list's walk stands, and the drive input last sent.
static struct {
    OwnedSent sent[BRICK_MAX];
    double interest_last;             // clock of the last 0x87, < 0 none
    int32_t interest_cursor;
    int32_t drive_last_id;
    double drive_last_time;
} g_owned_bodies = {{}, -1.0, 0, 0, 0.0};

void owned_bodies_reset()
{
    std::memset(g_owned_bodies.sent, 0, sizeof g_owned_bodies.sent);
    g_owned_bodies.interest_last = -1.0;
    g_owned_bodies.interest_cursor = 0;
    g_owned_bodies.drive_last_id = 0;
    g_owned_bodies.drive_last_time = 0.0;
}

static bool level_two(const NetContext *net) { return net->session->protocol_level >= 2; }

static bool may_send(NetContext *net) { return level_two(net) && world_is_loaded() && net_connected(net->connection); }

// The world records the game bound (tests bind their own).
static SceneEntity *entity_of(const Brick *b)
{
    WorldContext *w = world_ctx();
    return b && w->pool ? entity_get(w->pool, b->entity) : nullptr;
}

// ---- pure rules -----------------------------------------------------------------------

double owned_base_speed(double volume)
{
    if (!(volume >= 1.0)) return 42.0;   // also NaN
    double v = volume < 250.0 ? volume : 250.0;
    double s = 42.0 * std::sqrt(std::cbrt(v));
    return s < 95.0 ? s : 95.0;
}

Vec3 owned_clamp_velocity(Vec3 v, double volume)
{
    double s = owned_base_speed(volume);
    double h = std::sqrt(v.x * v.x + v.z * v.z), hmax = 1.35 * s;
    if (h > hmax) {
        v.x *= hmax / h;
        v.z *= hmax / h;
    }
    if (v.y < -s) v.y = -s;
    return v;
}

static double dist2(const double a[3], const double b[3])
{
    double d = 0;
    for (int k = 0; k < 3; k++) d += (a[k] - b[k]) * (a[k] - b[k]);
    return d;
}

// A record is due when the brick was never sent, a resend is due, or it moved
// or changed enough since the last one.
static bool record_due(const OwnedSent &s, int32_t id, const double now_values[4][3], double now)
{
    if (s.object_id != id) return true;
    if (now - s.time >= OWNED_RESEND_SECONDS || now < s.time) return true;
    if (dist2(now_values[0], s.position) >= 0.0001) return true;
    const double *last[3] = {s.rotation, s.linear, s.angular};
    for (int i = 0; i < 3; i++)
        if (dist2(now_values[1 + i], last[i]) >= 0.0025) return true;
    return false;
}

// ---- owned bodies 0x86 ----------------------------------------------------------------

// 0x86: u16 count (1..64), then count records of 52 bytes:
//  0 i32 object id   4 f32[3] position   16 f32[3] rotation (degrees, unwrapped towards the entity's)
// 28 f32[3] linear velocity (clamped by size)   40 f32[3] angular velocity
void net_send_owned_bodies(NetContext *net)
{
    PhysicsWorld *world = world_ctx()->physics;
    const InstanceStore *s = world_ctx()->store;
    if (!may_send(net) || !world || !s || session_no_ownership(net) || character_local()->dead) return;
    uint8_t out[2 + OWNED_RECORDS_MAX * OWNED_RECORD_SIZE];
    int count = 0;
    double now = world_now();
    for (int32_t i = brick_next_simulated_here(0); i >= 0 && count < OWNED_RECORDS_MAX; i = brick_next_simulated_here(i + 1)) {
        const Brick &b = s->bricks[i];
        if (!b.simulated_here || b.anchored || b.welded_to_anchored) continue;
        SceneEntity *e = entity_of(&b);
        if (!e || !e->body) continue;
        Vec3 p = physics_get_position(world, e->body), r;
        physics_get_rotation(world, e->body, &r);
        r = euler_unwrap_towards({e->rotation[0], e->rotation[1], e->rotation[2]}, r);
        Vec3 lin = physics_get_linear_velocity(world, e->body);
        Vec3 ang = physics_get_angular_velocity(world, e->body);
        double volume = (double)b.size[0] * b.size[1] * b.size[2];
        Vec3 clamped = owned_clamp_velocity(lin, std::fabs(volume));
        if (clamped.x != lin.x || clamped.y != lin.y || clamped.z != lin.z)
            physics_set_linear_velocity(world, e->body, clamped);
        const double v[4][3] = {{p.x, p.y, p.z}, {r.x, r.y, r.z}, {clamped.x, clamped.y, clamped.z}, {ang.x, ang.y, ang.z}};
        OwnedSent &last = g_owned_bodies.sent[i];
        if (!record_due(last, b.object_id, v, now)) continue;
        last.object_id = b.object_id;
        last.time = now;
        std::memcpy(last.position, v[0], sizeof last.position);
        std::memcpy(last.rotation, v[1], sizeof last.rotation);
        std::memcpy(last.linear, v[2], sizeof last.linear);
        std::memcpy(last.angular, v[3], sizeof last.angular);
        uint8_t *rec = out + 2 + OWNED_RECORD_SIZE * count;
        net_put_i32(rec, b.object_id);
        for (int a = 0; a < 4; a++)
            for (int k = 0; k < 3; k++) net_put_f32(rec + 4 + 12 * a + 4 * k, v[a][k]);
        count++;
    }
    if (count == 0) return;
    net_put_u16(out, (uint16_t)count);
    net_send(net->connection, 0x86, out, (uint32_t)(2 + OWNED_RECORD_SIZE * count));
}

// ---- interest list 0x87 -----------------------------------------------------------------

static bool listed(const int32_t *ids, int n, int32_t id)
{
    for (int i = 0; i < n; i++)
        if (ids[i] == id) return true;
    return false;
}

// 0x87: u16 count (at most 24), then count i32 object ids: the first 12 unanchored
// bricks within 80 studs of the character, then the next bricks from a rotating cursor.
void net_send_interest_tick(NetContext *net)
{
    if (!may_send(net)) return;
    double now = world_now();
    if (g_owned_bodies.interest_last >= 0 && now - g_owned_bodies.interest_last < INTEREST_INTERVAL && now >= g_owned_bodies.interest_last) return;
    g_owned_bodies.interest_last = now;
    const InstanceStore *s = world_ctx()->store;
    if (!s) return;
    const CharacterController *c = character_local();
    int32_t ids[INTEREST_MAX];
    int n = 0;
    // Only the unanchored bricks are walked (an index of them), so a place of anchored
    // bricks costs a tick nothing however large it is.
    for (int32_t i = brick_next_unanchored(0); i >= 0 && n < INTEREST_NEAR_MAX; i = brick_next_unanchored(i + 1)) {
        const Brick &b = s->bricks[i];
        const SceneEntity *e = entity_of(&b);
        bricks_visited_add(1);
        if (!e || dist2(e->position, c->position) > INTEREST_RADIUS_SQ) continue;
        ids[n++] = b.object_id;
    }
    int32_t total = s->brick_count;
    if (g_owned_bodies.interest_cursor < 0 || g_owned_bodies.interest_cursor >= total) g_owned_bodies.interest_cursor = 0;
    for (int32_t looked = 0; looked < total && n < INTEREST_MAX; looked++) {
        int32_t id = s->bricks[g_owned_bodies.interest_cursor].object_id;
        g_owned_bodies.interest_cursor = (g_owned_bodies.interest_cursor + 1) % total;
        if (!listed(ids, n, id)) ids[n++] = id;
    }
    uint8_t out[2 + 4 * INTEREST_MAX];
    net_put_u16(out, (uint16_t)n);
    for (int i = 0; i < n; i++) net_put_i32(out + 2 + 4 * i, ids[i]);
    net_send(net->connection, 0x87, out, (uint32_t)(2 + 4 * n));
}

// ---- drive input 0x89 ---------------------------------------------------------------------

// 0x89 (client): i32 object id of the driven brick, 0 when driving stops; f32 move x; f32 move z.
void net_send_drive_input(NetContext *net, int32_t object_id, float move_x, float move_z)
{
    if (!may_send(net)) return;
    double now = world_now();
    if (object_id != 0) {
        bool repeat = object_id == g_owned_bodies.drive_last_id && now - g_owned_bodies.drive_last_time < DRIVE_REPEAT_SECONDS &&
                      now >= g_owned_bodies.drive_last_time;
        if (repeat) return;
    } else if (g_owned_bodies.drive_last_id == 0) {
        return;
    }
    if (!std::isfinite(move_x) || !std::isfinite(move_z)) move_x = move_z = 0.0f;
    uint8_t out[12];
    net_put_i32(out, object_id);
    net_put_f32(out + 4, move_x);
    net_put_f32(out + 8, move_z);
    net_send(net->connection, 0x89, out, sizeof out);
    g_owned_bodies.drive_last_id = object_id;
    g_owned_bodies.drive_last_time = now;
}

// Push 0x89 (server): [0] i32 object id (not 0), [4] f32 x, [8] f32 z (both finite).
void net_on_push(NetContext *net, const uint8_t *p, uint32_t n)
{
    int32_t id = net_get_i32(p);
    float x = net_get_f32(p + 4), z = net_get_f32(p + 8);
    if (!level_two(net) || id == 0 || !std::isfinite(x) || !std::isfinite(z)) return;
    brick_push_from_input(id, x, z);
}

// ---- ownership messages ---------------------------------------------------------------------

// Bricks made dynamic 0x1C: [0] i16 count, then count entries {i32 object id, i32 owner
// player id}; a message that does not hold all its entries is ignored.
void net_on_bricks_dynamic(NetContext *net, const uint8_t *p, uint32_t n)
{
    if (!level_two(net)) return;
    NetReader r = net_reader(p, n);
    int32_t count = net_read_i16(&r);
    if (count < 0 || (uint64_t)count * 8 > net_remaining(&r)) return;
    int32_t local = net->session->local_player_id;
    bool may_take = session_no_ownership(net) == 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t id = net_read_i32(&r), owner = net_read_i32(&r);
        int32_t index = brick_index_of(id);
        if (index < 0) continue;
        brick_make_dynamic(index, may_take && local != 0 && owner == local);
    }
}

// Ownership released 0x07: [0] i16 count, then entries of 16 bytes {i32 object id,
// f32 velocity x, y, z}, read while they fit.
void net_on_ownership_released(NetContext *net, const uint8_t *p, uint32_t n)
{
    if (!level_two(net)) return;
    NetReader r = net_reader(p, n);
    int32_t announced = net_read_i16(&r);
    uint32_t count = net_read_count(&r, announced < 0 ? 0 : announced, 16, BRICK_MAX);
    bool may_take = session_no_ownership(net) == 0;
    WorldContext *w = world_ctx();
    for (uint32_t i = 0; i < count; i++) {
        int32_t id = net_read_i32(&r);
        float v[3] = {net_read_f32(&r), net_read_f32(&r), net_read_f32(&r)};
        int32_t index = brick_index_of(id);
        Brick *b = brick_get(index);
        if (!b) continue;
        bool was_dynamic = b->simulated_here != 0;
        brick_set_anchored(index, 0);
        b->welded_to_anchored = 0;
        b->released_at = world_now_ms();
        if (b->released_at == 0) b->released_at = 1;   // 0 reads as never released
        if (was_dynamic) brick_make_dynamic(index, 0);
        SceneEntity *e = entity_of(b);
        if (!e) continue;
        e->has_matrix = 0;
        if (w->physics) brick_physics_refresh(index);
        bool finite = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
        if (!e->body || !was_dynamic || !finite || !may_take || !w->physics) continue;
        physics_make_dynamic(w->physics, e->body, 0.0f);
        physics_set_linear_velocity(w->physics, e->body, {v[0], v[1], v[2]});
        physics_wake(w->physics, e->body);
        int32_t l = loose_brick_find(b->entity);
        if (l < 0 && w->store->loose_count < LOOSE_BRICK_MAX) {
            l = w->store->loose_count++;
            w->store->loose[l] = {b->object_id, b->entity, 0, 1, 0, 0, {e->position[0], e->position[1], e->position[2]}};
        }
        if (l >= 0) w->store->loose[l].body = e->body, w->store->loose[l].released = 1;
    }
}
