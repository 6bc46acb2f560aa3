// Body poses, motion and state: world poses (a welded member's derived from its compound),
// Euler angles, velocities and impulses, static / dynamic changes, collision layers and
// switches, keep-awake and the step flags. Values from outside are checked before use.
#include "physics/physics.h"
#include "physics/pbind.h"
#include <cmath>

static bool finite_vec(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// NaN fails both comparisons and comes back unchanged, so the setters below test with finite_vec
// before they clamp.
static double clampd(double v, double lim) { return v > lim ? lim : v < -lim ? -lim : v; }
static Vec3 clamp_vec(Vec3 v, double lim) { return Vec3{clampd(v.x, lim), clampd(v.y, lim), clampd(v.z, lim)}; }

// ---- quaternions (x, y, z, w) -------------------------------------------------------------
static void quat_mul(const float a[4], const float b[4], float out[4]) {
    // The product turns by b first and then by a, so swapping the arguments gives a different
    // pose. The result is built in r because out may be the same array as a or b.
    float r[4] = {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                  a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
    for (int i = 0; i < 4; i++) out[i] = r[i];
}
static void quat_normalise(float q[4]) {
    float l = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A length near zero has no direction to keep and would blow up in the division, so it becomes
    // the identity, no turn.
    if (l < 1e-8f) {
        q[0] = q[1] = q[2] = 0;
        q[3] = 1;
        return;
    }
    for (int i = 0; i < 4; i++) q[i] /= l;
}
// Needs a unit quaternion, otherwise the result is scaled as well as turned. For q = (0, 0,
// 0.7071, 0.7071), 90 degrees about Z, and v = (1, 0, 0), t is (0, 1.4142, 0) and the result is
// (0, 1, 0).
static Vec3 quat_rotate(const float q[4], const double v[3]) {
    // v + 2w (u x v) + 2 u x (u x v)
    double ux = q[0], uy = q[1], uz = q[2], w = q[3];
    double tx = 2 * (uy * v[2] - uz * v[1]), ty = 2 * (uz * v[0] - ux * v[2]), tz = 2 * (ux * v[1] - uy * v[0]);
    return Vec3{v[0] + w * tx + (uy * tz - uz * ty), v[1] + w * ty + (uz * tx - ux * tz), v[2] + w * tz + (ux * ty - uy * tx)};
}

Vec3 physics_quat_rotate(const float q[4], Vec3 v) {
    const double d[3] = {v.x, v.y, v.z};
    return quat_rotate(q, d);
}

void physics_quat_to_euler(const float q[4], Vec3 *deg) {
    double x = q[0], y = q[1], z = q[2], w = q[3];
    // Sine of the Y angle, for a rotation made of X first, then Y, then Z, the same order that
    // physics_euler_to_quat builds.
    double s = 2 * (y * w - x * z);
    const double r2d = 57.295776;
    if (fabs(s) >= 0.9999) {
        deg->x = 0;
        deg->y = s > 0 ? 90.0 : -90.0;
        deg->z = atan2(2 * (z * w - x * y), 1 - 2 * (y * y + z * z)) * r2d;
        return;
    }
    // Here s is below 0.9999 in size, so rounding cannot push it outside what asin accepts.
    deg->y = asin(s) * r2d;
    deg->x = atan2(2 * (x * w + y * z), 1 - 2 * (x * x + y * y)) * r2d;
    deg->z = atan2(2 * (z * w + x * y), 1 - 2 * (y * y + z * z)) * r2d;
}

void physics_euler_to_quat(Vec3 deg, float q[4]) {
    // No turn (most bricks): the identity, exactly what the sines and cosines of 0 give.
    if (deg.x == 0 && deg.y == 0 && deg.z == 0 && !std::signbit(deg.x) && !std::signbit(deg.y) && !std::signbit(deg.z)) {
        q[0] = q[1] = q[2] = 0.0f;
        q[3] = 1.0f;
        return;
    }
    // A quaternion holds half the angle, hence the division by 2. A turn of 90 degrees about Z
    // gives c = 0.7854 and q = (0, 0, 0.7071, 0.7071).
    double a = deg.x * 0.017453292 / 2, b = deg.y * 0.017453292 / 2, c = deg.z * 0.017453292 / 2;
    q[0] = (float)(cos(c) * sin(a) * cos(b) - sin(c) * cos(a) * sin(b));
    q[1] = (float)(cos(c) * cos(a) * sin(b) + sin(c) * sin(a) * cos(b));
    q[2] = (float)(sin(c) * cos(a) * cos(b) - cos(c) * sin(a) * sin(b));
    q[3] = (float)(cos(c) * cos(a) * cos(b) + sin(c) * sin(a) * sin(b));
}

// ---- world poses ------------------------------------------------------------------------------
void physics_slot_world_pose(PhysicsWorld *w, const PhysicsBodySlot *s, Vec3 *pos, float q[4]) {
    // Needs a slot that has a body; the callers in this file make sure of it through posed().
    PbVec3 p;
    PbQuat r;
    pbind_body_interface_get_position_and_rotation(w->body_interface, s->body_id, &p, &r);
    float bq[4] = {r.x, r.y, r.z, r.w};
    Vec3 bp = Vec3{p.x, p.y, p.z};
    // A lone body's pose is the slot's pose. A member shares its body with the other parts of the
    // compound, so its own place must be worked out from the offset and rotation kept in its slot.
    if (!s->assembly_member) {
        *pos = bp;
        for (int i = 0; i < 4; i++) q[i] = bq[i];
        return;
    }
    // Normalised in a copy, as the slot is read-only here.
    float lr[4] = {s->local_rotation[0], s->local_rotation[1], s->local_rotation[2], s->local_rotation[3]};
    quat_normalise(lr);
    *pos = vec3_add(bp, quat_rotate(bq, s->local_offset));
    // The member's own turn comes first and the compound's on top. With the body at (10, 0, 0)
    // turned 90 degrees about Z and a local offset of (1, 0, 0), the member stands at (10, 1, 0).
    quat_mul(bq, lr, q);
    quat_normalise(q);
}

// The inverse of physics_slot_world_pose: reading the pose back gives what was set here, up to
// rounding and clamping. For a member the whole compound moves, and every other slot that shares
// the body moves with it.
void physics_slot_set_world_pose(PhysicsWorld *w, PhysicsBodySlot *s, Vec3 pos, const float q_in[4], bool activate) {
    float q[4] = {q_in[0], q_in[1], q_in[2], q_in[3]};
    quat_normalise(q);
    // A coordinate that is not finite becomes 0 here, and one beyond the limit is pulled back to
    // it.
    pos = Vec3{physics_clamp_coord(pos.x), physics_clamp_coord(pos.y), physics_clamp_coord(pos.z)};
    if (s->assembly_member) {   // move the compound so that this member lands at the pose
        float lr[4] = {s->local_rotation[0], s->local_rotation[1], s->local_rotation[2], s->local_rotation[3]};
        quat_normalise(lr);
        // The conjugate is the inverse only for a unit quaternion, so lr has to be normalised
        // before this.
        float conj[4] = {-lr[0], -lr[1], -lr[2], lr[3]};
        float bq[4];
        // World rotation is body times local, so the body's rotation is the wanted one times the
        // inverse of the local one.
        quat_mul(q, conj, bq);
        quat_normalise(bq);
        // The offset is turned by the new body rotation, not the old one. A member with offset (1,
        // 0, 0) and no local turn, wanted at (10, 1, 0) and turned 90 degrees about Z, puts the
        // body at (10, 0, 0).
        pos = vec3_sub(pos, quat_rotate(bq, s->local_offset));
        for (int i = 0; i < 4; i++) q[i] = bq[i];
    }
    pbind_body_interface_set_position_and_rotation(w->body_interface, s->body_id, PbVec3{(float)pos.x, (float)pos.y, (float)pos.z, 0},
                                                   PbQuat{q[0], q[1], q[2], q[3]}, activate ? PB_ACTIVATE : PB_DONT_ACTIVATE);
}

// A slot can be in use while its body_id is still 0, so functions that must touch the simulation's
// body come through here rather than through physics_slot alone.
static PhysicsBodySlot *posed(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = physics_slot(w, body);
    return s && s->body_id ? s : nullptr;
}

// A body that does not exist reads as the origin, so the result alone does not tell the two apart.
Vec3 physics_get_position(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = posed(w, body);
    if (!s) return Vec3{0, 0, 0};
    Vec3 p;
    float q[4];
    physics_slot_world_pose(w, s, &p, q);
    return p;
}

void physics_get_rotation(PhysicsWorld *w, int body, Vec3 *out) {
    if (!out) return;
    *out = Vec3{0, 0, 0};
    PhysicsBodySlot *s = posed(w, body);
    if (!s) return;
    Vec3 p;
    float q[4];
    physics_slot_world_pose(w, s, &p, q);
    physics_quat_to_euler(q, out);
}

Mat4 physics_get_transform(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = posed(w, body);
    if (!s) return mat4_identity();
    Vec3 p;
    float q[4];
    physics_slot_world_pose(w, s, &p, q);
    float x = q[0], y = q[1], z = q[2], qw = q[3];
    Mat4 m = mat4_identity();
    // The matrix is stored by columns: the turned X, Y and Z axes start at 0, 4 and 8, and the
    // position at 12. For 90 degrees about Z, m[0] is 0 and m[1] is 1, so X points along Y. There
    // is no scale in it.
    m.m[0] = 1 - 2 * (y * y + z * z);
    m.m[1] = 2 * (x * y + z * qw);
    m.m[2] = 2 * (x * z - y * qw);
    m.m[4] = 2 * (x * y - z * qw);
    m.m[5] = 1 - 2 * (x * x + z * z);
    m.m[6] = 2 * (y * z + x * qw);
    m.m[8] = 2 * (x * z + y * qw);
    m.m[9] = 2 * (y * z - x * qw);
    m.m[10] = 1 - 2 * (x * x + y * y);
    m.m[12] = (float)p.x;
    m.m[13] = (float)p.y;
    m.m[14] = (float)p.z;
    return m;
}

// The current rotation is read and handed back, because the simulation call sets both at once.
// Static bodies are moved without being activated.
void physics_set_position(PhysicsWorld *w, int body, Vec3 p) {
    PhysicsBodySlot *s = posed(w, body);
    if (!s || !finite_vec(p)) return;
    Vec3 old;
    float q[4];
    physics_slot_world_pose(w, s, &old, q);
    physics_slot_set_world_pose(w, s, p, q, s->motion_kind != PHYS_STATIC);
}

// The part turns about its own position. If it is a welded member, the rest of its compound swings
// around that point.
void physics_set_rotation(PhysicsWorld *w, int body, Vec3 deg) {
    PhysicsBodySlot *s = posed(w, body);
    if (!s || !finite_vec(deg)) return;
    Vec3 p;
    float old[4], q[4];
    physics_slot_world_pose(w, s, &p, old);
    physics_euler_to_quat(deg, q);
    physics_slot_set_world_pose(w, s, p, q, s->motion_kind != PHYS_STATIC);
}

void physics_set_transform(PhysicsWorld *w, int body, const float xa[3], const float ya[3]) {
    PhysicsBodySlot *s = posed(w, body);
    if (!s || !xa || !ya) return;
    Vec3 x = vec3_normalize(Vec3{xa[0], xa[1], xa[2]}), y0 = vec3_normalize(Vec3{ya[0], ya[1], ya[2]});
    if (!finite_vec(x) || !finite_vec(y0)) return;
    // X keeps its direction and Y gives way: Z is made square to both, then Y is rebuilt from Z
    // and X. With xa = (1, 0, 0) and ya = (1, 1, 0), Z is (0, 0, 1) and Y becomes (0, 1, 0).
    Vec3 z = vec3_normalize(vec3_cross(x, y0));
    Vec3 y = vec3_normalize(vec3_cross(z, x));
    // Columns X, Y, Z to a quaternion by the trace method.
    double m00 = x.x, m11 = y.y, m22 = z.z, tr = m00 + m11 + m22;
    float q[4];
    // Each branch takes the root for a component that is large in its case, so r stays well away
    // from 0 as a divisor. For 90 degrees about Z the trace is 1, r is 2.828, and q[2] and q[3]
    // are both 0.7071.
    if (tr > 0) {
        double r = sqrt(tr + 1.0) * 2;
        q[3] = (float)(0.25 * r);
        q[0] = (float)((y.z - z.y) / r);
        q[1] = (float)((z.x - x.z) / r);
        q[2] = (float)((x.y - y.x) / r);
    } else if (m00 > m11 && m00 > m22) {
        // Half turns land in this and the next two branches, as their trace is -1. For 180 degrees
        // about X, r is 4 and q is (1, 0, 0, 0).
        double r = sqrt(1.0 + m00 - m11 - m22) * 2;
        q[3] = (float)((y.z - z.y) / r);
        q[0] = (float)(0.25 * r);
        q[1] = (float)((y.x + x.y) / r);
        q[2] = (float)((z.x + x.z) / r);
    } else if (m11 > m22) {
        double r = sqrt(1.0 + m11 - m00 - m22) * 2;
        q[3] = (float)((z.x - x.z) / r);
        q[0] = (float)((y.x + x.y) / r);
        q[1] = (float)(0.25 * r);
        q[2] = (float)((z.y + y.z) / r);
    } else {
        double r = sqrt(1.0 + m22 - m00 - m11) * 2;
        q[3] = (float)((x.y - y.x) / r);
        q[0] = (float)((z.x + x.z) / r);
        q[1] = (float)((z.y + y.z) / r);
        q[2] = (float)(0.25 * r);
    }
    Vec3 p;
    float old[4];
    physics_slot_world_pose(w, s, &p, old);
    physics_slot_set_world_pose(w, s, p, q, s->motion_kind != PHYS_STATIC);
}

static Vec3 from_pb(PbVec3 v) { return Vec3{v.x, v.y, v.z}; }
// Narrows to float, so the setters clamp their values before they come here.
static PbVec3 to_pb(Vec3 v) { return PbVec3{(float)v.x, (float)v.y, (float)v.z, 0}; }

// A welded member reports the velocity of the body it shares, not one worked out for its own place
// in the compound.
Vec3 physics_get_linear_velocity(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = posed(w, body);
    return s ? from_pb(pbind_body_interface_get_linear_velocity(w->body_interface, s->body_id)) : Vec3{0, 0, 0};
}
Vec3 physics_get_angular_velocity(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = posed(w, body);
    return s ? from_pb(pbind_body_interface_get_angular_velocity(w->body_interface, s->body_id)) : Vec3{0, 0, 0};
}
void physics_set_linear_velocity(PhysicsWorld *w, int body, Vec3 v) {
    PhysicsBodySlot *s = posed(w, body);
    // Each axis is clamped on its own, so a vector over the limit can change direction as well as
    // length.
    if (s && finite_vec(v)) pbind_body_interface_set_linear_velocity(w->body_interface, s->body_id, to_pb(clamp_vec(v, PHYS_MAX_SPEED)));
}
void physics_set_angular_velocity(PhysicsWorld *w, int body, Vec3 v) {
    PhysicsBodySlot *s = posed(w, body);
    if (s && finite_vec(v)) pbind_body_interface_set_angular_velocity(w->body_interface, s->body_id, to_pb(clamp_vec(v, PHYS_MAX_SPEED)));
}
void physics_add_impulse_at(PhysicsWorld *w, int body, Vec3 impulse, Vec3 point) {
    PhysicsBodySlot *s = posed(w, body);
    if (!s || !finite_vec(impulse) || !finite_vec(point)) return;
    // On a welded member the push goes to the whole compound's body.
    pbind_body_interface_add_impulse_at_point(w->body_interface, s->body_id, to_pb(clamp_vec(impulse, 1e9)), to_pb(clamp_vec(point, PHYS_MAX_COORD)));
    pbind_body_interface_activate_body(w->body_interface, s->body_id);
}
void physics_wake(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = posed(w, body);
    if (s) pbind_body_interface_activate_body(w->body_interface, s->body_id);
}

// ---- type changes -----------------------------------------------------------------------------
void physics_make_dynamic(PhysicsWorld *w, int body, float restitution) {
    PhysicsBodySlot *s = posed(w, body);
    // Both must match: a dynamic part that its collision flags put on another layer still goes
    // through and ends up on the dynamic layer.
    if (!s || (s->motion_kind == PHYS_DYNAMIC && s->object_layer == PHYS_LAYER_DYNAMIC)) return;
    if (!std::isfinite(restitution)) restitution = 0;
    PbBodyInterface *bi = w->body_interface;
    uint32_t id = s->body_id;
    // Velocities and pose are read before the layer, shape and motion type change and are written
    // back afterwards, so the switch itself does not move or stop the body.
    PbVec3 v = pbind_body_interface_get_linear_velocity(bi, id), av = pbind_body_interface_get_angular_velocity(bi, id);
    PbVec3 p;
    PbQuat q;
    pbind_body_interface_get_position_and_rotation(bi, id, &p, &q);
    pbind_body_interface_set_object_layer(bi, id, PHYS_LAYER_DYNAMIC);
    if (s->shape_kind == PHYS_MESH) {   // meshes do not move: a box of the part's size does
        // The kind has to change first, because physics_slot_shape builds from what the slot says.
        s->shape_kind = PHYS_BOX;
        PbShape *box = physics_slot_shape(s);
        if (box) {
            pbind_body_interface_set_shape(bi, id, box, true, PB_DONT_ACTIVATE);
            // Gives up the reference that came with building the box, once the body has been
            // handed the shape.
            pbind_shape_release(box);
        }
        pbind_shape_release(s->mesh_shape);
        s->mesh_shape = nullptr;
    }
    pbind_body_interface_set_motion_type(bi, id, PB_DYNAMIC, PB_DONT_ACTIVATE);
    if (!s->assembly_member) pbind_body_interface_set_shape(bi, id, pbind_body_interface_get_shape(bi, id), true, PB_DONT_ACTIVATE);
    pbind_body_interface_set_position_and_rotation(bi, id, p, q, PB_DONT_ACTIVATE);
    pbind_body_interface_set_linear_velocity(bi, id, v);
    pbind_body_interface_set_angular_velocity(bi, id, av);
    // A negative restitution means "leave the slots' own values": the body gets 0, while the loop
    // below skips the slots.
    pbind_body_interface_set_restitution(bi, id, restitution < 0 ? 0 : restitution);
    pbind_body_interface_set_gravity_factor(bi, id, 1.0f);
    // The calls above ask for no activation, so the body is woken here, once its velocities are
    // back in place.
    pbind_body_interface_activate_body(bi, id);
    // Every slot on this body changes with it, or welded members would disagree about their kind.
    // If slots 3 and 7 share a body, making 3 dynamic marks 7 as well. Slot 0 is never handed out,
    // and high_water is one past the highest slot taken.
    for (uint32_t i = 1; i < w->high_water; i++) {
        PhysicsBodySlot *o = &w->slots[i];
        if (!o->in_use || o->body_id != id) continue;
        o->motion_kind = PHYS_DYNAMIC;
        o->object_layer = PHYS_LAYER_DYNAMIC;
        if (restitution >= 0) o->restitution = restitution;
    }
    // Comes after the loop so that the rebuild starts from slots that already hold their new kind.
    physics_joints_rebuild_constraints(w);
}

void physics_make_static(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = posed(w, body);
    if (!s || (s->motion_kind == PHYS_STATIC && s->object_layer == PHYS_LAYER_STATIC)) return;
    PbBodyInterface *bi = w->body_interface;
    uint32_t id = s->body_id;
    PbVec3 p;
    PbQuat q;
    pbind_body_interface_get_position_and_rotation(bi, id, &p, &q);
    // Stopped before the motion type changes; physics_make_dynamic carries velocities over, so a
    // later switch back should find the body at rest.
    pbind_body_interface_set_linear_velocity(bi, id, PbVec3{});
    pbind_body_interface_set_angular_velocity(bi, id, PbVec3{});
    pbind_body_interface_set_object_layer(bi, id, PHYS_LAYER_STATIC);
    pbind_body_interface_set_motion_type(bi, id, PB_STATIC, PB_DONT_ACTIVATE);
    pbind_body_interface_set_position_and_rotation(bi, id, p, q, PB_DONT_ACTIVATE);
    for (uint32_t i = 1; i < w->high_water; i++) {
        PhysicsBodySlot *o = &w->slots[i];
        if (!o->in_use || o->body_id != id) continue;
        o->motion_kind = PHYS_STATIC;
        o->object_layer = PHYS_LAYER_STATIC;
    }
}

// The slot and the simulation must agree. A part with collision switched off, or on another layer
// because of its flags, does not count as dynamic even if its body moves.
bool physics_is_dynamic(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = posed(w, body);
    return s && !s->collision_disabled && s->motion_kind == PHYS_DYNAMIC && s->object_layer == PHYS_LAYER_DYNAMIC &&
           pbind_body_interface_get_motion_type(w->body_interface, s->body_id) == PB_DYNAMIC;
}

// Taken from the size, not from the slot's mass field, at one unit of mass per unit of volume.
// Half extents of 1, 0.5 and 2 give 8.
static float slot_mass(const PhysicsBodySlot *s) {
    double m;
    if (s->shape_kind == PHYS_SPHERE) {
        // A sphere counts as the cube around it: radius 1.5 gives 27. A radius of 0 falls back to
        // the first half extent.
        double d = s->radius > 0 ? 2.0 * s->radius : 2.0 * s->half_extents[0];
        m = d * d * d;
    } else {
        m = 8.0 * s->half_extents[0] * s->half_extents[1] * s->half_extents[2];
    }
    // Half extents are limited in size but may be negative, which would turn the product negative.
    m = fabs(m);
    return (float)(m < 0.25 ? 0.25 : m > 250 ? 250 : m);
}

float physics_get_mass(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = physics_slot(w, body);
    if (!s) return 0;
    if (!s->assembly_member) return slot_mass(s);
    // Each member is held to 0.25 to 250 before it is added, so the total may pass 250: two
    // members at the cap give 500.
    double sum = 0;
    for (uint32_t i = 1; i < w->high_water; i++)
        if (w->slots[i].in_use && w->slots[i].body_id == s->body_id) sum += slot_mass(&w->slots[i]);
    return sum > 0 ? (float)sum : 1.0f;
}

// ---- collision layers and switches --------------------------------------------------------------
static uint16_t own_layer(const PhysicsBodySlot *s) {
    // The lowest set bit of the three wins, so flags of 3 give the kinematic layer. With none of
    // them set, as for 8, the motion kind decides.
    if (s->collision_flags & 1) return PHYS_LAYER_KINEMATIC;
    if (s->collision_flags & 2) return PHYS_LAYER_FLAG1;
    if (s->collision_flags & 4) return PHYS_LAYER_FLAG2;
    return s->motion_kind == PHYS_STATIC ? PHYS_LAYER_STATIC : s->motion_kind == PHYS_KINEMATIC ? PHYS_LAYER_KINEMATIC : PHYS_LAYER_DYNAMIC;
}

void physics_set_collision_flags(PhysicsWorld *w, int body, uint64_t flags, uint64_t mask) {
    PhysicsBodySlot *s = physics_slot(w, body);
    if (!s) return;
    // Zero means "keep what is there", for the flags and the mask alike.
    if (flags) s->collision_flags = flags;
    if (mask) s->collision_mask = mask;
    s->object_layer = own_layer(s);
    // While collision is off only the slot learns the new layer; physics_restore_collision hands
    // it to the body later.
    if (s->body_id && !s->collision_disabled) pbind_body_interface_set_object_layer(w->body_interface, s->body_id, s->object_layer);
}

bool physics_disable_collision(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = physics_slot(w, body);
    if (!s || s->collision_disabled) return false;
    // The slot's object_layer is left alone, since it is what the restore goes back to. The return
    // value is true only for the call that made the change.
    s->collision_disabled = 1;
    if (s->body_id) pbind_body_interface_set_object_layer(w->body_interface, s->body_id, PHYS_LAYER_DISABLED);
    return true;
}

// Changes the layer used for queries and leaves the object layer as it is. It shares one flag with
// physics_disable_collision, so whichever runs first makes the other return false until collision
// is restored.
bool physics_disable_collision_for_queries(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = physics_slot(w, body);
    if (!s || s->collision_disabled) return false;
    s->collision_disabled = 1;
    if (s->body_id) pbind_body_interface_set_query_layer(w->body_interface, s->body_id, PHYS_LAYER_DISABLED);
    return true;
}

void physics_restore_collision(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = physics_slot(w, body);
    if (!s || !s->collision_disabled) return;
    s->collision_disabled = 0;
    if (s->body_id) pbind_body_interface_set_object_layer(w->body_interface, s->body_id, s->object_layer);
}

void physics_keep_awake(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = physics_slot(w, body);
    if (!s) return;
    // The slot remembers the choice because physics_slot_body_settings reads it for any body made
    // from the slot later; the lock below changes the present one.
    s->keep_awake = 1;
    PbBodyLock *l = pbind_body_lock_write_create(pbind_physics_system_get_body_lock_interface(w->system), s->body_id);
    if (pbind_body_lock_write_succeeded(l)) pbind_body_set_allow_sleeping(pbind_body_lock_write_get_body(l), false);
    // The lock object is destroyed whether or not the lock was gained.
    pbind_body_lock_write_destroy(l);
}

void physics_clear_spin_lock(PhysicsWorld *w, int body) {
    PhysicsBodySlot *s = physics_slot(w, body);
    if (s) s->spin_lock = 0;
}

void physics_set_drag_exempt(PhysicsWorld *w, int body, int32_t value) {
    PhysicsBodySlot *s = physics_slot(w, body);
    // Only the low eight bits are kept, so 256 is stored as 0.
    if (s) s->drag_exempt = (uint8_t)value;
}
