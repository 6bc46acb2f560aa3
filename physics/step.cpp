// The physics step with the game's own motion rules around the simulation (spin lock,
// falling drag with a size-dependent terminal speed, range guard), the contact rules
// (which pairs may touch, which contacts bounce), closest-hit ray casts and explosions.
#include "physics/physics.h"
#include "physics/pbind.h"
#include "platform/log.h"
#include <cmath>

static bool anchor_or_single(const PhysicsBodySlot *s) { return !s->assembly_member || s->assembly_anchor; }

// The slot that speaks for a moving body in per-body work: its own slot, or its
// assembly's anchor (a compound carries the anchor's handle); null for any other.
static PhysicsBodySlot *speaking_slot(PhysicsWorld *w, uint32_t id, uint64_t user_data) {
    int h = physics_body_of_user_data(w, user_data);
    PhysicsBodySlot *s = h ? &w->slots[h] : nullptr;
    return s && s->body_id == id && anchor_or_single(s) ? s : nullptr;
}

// Heavier bodies fall faster and are slowed less.
static void falling_drag(PhysicsWorld *w, PhysicsBodySlot *s, int handle, float dt) {
    PbBodyInterface *bi = w->body_interface;
    PbVec3 v = pbind_body_interface_get_linear_velocity(bi, s->body_id);
    if (!(v.y < -0.5f)) return;
    float m = physics_get_mass(w, handle);
    m = m < 0.25f ? 0.25f : m > 250 ? 250 : m;
    float c = cbrtf(m);
    float a = 24.0f / c, t = 42.0f * sqrtf(c);
    a = a < 8 ? 8 : a > 52 ? 52 : a;
    t = t < 20 ? 20 : t > 95 ? 95 : t;
    float vy = v.y + a * dt;
    v.y = vy > -t ? vy : -t;
    pbind_body_interface_set_linear_velocity(bi, s->body_id, v);
}

// A body that left the numeric range stops feeding it back.
static void range_guard(PhysicsWorld *w, const PhysicsBodySlot *s) {
    PbBodyInterface *bi = w->body_interface;
    PbVec3 p;
    PbQuat q;
    pbind_body_interface_get_position_and_rotation(bi, s->body_id, &p, &q);
    bool bad = !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || fabsf(p.x) >= 1e15f || fabsf(p.y) >= 1e15f ||
               fabsf(p.z) >= 1e15f || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w);
    if (bad) {
        pbind_body_interface_set_linear_velocity(bi, s->body_id, PbVec3{});
        pbind_body_interface_set_angular_velocity(bi, s->body_id, PbVec3{});
    }
}

// A heap of overlapping bodies fills the simulation's pair table or the solver's share;
// the step then leaves the rest out. Said once for each kind a world meets, not every step.
static void report_step_errors(PhysicsWorld *w) {
    uint32_t fresh = w->step_errors & ~w->step_errors_logged;
    w->step_errors_logged |= fresh;
    if (fresh & PB_UPDATE_BODY_PAIR_CACHE_FULL)
        log_error("[Physics] step: more than %d body pairs overlap; the rest are left out\n", PHYS_MAX_BODIES);
    if (fresh & PB_UPDATE_CONTACT_CONSTRAINTS_FULL)
        log_error("[Physics] step: more than %d pairs touch; the rest are left out\n", PHYS_MAX_BODIES);
}

// The passes visit the moving bodies the simulation lists, not the slots: static bodies
// cost nothing however many slots are in use, sleeping ones only the spin lock's look.
void physics_step(PhysicsWorld *w, float dt) {
    if (!w || !(dt > 0) || !std::isfinite(dt)) return;
    physics_apply_pending_assemblies(w);
    PbBodyInterface *bi = w->body_interface;
    // Spin lock: angular velocity only exists on non-static bodies, asleep or not.
    uint32_t n = pbind_physics_system_get_moving_bodies(w->system, false, w->moving_ids, w->moving_user_data, PHYS_MAX_BODIES);
    for (uint32_t i = 0; i < n; i++) {
        PhysicsBodySlot *s = speaking_slot(w, w->moving_ids[i], w->moving_user_data[i]);
        if (s && s->spin_lock) pbind_body_interface_set_angular_velocity(bi, s->body_id, PbVec3{});
    }
    w->step_errors = pbind_physics_system_update(w->system, dt, 1);
    if (w->step_errors & ~w->step_errors_logged) report_step_errors(w);
    n = pbind_physics_system_get_moving_bodies(w->system, true, w->moving_ids, w->moving_user_data, PHYS_MAX_BODIES);
    for (uint32_t i = 0; i < n; i++) {
        PhysicsBodySlot *s = speaking_slot(w, w->moving_ids[i], w->moving_user_data[i]);
        if (!s || s->motion_kind != PHYS_DYNAMIC) continue;
        if (s->object_layer != PHYS_LAYER_KINEMATIC && s->object_layer != PHYS_LAYER_FLAG1 && !s->drag_exempt)
            falling_drag(w, s, (int)(s - w->slots), dt);
        range_guard(w, s);
    }
}

// ---- contact rules ------------------------------------------------------------------------------
static bool kinematic_vs_dynamic(const PbBody *a, const PbBody *b) {
    PbMotionType ta = pbind_body_get_motion_type(a), tb = pbind_body_get_motion_type(b);
    return (ta == PB_KINEMATIC && tb == PB_DYNAMIC) || (ta == PB_DYNAMIC && tb == PB_KINEMATIC);
}

PbValidateResult physics_on_contact_validate(void *user, const PbBody *b1, const PbBody *b2, PbVec3, const PbContactResult *) {
    PhysicsWorld *w = (PhysicsWorld *)user;
    if (b1 && b2 && kinematic_vs_dynamic(b1, b2)) return PB_REJECT_ALL;
    int h1 = physics_body_of_user_data(w, pbind_body_get_user_data(b1));
    int h2 = physics_body_of_user_data(w, pbind_body_get_user_data(b2));
    if (h1 && h2 && h1 != h2 && w->assembly_ids[h1] != 0 && w->assembly_ids[h1] == w->assembly_ids[h2]) return PB_REJECT_ALL;
    if (const JointRecord *r = w->joint_count ? physics_joint_get(w, physics_joint_find(w, h1, h2)) : nullptr)
        if (r->weld || r->kind == 1 || r->kind == 2 || r->kind == 3 || r->kind == 7) return PB_REJECT_ALL;
    return PB_ACCEPT_ALL;
}

void physics_on_contact_added(void *user, const PbBody *b1, const PbBody *b2, const PbContactManifold *, PbContactSettings *cs) {
    PhysicsWorld *w = (PhysicsWorld *)user;
    if (kinematic_vs_dynamic(b1, b2)) {
        cs->combined_restitution = 0;
        cs->is_sensor = true;
        return;
    }
    int h1 = physics_body_of_user_data(w, pbind_body_get_user_data(b1));
    int h2 = physics_body_of_user_data(w, pbind_body_get_user_data(b2));
    uint16_t l1 = pbind_body_get_object_layer(b1), l2 = pbind_body_get_object_layer(b2);
    bool bouncy = l1 == PHYS_LAYER_FLAG1 || l1 == PHYS_LAYER_FLAG2 || l2 == PHYS_LAYER_FLAG1 || l2 == PHYS_LAYER_FLAG2;
    if (bouncy && !physics_joined(w, h1, h2)) return;   // keeps the combined restitution
    cs->combined_restitution = 0;
}

// ---- ray casts ------------------------------------------------------------------------------------
// A ray as the binding takes it: from its start along the unit direction for its length
// (at most the world's reach); false for a ray that can meet nothing.
struct RaySetup { float u[3]; float max_distance; PbVec3 from, whole; };
static bool ray_setup(float max_distance, Vec3 origin, Vec3 direction, RaySetup *r) {
    if (!(max_distance > 0) || !std::isfinite(max_distance)) return false;
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.z)) return false;
    float dx = (float)direction.x, dy = (float)direction.y, dz = (float)direction.z;
    float len = sqrtf(dx * dx + dy * dy + dz * dz);
    if (!(len >= 1e-8f) || !std::isfinite(len)) return false;
    if (max_distance > (float)PHYS_MAX_COORD) max_distance = (float)PHYS_MAX_COORD;
    r->max_distance = max_distance;
    r->u[0] = dx / len, r->u[1] = dy / len, r->u[2] = dz / len;
    r->from = PbVec3{(float)origin.x, (float)origin.y, (float)origin.z, 0};
    r->whole = PbVec3{r->u[0] * max_distance, r->u[1] * max_distance, r->u[2] * max_distance, 0};
    return true;
}

// The hit of a ray the binding answered: where, the surface normal facing the ray, and the
// slot of the body met.
static RaycastHit ray_hit(PhysicsWorld *w, const RaySetup &r, Vec3 origin, uint32_t body_id, float fraction, uint32_t sub_shape,
                          uint64_t user_data) {
    RaycastHit hit = {};
    const float *u = r.u;
    hit.hit = 1;
    hit.distance = r.max_distance * fraction;
    for (int i = 0; i < 3; i++) {
        double o = i == 0 ? origin.x : i == 1 ? origin.y : origin.z;
        hit.position[i] = o + u[i] * hit.distance;
        hit.normal[i] = -u[i];
    }
    hit.body = physics_body_of_user_data(w, user_data);
    bool found = false;
    PbVec3 at{(float)hit.position[0], (float)hit.position[1], (float)hit.position[2], 0};
    PbVec3 n = pbind_body_interface_get_world_space_surface_normal(w->body_interface, body_id, sub_shape, at, &found);
    float nl = sqrtf(n.x * n.x + n.y * n.y + n.z * n.z);
    if (found && nl > 1e-5f) {
        float s = (n.x * u[0] + n.y * u[1] + n.z * u[2]) > 0 ? -1.0f / nl : 1.0f / nl;
        hit.normal[0] = n.x * s;
        hit.normal[1] = n.y * s;
        hit.normal[2] = n.z * s;
    }
    return hit;
}

// Up to 32 rays through one query of the binding, with room for each ray's set-up, start,
// whole ray, answer and index.
struct RayGroup { RaySetup *setup; PbVec3 *from, *whole; PbRayCastHit *hits; int *index; };
static void cast_group(PhysicsWorld *w, const PhysicsRay *rays, int n, RaycastHit *out, const RayGroup &g) {
    int cast = 0;
    for (int i = 0; i < n; i++) {
        out[i] = RaycastHit{};
        if (!w || !ray_setup(rays[i].max_distance, rays[i].origin, rays[i].direction, &g.setup[cast])) continue;
        g.from[cast] = g.setup[cast].from;
        g.whole[cast] = g.setup[cast].whole;
        g.index[cast++] = i;
    }
    if (!cast) return;
    physics_apply_pending_assemblies(w);   // no compound still holds a removed body's shape
    PbRayCastBatch b = {};
    b.origins = g.from;
    b.directions = g.whole;
    b.count = (uint32_t)cast;
    b.object_layer_filter = w->query_filter;
    b.hits = g.hits;
    pbind_narrow_phase_query_cast_rays(pbind_physics_system_get_narrow_phase_query(w->system), &b);
    for (int k = 0; k < cast; k++) {
        const PbRayCastHit &h = g.hits[k];
        if (!h.hit || h.fraction > 1.0f) continue;
        int i = g.index[k];
        out[i] = ray_hit(w, g.setup[k], rays[i].origin, h.body_id, h.fraction, h.sub_shape_id, h.user_data);
    }
}

void physics_raycasts(PhysicsWorld *w, const PhysicsRay *rays, int n, RaycastHit *out) {
    if (!rays || !out) return;
    const int GROUP = 32;
    RaySetup setup[GROUP];
    PbVec3 from[GROUP], whole[GROUP];
    PbRayCastHit hits[GROUP];
    int index[GROUP];
    for (int start = 0; start < n; start += GROUP)
        cast_group(w, rays + start, n - start < GROUP ? n - start : GROUP, out + start, RayGroup{setup, from, whole, hits, index});
}

RaycastHit physics_raycast(PhysicsWorld *w, float max_distance, Vec3 origin, Vec3 direction) {
    const PhysicsRay ray = {origin, direction, max_distance};
    RaySetup setup;
    PbVec3 from, whole;
    PbRayCastHit hit;
    int index;
    RaycastHit out;
    cast_group(w, &ray, 1, &out, RayGroup{&setup, &from, &whole, &hit, &index});
    return out;
}

// ---- explosions -----------------------------------------------------------------------------------
Vec3 physics_joint_midpoint(PhysicsWorld *w, int joint) {
    const JointRecord *r = physics_joint_get(w, joint);
    if (!r) return Vec3{0, 0, 0};
    return vec3_scale(vec3_add(physics_get_position(w, r->body_a), physics_get_position(w, r->body_b)), 0.5);
}

int physics_joints_break_in_radius(PhysicsWorld *w, float radius, Vec3 centre) {
    if (!w) return 0;
    int n = 0;
    physics_batch_begin(w);
    for (int j = 1; j < PHYS_MAX_JOINTS; j++) {
        int id = physics_joint_at(w, j);
        if (!id) continue;
        Vec3 m = physics_joint_midpoint(w, id);
        float dx = (float)(m.x - centre.x), dy = (float)(m.y - centre.y), dz = (float)(m.z - centre.z);
        if (dx * dx + dy * dy + dz * dz < radius * radius) {
            physics_joint_remove(w, id);
            n++;
        }
    }
    physics_batch_end(w);
    return n;
}
