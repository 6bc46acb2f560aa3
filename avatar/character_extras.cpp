// Character extras: the move direction as other code reads it, vehicles (a
// loose brick the character walks into is found, driven or pushed), the weight of standing characters on what they stand on, the spawn
// wait that holds the character until the ground under the spawn has bodies,
// and the local avatar's body calibration.
#include "avatar/character.h"

#include "avatar/avatar.h"
#include "avatar/session_view.h"
#include "world/instance.h"
#include "world/streaming.h"

#include <cmath>
#include <cstring>

// The brick that carries each body handle, remembered between weight steps: an
// entry is trusted only while that brick's entity still has that body, and the
// table is made again (one pass over the bricks, at most once a step) when a
// standing player's body is not found in it.
struct BodyBricks {
    int32_t brick[PHYS_MAX_BODIES];   // brick index + 1, 0 none
    uint32_t step;                    // weight steps so far
    uint32_t filled_at;               // the step of the last pass
};

// The wait for a spawn, the body calibration, and the weight step's bricks.
static struct {
    SpawnWait wait;
    BodyCalibration calibration;
    BodyBricks bodies;   // large: kept out of the stack
} g_character_extras;

static bool finite2(float x, float z) { return std::isfinite(x) && std::isfinite(z); }

static bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

static bool world_ready()
{
    const WorldContext *w = world_ctx();
    return w->physics && w->store && w->pool && world_is_loaded();
}

static int32_t entity_body(const Brick *b)
{
    const SceneEntity *e = entity_get(world_ctx()->pool, b->entity);
    return e ? e->body : 0;
}

// ---- move direction and the drivable brick ---------------------------------------------

bool character_move_direction(const CharacterController *c, float *x, float *z)
{
    const float *pairs[2] = {c->move_direction, c->last_horizontal_velocity};
    for (const float *v : pairs) {
        if (!finite2(v[0], v[1])) continue;
        double len = std::sqrt((double)v[0] * v[0] + (double)v[1] * v[1]);
        if (len < 0.4) continue;
        *x = (float)(v[0] / len);
        *z = (float)(v[1] / len);
        return true;
    }
    return false;
}

int32_t character_find_drivable_brick(const CharacterController *c)
{
    WorldContext *w = world_ctx();
    int32_t touched = character_touched_body(c, w->physics);
    if (!touched || !w->physics || !w->store) return -1;
    int32_t first = -1;
    for (int32_t i = 0; i < w->store->brick_count; i++) {
        const Brick *b = &w->store->bricks[i];
        if (b->anchored) continue;
        int32_t body = entity_body(b);
        if (!body || !physics_same_assembly(w->physics, body, touched)) continue;
        if (b->simulated_here) return i;
        if (first < 0) first = i;
    }
    return first;
}

// ---- driving and pushing ----------------------------------------------------------------

void brick_push_from_input(int32_t object_id, float x, float z)
{
    if (!world_ready() || object_id == 0 || !finite2(x, z)) return;
    double len = std::sqrt((double)x * x + (double)z * z);
    if (len < 0.4) return;
    int32_t index = brick_index_of(object_id);
    const Brick *b = brick_get(index);
    if (!b || b->anchored || brick_is_welded(index)) return;
    brick_drive_local(index, (float)(x / len), (float)(z / len));
}

// The bricks one drive moves: the brick alone when it moves as one welded body,
// else the brick and every loose brick joined to it by a colliding connector.
static int32_t drive_set(int32_t index, int32_t *set)
{
    WorldContext *w = world_ctx();
    const Brick *b = brick_get(index);
    int32_t body = entity_body(b);
    set[0] = index;
    int32_t n = 1;
    if (body && (brick_is_welded(index) || physics_is_assembly_member(w->physics, body))) return n;
    const InstanceStore *st = w->store;
    for (int32_t k = 0; k < n && n < DRIVE_SET_MAX; k++) {
        int32_t id = st->bricks[set[k]].object_id;
        for (int32_t c = 0; c < st->connector_count && n < DRIVE_SET_MAX; c++) {
            const Connector &con = st->connectors[c];
            if (!con.active || con.desc.kind == 7) continue;
            int32_t other_id = con.brick_a == id ? con.brick_b : con.brick_b == id ? con.brick_a : 0;
            if (!other_id || other_id == id) continue;
            int32_t other = brick_index_of(other_id);
            const Brick *o = brick_get(other);
            if (!o || o->anchored) continue;
            bool known = false;
            for (int32_t j = 0; j < n && !known; j++) known = set[j] == other;
            if (!known) set[n++] = other;
        }
    }
    return n;
}

void brick_drive_local(int32_t index, float ux, float uz)
{
    WorldContext *w = world_ctx();
    const Brick *b = brick_get(index);
    if (!world_ready() || !b || index >= w->store->brick_count || b->anchored || !finite2(ux, uz)) return;
    const CharacterController *c = character_local();
    int32_t set[DRIVE_SET_MAX];
    int32_t n = drive_set(index, set);
    int32_t done[DRIVE_BODIES_MAX];
    int32_t done_count = 0;
    float speed = c->walk_speed < 1.0f ? 16.0f : c->walk_speed;
    for (int32_t k = 0; k < n; k++) {
        int32_t body = entity_body(&w->store->bricks[set[k]]);
        if (!body) continue;
        bool seen = false;
        for (int32_t j = 0; j < done_count && !seen; j++) seen = physics_same_assembly(w->physics, done[j], body);
        if (seen) continue;
        if (done_count < DRIVE_BODIES_MAX) done[done_count++] = body;
        physics_make_dynamic(w->physics, body, 0.0f);
        physics_wake(w->physics, body);
        float m = physics_get_mass(w->physics, body);
        if (m < 0.25f) m = 0.25f;
        if (m > DRIVE_MASS_MAX) continue;
        Vec3 at = physics_get_position(w->physics, body);
        if (int32_t touched = character_touched_body(c, w->physics); touched && physics_same_assembly(w->physics, body, touched))
            at = {c->touch_point[0], c->touch_point[1], c->touch_point[2]};
        Vec3 v = physics_get_linear_velocity(w->physics, body);
        double along = ux * v.x + uz * v.z;
        double need = 0.62 * speed - along;
        if (need < 0.08) continue;   // already fast enough
        double push = std::fmin(0.85 * speed, need) * m * 0.28;
        physics_add_impulse_at(w->physics, body, {ux * push, 0.0, uz * push}, at);
    }
}

// ---- weight -----------------------------------------------------------------------------

static double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

static bool carries(int32_t index, int32_t body)
{
    const Brick *b = brick_get(index);
    return b && entity_body(b) == body;
}

// The brick whose entity carries the body, -1 none.
static int32_t brick_of_body(BodyBricks *t, int32_t body)
{
    if (body <= 0 || body >= PHYS_MAX_BODIES) return -1;
    if (carries(t->brick[body] - 1, body)) return t->brick[body] - 1;
    if (t->filled_at == t->step) return -1;
    t->filled_at = t->step;
    std::memset(t->brick, 0, sizeof t->brick);
    const InstanceStore *st = world_ctx()->store;
    for (int32_t i = st ? st->brick_count - 1 : -1; i >= 0; i--) {   // the first brick keeps a shared body
        int32_t own = entity_body(&st->bricks[i]);
        if (own > 0 && own < PHYS_MAX_BODIES) t->brick[own] = i + 1;
    }
    return carries(t->brick[body] - 1, body) ? t->brick[body] - 1 : -1;
}

// A member of a compound body moves with every other member: the brick that owns
// it is the first simulated here among the members, else the first of them.
static bool member_may_press(int32_t body, bool level_two, bool dynamic)
{
    WorldContext *w = world_ctx();
    uint32_t moved_by = physics_assembly_of(w->physics, body);
    for (int32_t i = brick_next_simulated_here(0); moved_by && i >= 0; i = brick_next_simulated_here(i + 1)) {
        if (physics_assembly_of(w->physics, entity_body(brick_get(i))) != moved_by) continue;
        if (brick_get(i)->anchored) return false;
        return level_two ? !brick_is_welded(i) : dynamic;
    }
    if (!dynamic) return false;
    for (int32_t i = 0; w->store && i < w->store->brick_count; i++) {
        const Brick *b = &w->store->bricks[i];
        int32_t own = entity_body(b);
        if (!own || !physics_same_assembly(w->physics, own, body)) continue;
        return !b->anchored && !level_two;
    }
    return true;
}

// Whether a body under a standing player may be pressed, from the brick that
// owns it (one simulated here preferred). Static bodies not simulated here are
// never pressed.
static bool may_press(int32_t body, BodyBricks *bodies)
{
    WorldContext *w = world_ctx();
    const WorldHost &h = w->host;
    const PhysicsBodySlot *slot = physics_slot(w->physics, body);
    if (!slot || (world_online() && physics_is_assembly_member(w->physics, body))) return false;
    bool level_two = world_online() && h.protocol_level >= 2;
    bool dynamic = physics_is_dynamic(w->physics, body);
    if (physics_is_assembly_member(w->physics, body)) return member_may_press(body, level_two, dynamic);
    int32_t i = brick_of_body(bodies, body);
    const Brick *b = brick_get(i);
    if (b && b->simulated_here && physics_assembly_of(w->physics, body)) {
        if (b->anchored) return false;
        return level_two ? !brick_is_welded(i) : dynamic;
    }
    if (!dynamic) return false;
    if (b) return !b->anchored && !level_two;   // online, a brick not simulated here is the server's
    return true;   // no brick: any dynamic body
}

// The ray under one standing player's centre.
static PhysicsRay weight_ray(const double centre[3])
{
    return PhysicsRay{{centre[0], centre[1], centre[2]}, {0, -1, 0}, 3.475f};
}

// One standing player's weight, from the ray under its centre; the body to ignore
// is already out of collision. True when it made a body dynamic, which may change
// what a later ray meets (a mesh becomes a box, the body moves to the moving tree).
static bool apply_weight(int32_t hint_body, const double centre[3], const RaycastHit &hit, BodyBricks *bodies)
{
    PhysicsWorld *pw = world_ctx()->physics;
    if (!finite3(centre)) return false;
    int32_t e = 0;
    double contact[3];
    if (hit.hit && hit.normal[1] > 0.4 && hit.body) {
        e = hit.body;
        for (int k = 0; k < 3; k++) contact[k] = hit.position[k];
    } else if (hint_body) {
        e = hint_body;
        contact[0] = centre[0], contact[1] = centre[1] - CHARACTER_HALF_HEIGHT, contact[2] = centre[2];
    }
    if (!e || e == character_local()->body || !finite3(contact) || !may_press(e, bodies)) return false;
    const PhysicsBodySlot *slot = physics_slot(pw, e);   // its extents, without the pose a body_info reads
    bool changed = !slot || slot->motion_kind != PHYS_DYNAMIC || slot->object_layer != PHYS_LAYER_DYNAMIC;
    physics_make_dynamic(pw, e, 0.0f);
    physics_wake(pw, e);
    double m = std::fmax(0.25, physics_get_mass(pw, e));
    slot = physics_slot(pw, e);
    double s[3];
    for (int k = 0; k < 3; k++) s[k] = std::fmax(0.2, 2.0 * slot->half_extents[k]);
    Vec3 p = physics_get_position(pw, e);
    double iz = std::fmax(0.5, m * (s[0] * s[0] + s[1] * s[1]) / 12.0);
    double ix = std::fmax(0.5, m * (s[1] * s[1] + s[2] * s[2]) / 12.0);
    const double lim = 1.0 / 30.0;
    double dwx = clampd((contact[2] - p.z) * 313.92 / 60.0 / ix, -lim, lim);
    double dwz = clampd((contact[0] - p.x) * -313.92 / 60.0 / iz, -lim, lim);
    double dvy = physics_has_moving_joint(pw, e) ? 0.0 : -5.232 / (m + 8.0);
    Vec3 v = physics_get_linear_velocity(pw, e), w = physics_get_angular_velocity(pw, e);
    physics_set_linear_velocity(pw, e, {v.x, v.y + dvy, v.z});
    physics_set_angular_velocity(pw, e, {clampd(w.x + dwx, -4, 4), w.y, clampd(w.z + dwz, -4, 4)});
    return changed;
}

// One standing player's weight, its ray cast alone.
static void apply_weight_alone(int32_t hint_body, const double centre[3], BodyBricks *bodies)
{
    if (!finite3(centre)) return;
    PhysicsRay ray = weight_ray(centre);
    RaycastHit hit = physics_raycast(world_ctx()->physics, ray.max_distance, ray.origin, ray.direction);
    apply_weight(hint_body, centre, hit, bodies);
}

void character_apply_weight(int32_t hint_body, int32_t ignore_body, const double centre[3])
{
    PhysicsWorld *pw = world_ctx()->physics;
    if (!pw) return;
    g_character_extras.bodies.step++;
    bool off = ignore_body && physics_disable_collision(pw, ignore_body);
    apply_weight_alone(hint_body, centre, &g_character_extras.bodies);
    if (off) physics_restore_collision(pw, ignore_body);
}

void character_weight_step(uint8_t freecam_mode)
{
    if (!world_ready()) return;
    PhysicsWorld *pw = world_ctx()->physics;
    const CharacterController *c = character_local();
    g_character_extras.bodies.step++;
    bool off = c->body && physics_disable_collision(pw, c->body);
    bool camera_ok = freecam_mode == 0 || (freecam_mode == 1 && session_view()->freecam.player_controls);
    if (!c->dead && c->grounded && !c->climbing && camera_ok)
        apply_weight_alone(character_ground_body(c, pw), c->position, &g_character_extras.bodies);
    if (world_online()) {
        // The remote players' rays go together; the weights are then applied in
        // the players' order, the rays after one that changed a body cast again.
        const SessionView *sv = session_view();
        double centres[REMOTE_PLAYER_MAX][3];
        PhysicsRay rays[REMOTE_PLAYER_MAX];
        RaycastHit hits[REMOTE_PLAYER_MAX];
        int n = 0;
        for (int i = 0; i < REMOTE_PLAYER_MAX; i++) {
            const RemotePlayer &p = sv->players[i];
            const SceneEntity *e = p.in_use && !p.dead ? entity_get(world_ctx()->pool, p.entity) : nullptr;
            if (!e) continue;
            const double *feet = p.has_net_state && p.interp_progress >= 1.0f ? p.net_target : e->position;
            double *centre = centres[n];
            centre[0] = feet[0], centre[1] = feet[1] + CHARACTER_HALF_HEIGHT, centre[2] = feet[2];
            rays[n++] = weight_ray(centre);
        }
        physics_raycasts(pw, rays, n, hits);
        for (int i = 0; i < n; i++)
            if (apply_weight(0, centres[i], hits[i], &g_character_extras.bodies) && i + 1 < n)
                physics_raycasts(pw, rays + i + 1, n - i - 1, hits + i + 1);
    }
    if (off) physics_restore_collision(pw, c->body);
}

// ---- spawn wait -------------------------------------------------------------------------

SpawnWait *spawn_wait() { return &g_character_extras.wait; }

void spawn_wait_clear()
{
    SpawnWait *s = &g_character_extras.wait;
    *s = {};
    character_local()->frozen = 0;
}

static void release(SpawnWait *s)
{
    s->pending = 0;
    s->active = 0;
    character_local()->frozen = 0;
}

static void teleport_character(CharacterController *c)
{
    PhysicsWorld *pw = world_ctx()->physics;
    if (pw && c->body) physics_set_position(pw, c->body, {c->position[0], c->position[1], c->position[2]});
}

static void hold(SpawnWait *s, CharacterController *c)
{
    if (!s->active)
        for (int k = 0; k < 3; k++) s->position[k] = c->position[k];
    s->active = 1;
    c->frozen = 1;
    for (int k = 0; k < 3; k++) c->position[k] = s->position[k], c->velocity[k] = 0.0;
    teleport_character(c);
    if (s->hold_time < SPAWN_HOLD_MIN) s->hold_time = SPAWN_HOLD_MIN;
}

// Bodies made a share a frame while some are pending; once every brick has had
// its turn a frame passes over none.
static void stream_spawn_bodies(const WorldContext *w)
{
    if (!world_online() || !w->store || w->store->brick_count <= 0 || !world_stream_bodies_pending()) return;
    if (world_cell_bodies_pending()) world_streaming_reset();
    world_stream_bodies();
}

// The first ground under the base point among five rays from 3 above, 64 long.
static bool ground_below(PhysicsWorld *pw, int32_t own, const double base[3], double *y)
{
    static const double offsets[5][2] = {{0, 0}, {0.6, 0}, {-0.6, 0}, {0, 0.6}, {0, -0.6}};
    for (const auto &o : offsets) {
        RaycastHit hit = physics_raycast(pw, 64.0f, {base[0] + o[0], base[1] + 3.0, base[2] + o[1]}, {0, -1, 0});
        if (hit.hit && hit.body != own) {
            *y = hit.position[1];
            return true;
        }
    }
    return false;
}

void spawn_wait_physics()
{
    WorldContext *w = world_ctx();
    SpawnWait *s = &g_character_extras.wait;
    CharacterController *c = character_local();
    if (!world_is_loaded()) {
        s->active = s->pending ? 1 : 0;
        c->frozen = s->active;
        return;
    }
    stream_spawn_bodies(w);
    if (!s->pending) {
        s->active = 0;
        c->frozen = 0;
        return;
    }
    double now = world_now();
    if (s->tries <= SPAWN_WAIT_TRIES - 1 && (s->last_try == 0 || now - s->last_try >= SPAWN_WAIT_INTERVAL)) {
        s->tries++;
        s->last_try = now;
        stream_spawn_bodies(w);
    }
    if (w->physics && c->body) {
        // While the bodies near the focus are still being made, a frame's share at
        // a time, a ray could pass where one is missing and land the character below.
        if (world_online() && world_stream_near_pending()) {
            if (s->tries >= SPAWN_WAIT_TRIES) release(s);
            else hold(s, c);
            return;
        }
        double base[3];
        for (int k = 0; k < 3; k++) base[k] = s->active ? s->position[k] : c->position[k];
        bool off = physics_disable_collision(w->physics, c->body);
        double y;
        bool found = ground_below(w->physics, c->body, base, &y);
        if (off) physics_restore_collision(w->physics, c->body);
        if (found) {
            double at[3] = {base[0], y + CHARACTER_HALF_HEIGHT, base[2]};
            for (int k = 0; k < 3; k++) s->position[k] = c->position[k] = at[k];
            release(s);
            teleport_character(c);
            return;
        }
        if (s->tries >= SPAWN_WAIT_TRIES) release(s);
        else hold(s, c);
        return;
    }
    bool near_without_body = false;
    if (world_online() && w->store && w->store->brick_count > 0) {
        double focus[3];
        world_stream_focus(focus);
        for (int32_t i = 0; i < w->store->brick_count && !near_without_body; i++) {
            const Brick *b = &w->store->bricks[i];
            const SceneEntity *e = entity_get(w->pool, b->entity);
            near_without_body = b->physical && e && !e->body &&
                                brick_near_point(i, b->entity, (float)focus[0], (float)focus[2], 96.0f);
        }
    }
    if (!near_without_body || s->tries >= SPAWN_WAIT_TRIES) release(s);
    else hold(s, c);
}

void spawn_wait_start(const double position[3])
{
    SpawnWait *s = &g_character_extras.wait;
    *s = {};
    s->hold_time = 0.5f;
    s->active = 1;
    s->pending = 1;
    for (int k = 0; k < 3; k++) s->position[k] = position[k];
    character_local()->frozen = 1;
}

// ---- local body calibration -----------------------------------------------------------------

BodyCalibration *avatar_calibration_local() { return &g_character_extras.calibration; }

// Nothing on this platform tracks the player's head or hands, so the local
// avatar takes the default calibration once.
void avatar_calibration_init_local()
{
    BodyCalibration *cal = &g_character_extras.calibration;
    if (cal->valid) return;
    avatar_calibration_default(cal);
    cal->valid = 1;
}
