// Joints and welded assemblies of the physics world: the joint table and each body's
// joint list, the constraints of hinges, balls, sliders, rods, springs and ropes, and the
// weld groups merged into one compound body each (split again when their welds change).
// Merging is costly, so weld changes inside a batch are applied once, at its end.
#include "physics/physics.h"
#include "physics/pbind.h"
#include "platform/log.h"
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Whether the assemblies' apply is rebuilding the constraints now.
static struct {
    // Counts how deep the apply is. While it is above zero, physics_assembly_split skips its own
    // constraint rebuild, because bodies are still being replaced and the apply rebuilds once at
    // its end.
    int applying;   // inside physics_assemblies_apply: it rebuilds the constraints itself
} g_joints;

// Bounds the query walks in find_slot and physics_has_moving_joint, so that a damaged list cannot
// hang them. Unlinking uses PHYS_MAX_JOINTS instead, since it has to reach a joint however deep it
// lies.
constexpr int LIST_WALK_MAX = 256;        // steps of a walk through one body's joint list
constexpr float DEG2RAD = 0.017453292f;

// Handle 0 stands for "no body", so the range starts at 1; joint slots follow the same rule.
static bool valid_handle(int h) { return h >= 1 && h < PHYS_MAX_BODIES; }
static bool valid_joint(int j) { return j >= 1 && j < PHYS_MAX_JOINTS; }
// Relies on hinge to rope being consecutive enum values. A kind placed between them would be
// counted in moving_joint_count and passed to physics_joint_build.
static bool moving_kind(uint8_t kind) { return kind >= PHYS_JOINT_HINGE && kind <= PHYS_JOINT_ROPE; }
// There are two marks for "no body": the slots store 0 and the binding returns PB_INVALID_BODY.
// Both are ruled out before the interface is asked.
static bool added(PhysicsWorld *w, uint32_t id) { return id && id != PB_INVALID_BODY && pbind_body_interface_is_added(w->body_interface, id); }

// A joint stands in the lists of both its bodies and carries one link for each. For a joint
// between bodies 2 and 9, a walk of body 2 follows next_a and a walk of body 9 follows next_b. A
// body on neither side would read next_b, which is why the walks also test involves.
static int next_in_list(const JointRecord &r, int body) { return r.body_a == body ? r.next_a : r.next_b; }
static bool involves(const JointRecord &r, int body) { return r.body_a == body || r.body_b == body; }

// ---- small vector helpers ------------------------------------------------------------------
static Vec3 conj_rotate(const float q[4], Vec3 v) {
    // The conjugate of a unit quaternion is its inverse, so this turns a world direction into the
    // body's own frame. It holds for unit quaternions only.
    const float c[4] = {-q[0], -q[1], -q[2], q[3]};
    return physics_quat_rotate(c, v);
}
// Tested before a joint touches the table or the lists, so a NaN or an infinity is refused while
// there is nothing to undo.
static bool finite_desc(const ConnectorDesc *d) {
    const double v[6] = {d->axis[0], d->axis[1], d->axis[2], d->point[0], d->point[1], d->point[2]};
    for (double x : v)
        if (!std::isfinite(x)) return false;
    const float p[6] = {d->limits_min, d->limits_max, d->stiffness, d->damping, d->motor, d->torque};
    for (float x : p)
        if (!std::isfinite(x)) return false;
    return true;
}
// Narrows to single precision, so far from the origin small differences are lost: near 1,000,000
// neighbouring floats are 0.0625 apart.
static PbVec3 pv(Vec3 v) { return PbVec3{(float)v.x, (float)v.y, (float)v.z, 0}; }
static Vec3 norm_f(Vec3 v) {   // normalised in float32, zero when zero
    float x = (float)v.x, y = (float)v.y, z = (float)v.z, l = sqrtf(x * x + y * y + z * z);
    return l > 0 ? Vec3{x / l, y / l, z / l} : Vec3{0, 0, 0};
}

// ---- lists ------------------------------------------------------------------------------------
static void list_push(PhysicsWorld *w, int j, int body, bool as_a) {
    // The new joint becomes the head, so a body's list runs from the newest joint to the oldest.
    // The side chosen by as_a must match the record's body_a or body_b, or later walks follow the
    // wrong link.
    JointRecord &r = w->joints[j];
    PhysicsBodySlot &s = w->slots[body];
    if (as_a) r.next_a = s.first_joint;
    else r.next_b = s.first_joint;
    s.first_joint = j;
}

// The list is singly linked, so the walk keeps the previous joint and patches that one's link for
// this body. With a list of 5, 3, 1, removing 3 makes joint 5 point to 1, through next_a or next_b
// depending on the side the body has in joint 5. A joint that is not found leaves the list as it
// was.
static void list_unlink(PhysicsWorld *w, int j, int body) {
    PhysicsBodySlot &s = w->slots[body];
    int prev = 0, cur = s.first_joint;
    for (int steps = 0; cur && valid_joint(cur) && steps < PHYS_MAX_JOINTS; steps++) {
        JointRecord &c = w->joints[cur];
        int next = next_in_list(c, body);
        if (cur == j) {
            if (!prev) s.first_joint = next;
            else if (w->joints[prev].body_a == body) w->joints[prev].next_a = next;
            else w->joints[prev].next_b = next;
            return;
        }
        // A record that does not name this body means the chain has run into another body's list;
        // going on could patch links that belong there.
        if (!involves(c, body)) return;
        prev = cur;
        cur = next;
    }
}

// Gives back the reference physics_joint_build took for the record. The pointer must end up null:
// that makes a second call harmless, and it is the mark by which
// physics_joints_rebuild_constraints knows that a joint needs a new constraint.
static void drop_constraint(PhysicsWorld *w, JointRecord &r) {
    if (!r.constraint) return;
    pbind_physics_system_remove_constraint(w->system, r.constraint);   // nothing when the system already let it go
    pbind_constraint_release(r.constraint);
    r.constraint = nullptr;
}

// ---- ids ------------------------------------------------------------------------------------------
static int id_of(const PhysicsWorld *w, int slot) { return slot | (int)(w->joints[slot].generation << PHYS_JOINT_SLOT_BITS); }

// The slot of a joint id whose joint is still there, 0 otherwise.
static int slot_of(const PhysicsWorld *w, int joint) {
    if (!w || joint <= 0) return 0;
    // The low bits hold the slot and the bits above them the generation. The mask keeps the index
    // inside the table, so the record may be read before the slot number itself is checked.
    int slot = joint & (PHYS_MAX_JOINTS - 1);
    uint32_t generation = (uint32_t)joint >> PHYS_JOINT_SLOT_BITS;
    const JointRecord &r = w->joints[slot];
    // The generation tells a reused slot from the joint that had it before. If slot 5 was handed
    // out as generation 0, its id is 5; once that joint is removed the slot is at generation 1, so
    // the old id 5 resolves to 0 even when a new joint lives there.
    return valid_joint(slot) && r.in_use && r.generation == generation ? slot : 0;
}

// ---- queries ------------------------------------------------------------------------------------
bool physics_joint_exists(PhysicsWorld *w, int joint) { return slot_of(w, joint) != 0; }

// The pointer leads into the table and does not follow the joint: after a removal the same record
// can serve another joint. Keep the id and ask again rather than holding the pointer.
JointRecord *physics_joint_get(PhysicsWorld *w, int joint) {
    int slot = slot_of(w, joint);
    return slot ? &w->joints[slot] : nullptr;
}

// Turns a bare slot number into a full id, so a caller can go through the slots from 1 and skip
// the ones that give 0.
int physics_joint_at(PhysicsWorld *w, int slot) { return w && valid_joint(slot) && w->joints[slot].in_use ? id_of(w, slot) : 0; }

// The slot of the in-use joint between a and b, 0 none.
static int find_slot(PhysicsWorld *w, int a, int b) {
    if (!w || !valid_handle(a) || !valid_handle(b)) return 0;
    // A joint between the two bodies stands in both lists, so walking one of them is enough.
    int body = w->slots[a].first_joint ? a : b;
    int j = w->slots[body].first_joint;
    for (int steps = 0; j && valid_joint(j) && steps < LIST_WALK_MAX; steps++) {
        const JointRecord &r = w->joints[j];
        if (!involves(r, body)) break;
        // The order of the bodies does not matter. When several joints link the pair, the newest
        // one is found, whatever its kind, because new joints enter at the head of the list.
        if (r.in_use && ((r.body_a == a && r.body_b == b) || (r.body_a == b && r.body_b == a))) return j;
        j = next_in_list(r, body);
    }
    return 0;
}

int physics_joint_find(PhysicsWorld *w, int a, int b) {
    int j = find_slot(w, a, b);
    return j ? id_of(w, j) : 0;
}

// The queries below see the assemblies as they are after every change so far: weld
// changes left pending outside a batch (body removals) are applied first.
bool physics_joined(PhysicsWorld *w, int a, int b) {
    // A body is not joined to itself here, while physics_same_assembly answers true for the same
    // question.
    if (!w || !valid_handle(a) || !valid_handle(b) || a == b) return false;
    physics_apply_pending_assemblies(w);
    // Group ids also cover indirect welds: with A welded to B and B to C, A and C share an id
    // without a joint between them. Id 0 means no group, so two zeros must not count as equal.
    if (w->assembly_ids[a] != 0 && w->assembly_ids[a] == w->assembly_ids[b]) return true;
    // Inside a batch the group ids are not yet renewed, but a new weld is already in the table, so
    // the pair's own joint is looked at as well.
    int j = find_slot(w, a, b);
    return j && w->joints[j].weld;
}

// Returns the binding id, which all members of a merged compound share and an unmerged body has to
// itself. Merging and splitting replace bodies, so the value is good for comparing now and not for
// keeping.
uint32_t physics_assembly_of(PhysicsWorld *w, int body) {
    physics_apply_pending_assemblies(w);
    const PhysicsBodySlot *s = physics_slot(w, body);
    return s ? s->body_id : 0;
}

bool physics_same_assembly(PhysicsWorld *w, int a, int b) {
    if (a == b) return true;
    // Two slots without a binding body would both give 0, so 0 is ruled out before the comparison.
    uint32_t x = physics_assembly_of(w, a);
    return x != 0 && x == physics_assembly_of(w, b);
}

uint8_t physics_is_assembly_member(PhysicsWorld *w, int body) {
    physics_apply_pending_assemblies(w);
    const PhysicsBodySlot *s = physics_slot(w, body);
    return s ? s->assembly_member : 0;
}

bool physics_has_moving_joint(PhysicsWorld *w, int body) {
    if (!w || !valid_handle(body)) return false;
    // Reads the joint records alone, so pending weld changes need not be applied first. Welds and
    // no-collide joints are stepped over.
    int j = w->slots[body].first_joint;
    for (int steps = 0; j && valid_joint(j) && steps < LIST_WALK_MAX; steps++) {
        const JointRecord &r = w->joints[j];
        if (!r.in_use || !involves(r, body)) return false;
        if (moving_kind(r.kind)) return true;
        j = next_in_list(r, body);
    }
    return false;
}

// ---- constraints -------------------------------------------------------------------------------
static void motor_limits(PbMotorSettings *m, float torque) {
    // A torque of 0.001 or less, zero and negative included, counts as not given and becomes
    // 100000. A torque of 50 limits the motor to -50..50. Force and torque limits are both set so
    // that one helper serves the hinge and the slider.
    float lim = torque > 0.001f ? torque : 100000.0f;
    m->mMinForceLimit = m->mMinTorqueLimit = -lim;
    m->mMaxForceLimit = m->mMaxTorqueLimit = lim;
}

// Works in world coordinates. The anchor serves hinges, balls and sliders; pos_a and pos_b serve
// rods, springs and ropes, and give a slider its direction when the axis is zero. The result is
// already in the physics system and carries one more reference, which the caller owns and
// drop_constraint gives back.
PbConstraint *physics_joint_build(PhysicsWorld *w, uint32_t id_a, uint32_t id_b, uint8_t kind, const float params[6], Vec3 pos_a,
                                  Vec3 pos_b, Vec3 anchor, Vec3 axis_in) {
    // Two members of one compound share a body id, and a constraint needs two different bodies.
    // The joint then stays a plain record until a split separates them and a rebuild tries again.
    if (!w || !params || id_a == id_b || !id_a || !id_b || id_a == PB_INVALID_BODY || id_b == PB_INVALID_BODY) return nullptr;
    if (!moving_kind(kind)) return nullptr;
    const uint32_t ids[2] = {id_a, id_b};
    // Both bodies stay locked while the settings become a constraint. Each way out after this line
    // has to destroy the lock.
    PbBodyLockMulti *lock = pbind_body_lock_multi_write_create(pbind_physics_system_get_body_lock_interface(w->system), ids, 2);
    PbBody *ba = pbind_body_lock_multi_write_get_body(lock, 0), *bb = pbind_body_lock_multi_write_get_body(lock, 1);
    if (!ba || !bb) {
        pbind_body_lock_multi_write_destroy(lock);
        return nullptr;
    }
    const float lo = params[0], hi = params[1], stiffness = params[2], damping = params[3], motor = params[4], torque = params[5];
    Vec3 axis = norm_f(axis_in);
    // norm_f returns zero for a zero axis, while a normalised one sums to at least about 1, so the
    // threshold only separates these two cases. For a slider, bodies at (0,0,0) and (4,0,0) then
    // give the axis (1,0,0).
    if (fabs(axis.x) + fabs(axis.y) + fabs(axis.z) < 1e-6) {
        axis = kind == PHYS_JOINT_SLIDER ? norm_f(vec3_sub(pos_b, pos_a)) : Vec3{0, 1, 0};
        if (fabs(axis.x) + fabs(axis.y) + fabs(axis.z) < 1e-6) axis = Vec3{0, 1, 0};   // bodies at one point
    }
    // The normal must be perpendicular to the axis. The cross product with X would shrink to
    // nothing for an axis close to X, so Z is used from 0.9 upwards. The axis (0,1,0) gives the
    // normal (0,0,-1), and (1,0,0) gives (0,-1,0).
    Vec3 normal = norm_f(fabs(axis.x) < 0.9 ? vec3_cross(axis, Vec3{1, 0, 0}) : vec3_cross(axis, Vec3{0, 0, 1}));
    PbConstraint *c = nullptr;
    if (kind == PHYS_JOINT_HINGE) {
        PbHingeConstraintSettings s;
        pbind_hinge_constraint_settings_init(&s);
        s.base.mSpace = 1;
        // Both bodies get the same world point and axes, so the joint is already satisfied when it
        // is made and does not pull the bodies at the start.
        s.mPoint1 = s.mPoint2 = pv(anchor);
        s.mHingeAxis1 = s.mHingeAxis2 = pv(axis);
        s.mNormalAxis1 = s.mNormalAxis2 = pv(normal);
        // Equal limits, such as the two zeros of a descriptor left unset, mean no limits, and the
        // initial settings stay. Limits come in degrees: -90..90 becomes about -1.571..1.571
        // radians.
        if (hi > lo) {
            s.mLimitsMin = lo * DEG2RAD;
            s.mLimitsMax = hi * DEG2RAD;
        }
        // The sign of the motor value is its direction, so its size is tested. The limits belong
        // to the settings and go in before creation; the state and the target speed are set on the
        // finished constraint. A value of 90 degrees per second becomes about 1.571 radians per
        // second.
        bool motored = fabsf(motor) > 1e-4f;
        if (motored) motor_limits(&s.mMotorSettings, torque);
        c = pbind_hinge_constraint_settings_create(&s, ba, bb);
        if (c && motored) {
            pbind_hinge_constraint_set_motor_state(c, PB_MOTOR_VELOCITY);
            pbind_hinge_constraint_set_target_angular_velocity(c, motor * DEG2RAD);
        }
    } else if (kind == PHYS_JOINT_BALL) {
        PbSixDOFConstraintSettings s;
        pbind_six_dof_constraint_settings_init(&s);
        s.base.mSpace = 1;
        s.mPosition1 = s.mPosition2 = pv(anchor);
        // The first three axes are translations and the last three rotations. A minimum above the
        // maximum locks an axis, and the full float range frees it, so the bodies share one point
        // and turn about it freely.
        for (int i = 0; i < 3; i++) {
            s.mLimitMin[i] = FLT_MAX;
            s.mLimitMax[i] = -FLT_MAX;
            s.mLimitMin[i + 3] = -FLT_MAX;
            s.mLimitMax[i + 3] = FLT_MAX;
        }
        c = pbind_six_dof_constraint_settings_create(&s, ba, bb);
    } else if (kind == PHYS_JOINT_SLIDER) {
        PbSliderConstraintSettings s;
        pbind_slider_constraint_settings_init(&s);
        s.base.mSpace = 1;
        s.mAutoDetectPoint = false;
        s.mPoint1 = s.mPoint2 = pv(anchor);
        s.mSliderAxis1 = s.mSliderAxis2 = pv(axis);
        s.mNormalAxis1 = s.mNormalAxis2 = pv(normal);
        // These are distances along the axis and the motor value below is a speed, so neither is
        // converted from degrees as it is for the hinge.
        if (hi > lo) {
            s.mLimitsMin = lo;
            s.mLimitsMax = hi;
        }
        bool motored = fabsf(motor) > 1e-4f;
        if (motored) motor_limits(&s.mMotorSettings, torque);
        c = pbind_slider_constraint_settings_create(&s, ba, bb);
        if (c && motored) {
            pbind_slider_constraint_set_motor_state(c, PB_MOTOR_VELOCITY);
            pbind_slider_constraint_set_target_velocity(c, motor);
        }
    } else {   // rod, spring, rope: between the bodies' positions
        PbDistanceConstraintSettings s;
        pbind_distance_constraint_settings_init(&s);
        s.base.mSpace = 1;
        s.mPoint1 = pv(pos_a);
        s.mPoint2 = pv(pos_b);
        float now = (float)vec3_length(vec3_sub(pos_b, pos_a));
        // A maximum above 0.05 is the length; otherwise the present distance is taken, but at
        // least 0.05. With no maximum given, bodies 3 apart get length 3, and bodies at one point
        // get 0.05.
        float len = hi > 0.05f ? hi : (now > 0.05f ? now : 0.05f);
        s.mMaxDistance = len;
        // A rod or spring has equal bounds and keeps its length; a rope may go slack. A rope of
        // length 5 with minimum 0 allows 0..5, and a minimum of 7 is not below the length and is
        // dropped to 0.
        s.mMinDistance = kind == PHYS_JOINT_ROPE ? (lo > 0 && lo < len ? lo : 0.0f) : len;
        if (kind == PHYS_JOINT_SPRING) {
            s.mLimitsSpringSettings.mMode = 0;   // frequency and damping
            // The stiffness parameter is used as a frequency. At 0.01 or less it becomes 2, and a
            // damping of zero or less becomes 0.2, so a spring left unset still swings and
            // settles.
            s.mLimitsSpringSettings.mFrequency = stiffness > 0.01f ? stiffness : 2.0f;
            s.mLimitsSpringSettings.mDamping = damping > 0 ? damping : 0.2f;
        }
        c = pbind_distance_constraint_settings_create(&s, ba, bb);
    }
    // Released before the null test, so that a failed creation does not leave the bodies locked.
    pbind_body_lock_multi_write_destroy(lock);
    if (!c) return nullptr;
    pbind_constraint_set_num_velocity_steps_override(c, 4);
    pbind_constraint_set_num_position_steps_override(c, 1);
    // This reference belongs to the joint record. Without it, the system letting go of the
    // constraint could free it while the record still points to it.
    pbind_constraint_add_ref(c);
    pbind_physics_system_add_constraint(w->system, c);
    return c;
}

// The order is a contract with physics_joint_build, which reads the six values by index; both have
// to change together.
static void desc_params(const ConnectorDesc &d, float out[6]) {
    out[0] = d.limits_min;
    out[1] = d.limits_max;
    out[2] = d.stiffness;
    out[3] = d.damping;
    out[4] = d.motor;
    out[5] = d.torque;
}

static Vec3 v3(const double v[3]) { return Vec3{v[0], v[1], v[2]}; }
static void put3(double out[3], Vec3 v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// Gives a constraint to each moving joint that has none, working from the anchors and the axis
// kept in the bodies' own frames. These outlive the bodies and constraints that merging and
// splitting throw away.
void physics_joints_rebuild_constraints(PhysicsWorld *w) {
    if (!w || w->moving_joint_count <= 0) return;   // welds only: no record to walk (every split asks)
    for (int j = 1; j < PHYS_MAX_JOINTS; j++) {
        JointRecord &r = w->joints[j];
        // Joints that still hold a constraint are left alone, so repeated calls make no second
        // one.
        if (!r.in_use || !moving_kind(r.kind) || r.constraint) continue;
        const PhysicsBodySlot *sa = physics_slot(w, r.body_a), *sb = physics_slot(w, r.body_b);
        // Ends without a body, or within one compound, are passed over; the joint stays in the
        // table and a later rebuild tries it again.
        if (!sa || !sb || !sa->body_id || !sb->body_id || sa->body_id == sb->body_id) continue;
        Vec3 pa, pb;
        float qa[4], qb[4];
        physics_slot_world_pose(w, sa, &pa, qa);
        physics_slot_world_pose(w, sb, &pb, qb);
        // For an unturned body at (10,0,0), a stored anchor of (1,0,0) gives the world point
        // (11,0,0).
        Vec3 anchor = vec3_add(pa, physics_quat_rotate(qa, v3(r.anchor_a)));
        // Relies on hinge, ball and slider coming before rod, spring and rope in the enum. For the
        // last three, creation leaves the stored anchors zero, so the ends fall on the bodies'
        // positions.
        Vec3 pos_a = r.kind <= PHYS_JOINT_SLIDER ? anchor : pa;
        Vec3 pos_b = r.kind <= PHYS_JOINT_SLIDER ? pb : vec3_add(pb, physics_quat_rotate(qb, v3(r.anchor_b)));
        Vec3 axis = physics_quat_rotate(qa, v3(r.axis_a));
        float params[6];
        desc_params(r.desc, params);
        r.constraint = physics_joint_build(w, sa->body_id, sb->body_id, r.kind, params, pos_a, pos_b, anchor, axis);
    }
}

// ---- creation and removal -------------------------------------------------------------------------
int physics_joint_create(PhysicsWorld *w, int a, int b, const ConnectorDesc *desc) {
    // Slot 0 stands for "none", so there is room for PHYS_MAX_JOINTS - 1 joints. A table that is
    // exactly full passes this test and is caught by the slot search below.
    if (!w || !a || !b || w->joint_count > PHYS_MAX_JOINTS - 1) return 0;
    if (a == b) return 0;   // a joint needs two bodies; one body twice would knot its own list
    if (desc && !finite_desc(desc)) {
        log_error("[Physics] joint: axis, point or parameter is not a number\n");
        return 0;
    }
    // Without a descriptor the joint is a weld.
    uint8_t kind = desc ? desc->kind : (uint8_t)PHYS_JOINT_WELD;
    if (kind > PHYS_JOINT_NO_COLLIDE) return 0;
    // Welding the same pair again returns the joint they have. Bodies that are only joined through
    // others, A and C in a chain A-B-C, have no joint of their own, so the call goes on and makes
    // one.
    if (kind == PHYS_JOINT_WELD && physics_joined(w, a, b))
        if (int j = physics_joint_find(w, a, b)) return j;   // the weld there already
    PhysicsBodySlot *sa = physics_slot(w, a), *sb = physics_slot(w, b);
    // Two static bodies have nothing to hold together. One static end is allowed.
    if (!sa || !sb || (sa->motion_kind == PHYS_STATIC && sb->motion_kind == PHYS_STATIC)) return 0;
    // No slot below the hint is free, so the search starts there. Creation moves the hint up to
    // the slot it finds, and removal lowers it: after joint 3 is freed with the hint at 8, the
    // next joint takes slot 3.
    int j = w->joint_free_hint > 1 ? w->joint_free_hint : 1;
    while (j < PHYS_MAX_JOINTS && w->joints[j].in_use) j++;
    w->joint_free_hint = j;
    if (j >= PHYS_MAX_JOINTS) return 0;
    JointRecord &r = w->joints[j];
    // The generation has to survive the clearing of the record, or ids given out for the slot's
    // earlier joints would become valid again.
    uint32_t generation = r.generation;
    memset(&r, 0, sizeof(r));
    r.generation = generation;
    r.body_a = a;
    r.body_b = b;
    list_push(w, j, a, true);
    list_push(w, j, b, false);
    r.in_use = 1;
    r.kind = kind;
    if (desc) r.desc = *desc;
    r.desc.kind = kind;
    w->joint_count++;
    if (moving_kind(kind)) w->moving_joint_count++;
    int id = id_of(w, j);
    // A no-collide joint is only a record: it has no constraint and does not change the weld
    // groups.
    if (kind == PHYS_JOINT_NO_COLLIDE) return id;
    if (kind == PHYS_JOINT_WELD) {
        r.weld = 1;
        // Welded bodies do not bounce. The rebuild of the group ids, the split and the compound's
        // settings apply the same zero, so it holds through each change of body.
        if (sa->body_id) pbind_body_interface_set_restitution(w->body_interface, sa->body_id, 0);
        if (sb->body_id) pbind_body_interface_set_restitution(w->body_interface, sb->body_id, 0);
        w->assemblies_dirty = 1;
        // Outside a batch this may merge at once and replace the binding bodies of both ends, so
        // body ids read before the call may no longer hold after it. Inside a batch the work waits
        // for its end.
        physics_apply_pending_assemblies(w);
        return id;
    }
    Vec3 pa, pb;
    float qa[4], qb[4];
    physics_slot_world_pose(w, sa, &pa, qa);
    physics_slot_world_pose(w, sb, &pb, qb);
    Vec3 mid = vec3_scale(vec3_add(pa, pb), 0.5);
    Vec3 anchor = mid, axis = {0, 1, 0};
    if (desc) {
        float sum = fabsf((float)desc->point[0]) + fabsf((float)desc->point[1]) + fabsf((float)desc->point[2]);
        // A point of all zeros means "not given" unless has_point is set, which lets a caller
        // really ask for the world origin. Without a point, bodies at x = 2 and x = 6 get an
        // anchor at x = 4.
        anchor = !desc->has_point && sum < 1e-8f ? mid : v3(desc->point);
        axis = v3(desc->axis);
    }
    if (kind <= PHYS_JOINT_SLIDER) {
        // The anchor is stored relative to each body, turned into its own frame, so it moves with
        // the body and can be turned back into a world point at any later rebuild.
        put3(r.anchor_a, conj_rotate(qa, vec3_sub(anchor, pa)));
        put3(r.anchor_b, conj_rotate(qb, vec3_sub(anchor, pb)));
        Vec3 n = vec3_length(axis) < 1e-6 ? Vec3{0, 1, 0} : vec3_normalize(axis);
        put3(r.axis_a, conj_rotate(qa, n));
    } else {
        r.axis_a[1] = 1;
    }
    r.has_frame = 1;
    float params[6];
    desc_params(r.desc, params);
    // A null result does not undo the joint. When both ends are in one compound, for instance, the
    // id is valid and the constraint follows once they are apart.
    r.constraint = physics_joint_build(w, sa->body_id, sb->body_id, kind, params, pa, pb, anchor, axis);
    return id;
}

// Frees a slot in use; its generation moves on, so the ids it gave out name nothing.
static void remove_slot(PhysicsWorld *w, int joint) {
    JointRecord &r = w->joints[joint];
    // Read now because the weld flag is cleared below. The kind is left in the record, since the
    // moving joint count still needs it after that.
    bool weld = r.weld || r.kind == PHYS_JOINT_WELD;
    // Unlinking reads the record's bodies and next links, so both lists are mended before the
    // links are cleared.
    if (valid_handle(r.body_a)) list_unlink(w, joint, r.body_a);
    if (r.body_b != r.body_a && valid_handle(r.body_b)) list_unlink(w, joint, r.body_b);
    r.next_a = r.next_b = 0;
    drop_constraint(w, r);
    r.in_use = r.weld = r.has_frame = 0;
    r.generation = (r.generation + 1) % PHYS_JOINT_GENERATIONS;
    if (w->joint_count > 0) w->joint_count--;
    if (moving_kind(r.kind) && w->moving_joint_count > 0) w->moving_joint_count--;
    if (joint < w->joint_free_hint) w->joint_free_hint = joint;
    if (weld) {
        // Losing a weld can break a compound apart, so the groups have to be worked out again;
        // inside a batch this happens once for all removed welds.
        w->assemblies_dirty = 1;
        physics_apply_pending_assemblies(w);
    } else if (w->batch_depth <= 0) {
        physics_assemblies_rebuild(w);   // inside a batch the welds, and so the ids, did not change
    }
}

void physics_joint_remove(PhysicsWorld *w, int joint) {
    // An id already removed resolves to no slot, so removing it twice does nothing the second
    // time.
    if (int slot = slot_of(w, joint)) remove_slot(w, slot);
}

int physics_body_remove_joints(PhysicsWorld *w, int body) {
    if (!w || !valid_handle(body)) return 0;
    int n = 0;
    // Without the batch, each weld removed would split and merge the group again.
    physics_batch_begin(w);
    for (int steps = 0; steps < PHYS_MAX_JOINTS; steps++) {
        // remove_slot unlinks the joint it frees, so reading the head again is what moves the loop
        // forward. It stops at an empty list or at a head that does not belong to this body.
        int j = w->slots[body].first_joint;
        if (!j || !valid_joint(j) || !w->joints[j].in_use || !involves(w->joints[j], body)) break;
        remove_slot(w, j);
        n++;
    }
    physics_batch_end(w);
    return n;
}

void physics_joints_clear(PhysicsWorld *w) {
    if (!w) return;
    physics_batch_begin(w);
    for (int j = 1; j < PHYS_MAX_JOINTS; j++)
        if (w->joints[j].in_use) remove_slot(w, j);
    physics_batch_end(w);
    // These resets come after the batch has ended, because the removals and the pending apply
    // still use the lists and the ids. The slots' generations are kept, so joint ids from before
    // the clear stay invalid.
    w->joint_count = 0;
    w->moving_joint_count = 0;
    memset(w->assembly_ids, 0, sizeof(w->assembly_ids));
    for (int h = 0; h < PHYS_MAX_BODIES; h++) w->slots[h].first_joint = 0;
}

// ---- assemblies ------------------------------------------------------------------------------------
static int uf_find(int *parent, int i) {
    while (parent[i] != i) {
        // Each step points a node at its grandparent and so shortens the path for later calls.
        // With 4 under 3, 3 under 2 and 2 under 1, finding 4 hangs it under 2 and returns 1.
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}
static void uf_unite(int *parent, int a, int b) {
    int ra = uf_find(parent, a), rb = uf_find(parent, b);
    if (ra != rb) parent[rb] = ra;
}
// Union-find over handles below n joined by the in-use welds.
static void weld_union(PhysicsWorld *w, int *parent, int n) {
    for (int i = 0; i < n; i++) parent[i] = i;
    for (int j = 1; j < PHYS_MAX_JOINTS; j++) {
        const JointRecord &r = w->joints[j];
        // Handles at or above n are skipped because parent has only n entries. Static bodies are
        // joined in like the others, so one static member marks its whole group later.
        if (r.in_use && r.weld && r.body_a > 0 && r.body_b > 0 && r.body_a < n && r.body_b < n) uf_unite(parent, r.body_a, r.body_b);
    }
}

// Numbers the groups of two or more welded bodies from 1, with 0 for bodies in none. With welds
// 2-5 and 5-9 and a lone body 3, bodies 2, 5 and 9 get id 1 and body 3 keeps 0. Numbers are dealt
// out anew on each call, so they are for comparing only. When memory runs out all ids stay 0.
void physics_assemblies_rebuild(PhysicsWorld *w) {
    if (!w) return;
    memset(w->assembly_ids, 0, sizeof(w->assembly_ids));
    w->next_assembly_id = 1;
    bool any = false;
    for (int j = 1; j < PHYS_MAX_JOINTS && !any; j++) any = w->joints[j].in_use && w->joints[j].weld;
    if (!any) return;
    int n = (int)w->high_water;
    int *parent = (int *)malloc(sizeof(int) * n), *count = (int *)calloc(n, sizeof(int)), *ids = (int *)calloc(n, sizeof(int));
    if (parent && count && ids) {
        weld_union(w, parent, n);
        // Group sizes have to be complete before ids are given, which is why the slots are passed
        // over twice.
        for (int h = 1; h < n; h++)
            if (w->slots[h].in_use) count[uf_find(parent, h)]++;
        for (int h = 1; h < n; h++) {
            PhysicsBodySlot &s = w->slots[h];
            if (!s.in_use) continue;
            int root = uf_find(parent, h);
            if (count[root] < 2) continue;
            if (!ids[root]) ids[root] = w->next_assembly_id++;
            w->assembly_ids[h] = ids[root];
            if (s.body_id) pbind_body_interface_set_restitution(w->body_interface, s.body_id, 0);
        }
    }
    free(parent);
    free(count);
    free(ids);
}

// Bodies that fail this test keep their own body although they still belong to the weld group. A
// static slot passes, but the apply does not merge a group that has a static member.
bool physics_slot_can_merge(PhysicsWorld *w, int body) {
    const PhysicsBodySlot *s = physics_slot(w, body);
    return s && added(w, s->body_id) && !s->collision_disabled && (s->motion_kind == PHYS_STATIC || s->motion_kind == PHYS_DYNAMIC) &&
           s->object_layer != PHYS_LAYER_KINEMATIC && s->object_layer != PHYS_LAYER_FLAG1;
}

// The old binding body must already be gone or handed over: the slot's id is overwritten here
// without destroying anything. On failure the slot is left with body id 0.
uint32_t physics_slot_recreate_body(PhysicsWorld *w, int body, Vec3 p, const float q[4], Vec3 v, Vec3 av) {
    PhysicsBodySlot *s = physics_slot(w, body);
    if (!s) return 0;
    s->body_id = 0;
    PbShape *shape = physics_slot_shape(s);   // a rebuild says nothing of a failed box, sphere or hull
    if (!shape) return 0;
    PbBodyCreationSettings cs;
    physics_slot_body_settings(s, body, &cs);
    cs.mPosition = pv(p);
    cs.mRotation = PbQuat{q[0], q[1], q[2], q[3]};
    cs.mLinearVelocity = pv(v);
    cs.mAngularVelocity = pv(av);
    cs.shape = shape;
    uint32_t id = pbind_body_interface_create_and_add_body(w->body_interface, &cs, s->motion_kind == PHYS_STATIC ? PB_DONT_ACTIVATE : PB_ACTIVATE);
    // The body holds its own reference to the shape by now, so the one taken from
    // physics_slot_shape goes back.
    pbind_shape_release(shape);
    s->body_id = id == PB_INVALID_BODY ? 0 : id;
    return s->body_id;
}

static void clear_member(PhysicsBodySlot *s) {
    s->assembly_member = s->assembly_anchor = 0;
    s->local_offset[0] = s->local_offset[1] = s->local_offset[2] = 0;
    s->local_rotation[0] = s->local_rotation[1] = s->local_rotation[2] = 0;
    s->local_rotation[3] = 1;
}

// Members' joints lose the constraints that held the compound: the binding lets a
// constraint go with its body, so the records let go of theirs first.
static void drop_member_constraints(PhysicsWorld *w, uint32_t id) {
    for (int j = 1; j < PHYS_MAX_JOINTS; j++) {
        JointRecord &r = w->joints[j];
        if (!r.in_use || !r.constraint) continue;
        const PhysicsBodySlot *sa = physics_slot(w, r.body_a), *sb = physics_slot(w, r.body_b);
        if ((sa && sa->body_id == id) || (sb && sb->body_id == id)) drop_constraint(w, r);
    }
}

// A member's pose in world coordinates, copied out so that it survives the body it was read from.
// The rotation is stored x, y, z, w.
struct MemberPose { int handle; Vec3 p; float q[4]; };

// Breaks the compound x into one body per member, each at its present pose. An id that is not in
// the world, or that has no members, changes nothing; settle_left_compounds relies on this.
void physics_assembly_split(PhysicsWorld *w, uint32_t x) {
    if (!w || !added(w, x)) return;
    int n = 0;
    for (uint32_t h = 1; h < w->high_water; h++) {
        const PhysicsBodySlot &s = w->slots[h];
        n += s.in_use && s.assembly_member && s.body_id == x ? 1 : 0;
    }
    if (!n) return;
    MemberPose *m = (MemberPose *)malloc(sizeof(MemberPose) * n);
    // Running out of memory here leaves the compound whole, since nothing has been changed yet.
    if (!m) return;
    PbBodyInterface *bi = w->body_interface;
    // Velocities and poses come from the compound, so they have to be read before it is destroyed
    // below.
    PbVec3 lv = pbind_body_interface_get_linear_velocity(bi, x), av = pbind_body_interface_get_angular_velocity(bi, x);
    int k = 0;
    for (uint32_t h = 1; h < w->high_water && k < n; h++) {
        PhysicsBodySlot &s = w->slots[h];
        if (!s.in_use || !s.assembly_member || s.body_id != x) continue;
        m[k].handle = (int)h;
        physics_slot_world_pose(w, &s, &m[k].p, m[k].q);
        k++;
    }
    // Has to come before the body goes, because the records still point to constraints attached to
    // it.
    drop_member_constraints(w, x);
    pbind_body_interface_remove_body(bi, x);
    pbind_body_interface_destroy_body(bi, x);
    for (int i = 0; i < k; i++) {
        PhysicsBodySlot &s = w->slots[m[i].handle];
        clear_member(&s);
        s.body_id = 0;
        if (physics_slot_recreate_body(w, m[i].handle, m[i].p, m[i].q, Vec3{lv.x, lv.y, lv.z}, Vec3{av.x, av.y, av.z}))
            pbind_body_interface_set_restitution(bi, s.body_id, 0);
    }
    free(m);
    if (!g_joints.applying) physics_joints_rebuild_constraints(w);
}

// The binding ids of every assembly member, sorted, so that the members a compound
// holds are counted without a scan of every slot per group.
struct MemberIds {
    // One entry per member, so an id appears as often as its compound has members.
    uint32_t *ids;
    int count;
};
static int members_on(const MemberIds &m, uint32_t id) {
    // Needs the ids sorted. Among 4, 4, 4, 9 the id 4 is counted three times.
    std::pair<uint32_t *, uint32_t *> r = std::equal_range(m.ids, m.ids + m.count, id);
    return (int)(r.second - r.first);
}

// The group as it stands is one compound already: nothing to do.
static bool merged_exactly(PhysicsWorld *w, const int *members, int count, const MemberIds &ids) {
    // The group counts as merged when its members share one body, exactly one is the anchor, and
    // no other slot is on that body. The last test catches a cut weld: a compound of 5 whose group
    // now has 4 still holds a stranger and must be built again.
    uint32_t h = w->slots[members[0]].body_id;
    if (!h) return false;
    int anchors = 0;
    for (int i = 0; i < count; i++) {
        const PhysicsBodySlot &s = w->slots[members[i]];
        if (!s.assembly_member || s.body_id != h) return false;
        anchors += s.assembly_anchor ? 1 : 0;
    }
    if (anchors != 1) return false;
    return members_on(ids, h) == count;
}

// A member's shape (one reference) as a sub shape at its pose about centre; false without one.
// A part's kept shape is taken rather than built again.
static bool member_sub_shape(PhysicsWorld *w, PbSubShapeSettings *sub, const MemberPose &pose, Vec3 centre) {
    PhysicsBodySlot &slot = w->slots[pose.handle];
    PbShape *shape = slot.part_shape ? slot.part_shape : physics_slot_shape(&slot);
    // The reference moves from the slot to the sub shape. Without clearing the pointer the same
    // reference would be given back twice.
    slot.part_shape = nullptr;
    if (!shape) return false;
    pbind_compound_sub_shape_init(sub);
    sub->mShape = shape;
    // The compound body starts unturned at centre, so the plain difference is the local offset and
    // the world rotation is also the local one.
    sub->mPosition = pv(vec3_sub(pose.p, centre));
    sub->mRotation = PbQuat{pose.q[0], pose.q[1], pose.q[2], pose.q[3]};
    sub->mUserData = (uint32_t)pose.handle;
    return true;
}

// The members' sub shapes (one reference each, released here), placed about centre,
// become one compound body; each member's own body, if any, gives way to it. False
// when no compound could be made (the members keep what bodies they had).
static bool compound_from_members(PhysicsWorld *w, PbSubShapeSettings *subs, const MemberPose *poses, int nsub, Vec3 centre,
                                  Vec3 lv, Vec3 av) {
    PbBodyInterface *bi = w->body_interface;
    PbShape *compound = nullptr;
    if (nsub >= 2) {
        PbCompoundShapeSettings cs;
        pbind_static_compound_shape_settings_init(&cs);
        cs.sub_shapes = subs;
        cs.num_sub_shapes = (uint64_t)nsub;
        PbErrorText *err = nullptr;
        if (!pbind_static_compound_shape_create(&cs, &compound, &err)) {
            log_error("[Physics] assembly: %s\n", pbind_string_get(err));
            compound = nullptr;
        }
        pbind_string_free(err);
    }
    // The compound keeps references of its own, so those taken for the sub shapes go back whether
    // or not it was made.
    for (int i = 0; i < nsub; i++) pbind_shape_release(subs[i].mShape);
    // The last point at which nothing has been taken from the members, so false leaves their
    // bodies as they were.
    if (!compound) return false;
    // The members' own bodies give way to the compound.
    for (int i = 0; i < nsub; i++) {
        PhysicsBodySlot &s = w->slots[poses[i].handle];
        uint32_t id = s.body_id;
        s.body_id = 0;
        // Parts coming from physics_assembly_create have no body yet, so there may be nothing to
        // remove.
        if (id && pbind_body_interface_is_added(bi, id)) {
            pbind_body_interface_remove_body(bi, id);
            pbind_body_interface_destroy_body(bi, id);
        }
    }
    PbBodyCreationSettings bs;
    pbind_body_creation_settings_init(&bs);
    bs.mPosition = pv(centre);
    bs.mLinearVelocity = pv(lv);
    bs.mAngularVelocity = pv(av);
    // The compound carries the first member's handle, and that member is marked as the anchor
    // below; each sub shape carries its own member's handle.
    bs.mUserData = (uint64_t)poses[0].handle;
    bs.mObjectLayer = PHYS_LAYER_DYNAMIC;
    bs.mMotionType = PB_DYNAMIC;
    bs.mAllowDynamicOrKinematic = true;
    bs.mAllowSleeping = true;
    bs.mFriction = 0.8f;
    bs.mRestitution = 0;
    bs.mLinearDamping = 0.08f;
    bs.mAngularDamping = 0.15f;
    bs.mNumVelocityStepsOverride = 4;
    bs.mNumPositionStepsOverride = 1;
    bs.shape = compound;
    uint32_t id = pbind_body_interface_create_and_add_body(bi, &bs, PB_ACTIVATE);
    pbind_shape_release(compound);
    for (int i = 0; i < nsub; i++) {
        PhysicsBodySlot &s = w->slots[poses[i].handle];
        clear_member(&s);
        // The members' own bodies are already gone here, so they are made again at the saved
        // poses. The function still returns true, because the members have been dealt with.
        if (id == 0 || id == PB_INVALID_BODY) {
            physics_slot_recreate_body(w, poses[i].handle, poses[i].p, poses[i].q, lv, av);
            continue;
        }
        s.body_id = id;
        put3(s.local_offset, vec3_sub(poses[i].p, centre));
        float q[4] = {poses[i].q[0], poses[i].q[1], poses[i].q[2], poses[i].q[3]};
        float l = sqrtf(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // The rotation is normalised, and one of almost no length becomes the identity.
        for (int c = 0; c < 4; c++) s.local_rotation[c] = l < 1e-8f ? (c == 3 ? 1.0f : 0.0f) : q[c] / l;
        s.assembly_member = 1;
        s.assembly_anchor = i == 0 ? 1 : 0;
    }
    return true;
}

// One weld group of mergeable dynamic members becomes one compound body. A member whose
// shape cannot be built stays a body of its own.
static void merge_group(PhysicsWorld *w, int *members, int count, PbSubShapeSettings *subs, MemberPose *poses, const MemberIds &ids) {
    if (merged_exactly(w, members, count, ids)) return;
    for (int i = 0; i < count; i++) {
        PhysicsBodySlot &s = w->slots[members[i]];
        // One split clears the member mark of all slots on that compound, so members further along
        // are not split again. Two compounds joined by a new weld are both taken apart here and
        // then merged as one.
        if (s.assembly_member) physics_assembly_split(w, s.body_id);
    }
    PbBodyInterface *bi = w->body_interface;
    Vec3 centre = {0, 0, 0};
    for (int i = 0; i < count; i++) {
        poses[i].handle = members[i];
        physics_slot_world_pose(w, &w->slots[members[i]], &poses[i].p, poses[i].q);
        centre = vec3_add(centre, poses[i].p);
    }
    // The plain mean of the positions, without regard to mass. Members at x = 0, 2 and 7 give a
    // centre of 3 and offsets of -3, -1 and 4.
    centre = vec3_scale(centre, 1.0 / count);
    int nsub = 0;
    Vec3 lv = {0, 0, 0}, av = {0, 0, 0};
    int nvel = 0;
    for (int i = 0; i < count; i++) {
        PhysicsBodySlot &s = w->slots[members[i]];
        // nsub does not advance, so the next member reuses the place, and this one keeps the body
        // it has.
        if (!member_sub_shape(w, &subs[nsub], poses[i], centre)) continue;
        poses[nsub] = poses[i];   // the included members, in order, from here on
        nsub++;
        // The compound starts with the mean velocity of its members: one moving at 6 and two at
        // rest give 2.
        if (added(w, s.body_id)) {   // after the splits every member has its own body
            PbVec3 a = pbind_body_interface_get_linear_velocity(bi, s.body_id), b = pbind_body_interface_get_angular_velocity(bi, s.body_id);
            lv = vec3_add(lv, Vec3{a.x, a.y, a.z});
            av = vec3_add(av, Vec3{b.x, b.y, b.z});
            nvel++;
        }
    }
    if (nvel) {
        lv = vec3_scale(lv, 1.0 / nvel);
        av = vec3_scale(av, 1.0 / nvel);
    }
    compound_from_members(w, subs, poses, nsub, centre, lv, av);
}

// Takes a slot and leaves the finished shape in it for physics_assembly_create. The slot owns that
// reference until member_sub_shape takes it over.
int physics_part_create(PhysicsWorld *w, const PhysicsPartDesc *d) {
    PbShape *shape;
    int h = physics_slot_take(w, d, &shape);
    // Kept for the assembly, unless built from more hull points than the slot keeps
    // (the assembly then builds it from those it kept, as a body of the slot would).
    if (h && !(d->shape_kind == PHYS_HULL && d->hull_point_count > PHYS_MAX_HULL_POINTS)) w->slots[h].part_shape = shape;
    else pbind_shape_release(shape);
    return h;
}

// Builds a compound straight from parts that have no bodies yet. No welds are made here: the next
// physics_assemblies_apply splits the compound unless joints weld its members, so those belong in
// the same batch. A part that could get no body has its handle in parts set to 0, and the result
// is still true.
bool physics_assembly_create(PhysicsWorld *w, int *parts, const Vec3 *positions, const Vec3 *rotations, int count) {
    if (!w || !parts || !positions || !rotations || count < 1) return false;
    for (int i = 0; i < count; i++) {
        const PhysicsBodySlot *s = physics_slot(w, parts[i]);
        // All parts are checked before anything is changed, so a refusal leaves them as they were.
        if (!s || s->body_id || s->motion_kind != PHYS_DYNAMIC) return false;
    }
    // on the stack for the few parts most assemblies have
    enum { ON_STACK = 32 };
    PbSubShapeSettings subs_room[ON_STACK];
    MemberPose poses_room[ON_STACK];
    bool on_heap = count > ON_STACK;
    PbSubShapeSettings *subs = on_heap ? (PbSubShapeSettings *)malloc(sizeof(PbSubShapeSettings) * count) : subs_room;
    MemberPose *poses = on_heap ? (MemberPose *)malloc(sizeof(MemberPose) * count) : poses_room;
    if (!subs || !poses) {
        if (on_heap) free(subs), free(poses);
        return false;
    }
    // The poses as the parts' own bodies would hold them: in single precision.
    int nsub = 0;
    Vec3 centre = {0, 0, 0};
    for (int i = 0; i < count; i++) {
        MemberPose &m = poses[i];
        m.handle = parts[i];
        m.p = Vec3{(float)physics_clamp_coord(positions[i].x), (float)physics_clamp_coord(positions[i].y),
                   (float)physics_clamp_coord(positions[i].z)};
        physics_euler_to_quat(rotations[i], m.q);
        float l = sqrtf(m.q[0] * m.q[0] + m.q[1] * m.q[1] + m.q[2] * m.q[2] + m.q[3] * m.q[3]);
        for (int c = 0; c < 4; c++) m.q[c] = l < 1e-8f ? (c == 3 ? 1.0f : 0.0f) : m.q[c] / l;
        centre = vec3_add(centre, m.p);
    }
    centre = vec3_scale(centre, 1.0 / count);
    for (int i = 0; i < count; i++) {
        // nsub is never above i, so packing the poses to the front does not overwrite one that is
        // still to be read.
        if (member_sub_shape(w, &subs[nsub], poses[i], centre)) poses[nsub++] = poses[i];
    }
    bool merged = nsub >= 2 && compound_from_members(w, subs, poses, nsub, centre, Vec3{0, 0, 0}, Vec3{0, 0, 0});
    // compound_from_members releases the shapes whenever it runs. With fewer than two it was not
    // called, so the single one is released here.
    if (!merged && nsub < 2)
        for (int i = 0; i < nsub; i++) pbind_shape_release(subs[i].mShape);
    // Parts outside the compound: a body of their own, else freed.
    for (int i = 0; i < count; i++) {
        // Members of the compound have its id by now, so only parts left out of it go on.
        if (physics_slot(w, parts[i])->body_id) continue;
        Vec3 p = Vec3{(float)physics_clamp_coord(positions[i].x), (float)physics_clamp_coord(positions[i].y),
                      (float)physics_clamp_coord(positions[i].z)};
        float q[4];
        physics_euler_to_quat(rotations[i], q);
        PhysicsBodySlot *s = &w->slots[parts[i]];
        pbind_shape_release(s->part_shape);
        s->part_shape = nullptr;
        if (!physics_slot_recreate_body(w, parts[i], p, q, Vec3{0, 0, 0}, Vec3{0, 0, 0})) {
            physics_slot_give_back(w, parts[i]);
            parts[i] = 0;
        }
    }
    if (on_heap) free(subs), free(poses);
    return true;
}

// Weld groups of any size merge: the compound shape has no limit on its children.
bool physics_compound_left(PhysicsWorld *w, uint32_t id) {
    if (!w || !id) return false;
    int32_t &n = w->left_compound_count;
    // Only repeats in a row are caught here; others are sorted out when the list is settled.
    if (n > 0 && w->left_compounds[n - 1] == id) return true;   // members of one compound go together
    // When the list is full the compound is not noted, and false tells the caller so.
    if (n >= PHYS_MAX_BODIES) return false;
    w->left_compounds[n++] = id;
    w->assemblies_dirty = 1;
    return true;
}

// The compounds removed members left: split where members remain (to be merged
// again as their welds now say), destroyed where none does. One pass over the slots.
static void settle_left_compounds(PhysicsWorld *w) {
    int32_t n = w->left_compound_count;
    if (n <= 0) return;
    w->left_compound_count = 0;
    uint32_t *ids = (uint32_t *)malloc(sizeof(uint32_t) * n);
    uint8_t *held = (uint8_t *)calloc(n, 1);
    PbBodyInterface *bi = w->body_interface;
    if (!ids || !held) {   // no room to sort: each compound split for the members left, or destroyed
        for (int32_t i = 0; i < n; i++) {
            uint32_t id = w->left_compounds[i];
            physics_assembly_split(w, id);
            // The split did nothing if no member was left, so a body still in the world here is an
            // empty compound.
            if (!added(w, id)) continue;
            pbind_body_interface_remove_body(bi, id);
            pbind_body_interface_destroy_body(bi, id);
        }
        free(ids);
        free(held);
        return;
    }
    memcpy(ids, w->left_compounds, sizeof(uint32_t) * n);
    std::sort(ids, ids + n);
    // Sorted for the binary search and made unique so that each compound is settled once: 9, 4, 9
    // becomes 4, 9.
    n = (int32_t)(std::unique(ids, ids + n) - ids);
    for (uint32_t h = 1; h < w->high_water; h++) {
        const PhysicsBodySlot &s = w->slots[h];
        if (!s.in_use || !s.assembly_member) continue;
        const uint32_t *at = std::lower_bound(ids, ids + n, s.body_id);
        if (at != ids + n && *at == s.body_id) held[at - ids] = 1;
    }
    for (int32_t i = 0; i < n; i++) {
        if (!added(w, ids[i])) continue;   // already split by another change
        if (held[i]) {
            physics_assembly_split(w, ids[i]);
            continue;
        }
        drop_member_constraints(w, ids[i]);
        pbind_body_interface_remove_body(bi, ids[i]);
        pbind_body_interface_destroy_body(bi, ids[i]);
    }
    free(ids);
    free(held);
}

void physics_assemblies_apply(PhysicsWorld *w) {
    if (!w) return;
    // The order below matters: constraints go before their bodies do, abandoned compounds are
    // settled before groups are formed, groups are merged or split next, and constraints return
    // last, between the final bodies.
    g_joints.applying++;
    for (int j = 1; j < PHYS_MAX_JOINTS; j++)
        if (w->joints[j].in_use && moving_kind(w->joints[j].kind)) drop_constraint(w, w->joints[j]);
    settle_left_compounds(w);
    physics_assemblies_rebuild(w);
    int n = (int)w->high_water;
    if (n > 1) {
        int *parent = (int *)malloc(sizeof(int) * n);
        int *count = (int *)calloc(n, sizeof(int)), *mergeable = (int *)calloc(n, sizeof(int));
        uint8_t *is_static = (uint8_t *)calloc(n, 1), *handled = (uint8_t *)calloc(n, 1);
        int *start = (int *)calloc(n + 1, sizeof(int)), *order = (int *)malloc(sizeof(int) * n), *members = (int *)malloc(sizeof(int) * n);
        PbSubShapeSettings *subs = (PbSubShapeSettings *)malloc(sizeof(PbSubShapeSettings) * n);
        MemberPose *poses = (MemberPose *)malloc(sizeof(MemberPose) * n);
        // If memory runs out merging is skipped, but the temporary arrays are freed and the
        // constraints below are still rebuilt.
        if (parent && count && mergeable && is_static && handled && start && order && members && subs && poses) {
            weld_union(w, parent, n);
            for (int h = 1; h < n; h++) {
                if (!w->slots[h].in_use) continue;
                int r = uf_find(parent, h);
                count[r]++;
                // A single static member keeps its whole group from being merged.
                if (w->slots[h].motion_kind == PHYS_STATIC) is_static[r] = 1;
            }
            // Each root's slots in slot order: a counting sort by root.
            for (int h = 1; h < n; h++)
                if (w->slots[h].in_use) start[uf_find(parent, h) + 1]++;
            // Sizes were counted one place up, so the running sum turns them into ranges: root r
            // owns order[start[r]] up to, but not including, order[start[r + 1]]. With two slots
            // under root 1 and three under root 4, the ranges are 0..1 and 2..4.
            for (int i = 0; i < n; i++) start[i + 1] += start[i];
            int *fill = handled ? (int *)calloc(n, sizeof(int)) : nullptr;
            if (fill) {
                for (int h = 1; h < n; h++)
                    if (w->slots[h].in_use) {
                        int r = uf_find(parent, h);
                        order[start[r] + fill[r]++] = h;
                    }
                free(fill);
                // Members of compounds as they stand before this pass; a group merged in
                // this pass is not looked at again in it.
                MemberIds ids = {(uint32_t *)malloc(sizeof(uint32_t) * n), 0};
                if (ids.ids) {
                    for (int h = 1; h < n; h++)
                        if (w->slots[h].in_use && w->slots[h].assembly_member) ids.ids[ids.count++] = w->slots[h].body_id;
                    // Sorted for members_on. The list may go stale when a compound shared by two
                    // groups is split for the first, but the second group's slots are then no
                    // longer members, and merged_exactly turns them down before it counts.
                    std::sort(ids.ids, ids.ids + ids.count);
                }
                for (int h = 1; h < n && ids.ids; h++) {
                    if (!w->slots[h].in_use || handled[h]) continue;
                    int r = uf_find(parent, h);
                    if (is_static[r] || count[r] < 2) continue;
                    int k = 0;
                    for (int i = start[r]; i < start[r + 1]; i++) {
                        // The whole group is marked, including members that cannot merge, so it is
                        // handled once, when its lowest slot comes up.
                        handled[order[i]] = 1;
                        if (physics_slot_can_merge(w, order[i])) members[k++] = order[i];
                    }
                    mergeable[r] = k;
                    if (k >= 2) merge_group(w, members, k, subs, poses, ids);
                }
                free(ids.ids);
                for (int h = 1; h < n; h++) {
                    PhysicsBodySlot &s = w->slots[h];
                    if (!s.in_use || !s.assembly_member) continue;
                    int r = uf_find(parent, h);
                    // Catches members still in a compound whose group no longer qualifies, as
                    // after the last weld is cut or when a static body is welded on. The first
                    // split clears the marks of the others, so the loop passes over them.
                    if (is_static[r] || mergeable[r] <= 1) physics_assembly_split(w, s.body_id);
                }
            }
        }
        free(parent);
        free(count);
        free(mergeable);
        free(is_static);
        free(handled);
        free(start);
        free(order);
        free(members);
        free(subs);
        free(poses);
    }
    g_joints.applying--;
    // Each moving joint lost its constraint at the start, so this builds them all anew where the
    // ends now lie on two different bodies.
    physics_joints_rebuild_constraints(w);
}
