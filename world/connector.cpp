// Connectors: the server's table of how bricks are joined (welds, hinges, balls, sliders,
// rods, springs, ropes, no-collide pairs), turned into physics joints while this client
// simulates both bricks, checked for breaks, and the breaks reported to the server (0x88).
// A pair that broke is neither joined again nor reported again for 2.5 s; a world reset
// forgets those pairs with the table.
#include <cmath>
#include <cstring>

#include "world/instance.h"
#include "world/world_lookups.h"

// Keeps physics joints in step with the connector table held in the InstanceStore.
// world_store_connectors replaces that table from a message, update_joints adds or removes joints
// as bricks become simulated here or stop being so, and connectors_check looks for joints that are
// gone and bricks that have drifted apart. A broken connector is made inactive and its pair goes
// through report_break into g_connectors, which outlives a new table, so a pair that just broke is
// skipped when the server sends it again. Pairs are stored lower id first, compared unsigned, so
// it does not matter which brick is A.
struct RecentPair {
    uint32_t lo, hi;
    double time;
};

constexpr int REPORT_MAX = 32;   // pairs one 0x88 message carries

// The pairs that broke lately, and the breaks waiting to be reported.
static struct {
    // Only the first recent_count entries count, and they are in no order, because expiry moves
    // the last one into the gap.
    RecentPair recent[CONNECTOR_RECENT_MAX];
    int32_t recent_count;
    int32_t reports[REPORT_MAX][2];   // lower id, higher id
    int32_t report_count;
} g_connectors;

// Built byte by byte, low byte first, so the payload needs no alignment.
static uint32_t rd_u32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
static float rd_f32(const uint8_t *p)
{
    uint32_t u = rd_u32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

bool connector_recently_broken(uint32_t a, uint32_t b)
{
    double now = world_now();
    for (int32_t i = 0; i < g_connectors.recent_count;) {
        // The last entry fills the gap and i stays put, so the moved entry is tested for age as
        // well.
        if (now - g_connectors.recent[i].time > CONNECTOR_RECENT_SECONDS) g_connectors.recent[i] = g_connectors.recent[--g_connectors.recent_count];
        else i++;
    }
    // Ids 9 and 4 become lo 4 and hi 9 whichever way round they are passed, matching the order
    // report_break stores.
    uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
    for (int32_t i = 0; i < g_connectors.recent_count; i++)
        if (g_connectors.recent[i].lo == lo && g_connectors.recent[i].hi == hi) return true;
    return false;
}

// One record, or false when a value is not a number (it would never make a joint).
static bool read_record(const uint8_t *p, Connector *out)
{
    // This also zeroes the joint handle, so a stored connector starts unjoined and update_joints
    // can tell it needs a joint.
    std::memset(out, 0, sizeof *out);
    out->brick_a = (int32_t)rd_u32(p);
    out->brick_b = (int32_t)rd_u32(p + 4);
    ConnectorDesc &d = out->desc;
    d.kind = p[8];
    d.has_point = p[9];
    for (int k = 0; k < 3; k++) {
        // The axis takes bytes 10 to 21, the point 22 to 33 and the six parameters 34 to 57, so 58
        // bytes are read from each record.
        d.axis[k] = rd_f32(p + 10 + 4 * k);
        d.point[k] = rd_f32(p + 22 + 4 * k);
    }
    float *params[6] = {&d.limits_min, &d.limits_max, &d.stiffness, &d.damping, &d.motor, &d.torque};
    for (int k = 0; k < 6; k++) *params[k] = rd_f32(p + 34 + 4 * k);
    bool finite = true;
    for (int k = 0; k < 3; k++) finite = finite && std::isfinite(d.axis[k]) && std::isfinite(d.point[k]);
    for (int k = 0; k < 6; k++) finite = finite && std::isfinite(*params[k]);
    out->active = 1;
    return finite;
}

// Returns how many connectors were stored, which may be fewer than were sent, or -1 when the
// message is refused and the old table stands.
int32_t world_store_connectors(const uint8_t *payload, uint32_t length)
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    if (!s || !payload || length < 2 || !world_simulates_bodies()) return -1;
    uint32_t count = (uint32_t)payload[0] | (uint32_t)payload[1] << 8;
    if (count == 0 || length < 2 + CONNECTOR_RECORD_SIZE * count) return -1;
    physics_batch_begin(w->physics);
    // The old joints go before the count is reset, because their handles are kept nowhere but in
    // these entries.
    for (int32_t c = 0; c < s->connector_count && c < CONNECTOR_MAX; c++)
        if (s->connectors[c].joint) physics_joint_remove(w->physics, s->connectors[c].joint);
    s->connector_count = 0;
    uint32_t take = count < (uint32_t)CONNECTOR_MAX ? count : (uint32_t)CONNECTOR_MAX;
    for (uint32_t i = 0; i < take; i++) {
        Connector k;
        if (!read_record(payload + 2 + CONNECTOR_RECORD_SIZE * i, &k)) continue;
        if (connector_recently_broken((uint32_t)k.brick_a, (uint32_t)k.brick_b)) continue;
        // The count rises only for a stored record, so skipped ones leave no holes.
        s->connectors[s->connector_count++] = k;
    }
    physics_batch_end(w->physics);
    weld_groups_mark_dirty();
    assemblies_request_check();
    world_physics_update();
    return s->connector_count;
}

static bool both_here(const InstanceStore *s, int32_t ia, int32_t ib)
{
    // An id without a brick gives index -1, so the sign is tested before the table is read.
    return ia >= 0 && ib >= 0 && s->bricks[ia].simulated_here && s->bricks[ib].simulated_here;
}

// The matrix is column-major with its translation in elements 12 to 14. A wcoord of 1 moves a
// point by it; 0 leaves it out, as a direction needs.
static Vec3 transform_point(const Mat4 &m, const double v[3], double wcoord)
{
    const float *a = m.m;
    return {a[0] * v[0] + a[4] * v[1] + a[8] * v[2] + a[12] * wcoord, a[1] * v[0] + a[5] * v[1] + a[9] * v[2] + a[13] * wcoord,
            a[2] * v[0] + a[6] * v[1] + a[10] * v[2] + a[14] * wcoord};
}

// Joins the connector's two bricks: its point and axis turned into world space by brick A's body.
static void join(PhysicsWorld *physics, Connector &k)
{
    int32_t body_a = net_instance_body(k.brick_a), body_b = net_instance_body(k.brick_b);
    // The joint stays 0 here, so a later update_joints tries again once both bodies exist.
    if (!body_a || !body_b) return;
    // A copy is changed because k.desc must stay in brick A's space: the connector may be joined
    // again later, when A stands elsewhere.
    ConnectorDesc d = k.desc;
    Mat4 t = physics_get_transform(physics, body_a);
    Vec3 p = transform_point(t, d.point, 1);
    d.point[0] = p.x, d.point[1] = p.y, d.point[2] = p.z;
    d.has_point = 1;
    if (std::fabs(d.axis[0]) + std::fabs(d.axis[1]) + std::fabs(d.axis[2]) > 1e-6) {
        Vec3 a = transform_point(t, d.axis, 0);
        d.axis[0] = a.x, d.axis[1] = a.y, d.axis[2] = a.z;
    }
    k.joint = physics_joint_create(physics, body_a, body_b, &d);
}

static bool names(const Connector &k, int32_t object_id) { return k.brick_a == object_id || k.brick_b == object_id; }

// Joints for the active connectors whose bricks are both simulated here, none for the
// others; only the connectors of one brick when object_id is not 0.
static void update_joints(int32_t object_id)
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    if (!w->physics || !s || !world_simulates_bodies()) return;
    physics_batch_begin(w->physics);
    for (int32_t c = 0; c < s->connector_count && c < CONNECTOR_MAX; c++) {
        Connector &k = s->connectors[c];
        // An inactive connector is passed over, so one that broke stays unjoined until a new table
        // arrives.
        if (!k.active || (object_id && !names(k, object_id))) continue;
        if (both_here(s, brick_index_of(k.brick_a), brick_index_of(k.brick_b))) {
            // A connector that holds a handle is left alone, so repeated calls do not stack joints
            // on one pair.
            if (!k.joint) join(w->physics, k);
        } else if (k.joint) {
            physics_joint_remove(w->physics, k.joint);
            k.joint = 0;
        }
    }
    physics_batch_end(w->physics);
}

void world_update_constraints() { update_joints(0); }

// Takes the joints off one brick but leaves its connectors active, so connectors_rejoin can make
// them again. Returns the number removed.
int32_t connectors_unjoin(int32_t object_id)
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    if (!w->physics || !s) return 0;
    int32_t n = 0;
    physics_batch_begin(w->physics);
    for (int32_t c = 0; c < s->connector_count && c < CONNECTOR_MAX; c++) {
        Connector &k = s->connectors[c];
        if (!k.active || !names(k, object_id) || !physics_joint_exists(w->physics, k.joint)) continue;
        physics_joint_remove(w->physics, k.joint);
        // A handle left here would look like a break to connectors_check, which takes a missing
        // joint for a broken one.
        k.joint = 0;
        n++;
    }
    physics_batch_end(w->physics);
    return n;
}

void connectors_rejoin(int32_t object_id)
{
    // Id 0 would mean every connector to update_joints, so it is dropped here.
    if (object_id) update_joints(object_id);
}

void connectors_reset()
{
    g_connectors.recent_count = 0;
    g_connectors.report_count = 0;
}

static bool brick_position(const Brick *b, Vec3 *out)
{
    WorldContext *w = world_ctx();
    const SceneEntity *e = w->pool ? entity_get(w->pool, b->entity) : nullptr;
    if (!e) return false;
    *out = e->body && w->physics ? physics_get_position(w->physics, e->body) : Vec3{e->position[0], e->position[1], e->position[2]};
    return true;
}

static double size_length(const Brick *b)
{
    // The diagonal of the brick; half of it is the distance from centre to corner.
    return std::sqrt((double)b->size[0] * b->size[0] + (double)b->size[1] * b->size[1] + (double)b->size[2] * b->size[2]);
}

// Rigid joints (hinge, ball, slider, and kinds this client does not know) break when
// their bricks drift apart; ropes, rods and springs stretch, no-collide pairs never break.
static bool breaks_by_distance(uint8_t kind) { return (kind >= 1 && kind <= 3) || kind > 7; }

static void report_break(int32_t a, int32_t b)
{
    if (a == 0 || b == 0 || a == b) return;
    uint32_t lo = (uint32_t)a < (uint32_t)b ? (uint32_t)a : (uint32_t)b, hi = (uint32_t)a < (uint32_t)b ? (uint32_t)b : (uint32_t)a;
    // The call also drops expired pairs, which makes room before the next line adds one.
    if (connector_recently_broken(lo, hi)) return;
    if (g_connectors.recent_count < CONNECTOR_RECENT_MAX) g_connectors.recent[g_connectors.recent_count++] = {lo, hi, world_now()};
    // A pair that found the recent list full was not remembered, so the waiting reports are
    // searched too.
    for (int32_t i = 0; i < g_connectors.report_count; i++)
        if (g_connectors.reports[i][0] == (int32_t)lo && g_connectors.reports[i][1] == (int32_t)hi) return;
    if (g_connectors.report_count >= REPORT_MAX) return;
    g_connectors.reports[g_connectors.report_count][0] = (int32_t)lo;
    g_connectors.reports[g_connectors.report_count][1] = (int32_t)hi;
    g_connectors.report_count++;
}

void connectors_check()
{
    WorldContext *w = world_ctx();
    InstanceStore *s = w->store;
    if (!s) return;
    for (int32_t c = 0; c < s->connector_count && c < CONNECTOR_MAX; c++) {
        Connector &k = s->connectors[c];
        if (!k.active || k.desc.kind == 7) continue;
        int32_t ia = brick_index_of(k.brick_a), ib = brick_index_of(k.brick_b);
        if (!both_here(s, ia, ib)) continue;
        const Brick *a = &s->bricks[ia], *b = &s->bricks[ib];
        Vec3 pa, pb;
        bool placed = brick_position(a, &pa) && brick_position(b, &pb);
        bool broken = false;
        // Code here that removes a joint on purpose clears the handle, so a handle without a joint
        // means the physics side lost it.
        if (k.joint) broken = !physics_joint_exists(w->physics, k.joint);
        else if (!placed) continue;
        if (!broken && placed && breaks_by_distance(k.desc.kind)) {
            // Two 4 x 1 x 2 bricks have diagonals of about 4.58, so their centres may be 12.58
            // apart. Two unit cubes would get 9.73, which the next line raises to 12.
            double limit = size_length(a) / 2 + size_length(b) / 2 + 8;
            broken = vec3_length(vec3_sub(pa, pb)) > (limit > 12 ? limit : 12);
        }
        if (!broken) continue;
        // After a break by distance the joint still exists and must be removed before its handle
        // is forgotten.
        if (k.joint && physics_joint_exists(w->physics, k.joint)) physics_joint_remove(w->physics, k.joint);
        k.joint = 0;
        k.active = 0;
        weld_groups_mark_dirty();
        report_break(k.brick_a, k.brick_b);
    }
    void (*send)(const int32_t (*)[2], int32_t) = world_callbacks()->send_broken_connectors;
    if (g_connectors.report_count > 0 && w->host.protocol_level > 1 && send) send(g_connectors.reports, g_connectors.report_count);
    // Emptied even when nothing was sent, so old breaks do not wait for a later check.
    g_connectors.report_count = 0;
}

void world_check_connectors()
{
    const WorldHost &h = world_ctx()->host;
    if (h.protocol_level > 1 && world_is_loaded() && world_simulates_bodies()) connectors_check();
}
