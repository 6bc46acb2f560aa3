// Physics binding: bodies. Ids carry a slot index and a sequence number so a stale id
// never finds a reused slot; locks are validated look-ups (one thread, nothing to wait on).
// A body's library transform sits at its shape's centre of mass; poses here are the shape origin's.
#include "physics/pbind_impl.h"
#include <cmath>

void pbind_body_creation_settings_init(PbBodyCreationSettings *s) {
    if (!s) return;
    *s = PbBodyCreationSettings{};
    s->mRotation = PbQuat{0, 0, 0, 1};
    s->mMotionType = PB_DYNAMIC;
    s->mAllowedDOFs = 0x3f;
    s->mUseManifoldReduction = true;
    s->mAllowSleeping = true;
    s->mFriction = 0.2f;
    s->mLinearDamping = 0.05f;
    s->mAngularDamping = 0.05f;
    s->mMaxLinearVelocity = 500.0f;
    s->mMaxAngularVelocity = 0.25f * 3.14159265f * 60.0f;
    s->mGravityFactor = 1.0f;
    s->mInertiaMultiplier = 1.0f;
}

PbBody *pb_lookup(const PbPhysicsSystem *s, uint32_t id) {
    if (!s || id == PB_INVALID_BODY) return nullptr;
    uint32_t index = id & PB_BODY_INDEX_MASK;
    if (index >= s->bodies.size()) return nullptr;
    PbBody *b = s->bodies[index];
    return b && b->id == id ? b : nullptr;
}

// Per-second damping v' = v (1 - c dt) per step, as the library's v' = v (1 - d)^dt.
static float convert_damping(float c, float dt) {
    if (c <= 0) return 0;
    float keep = 1.0f - c * dt;
    if (keep <= 0) return 1.0f;
    return 1.0f - powf(keep, 1.0f / dt);
}
void pb_body_apply_damping(PbBody *b, float dt) {
    b->rb->setDamping(convert_damping(b->lin_damping, dt), convert_damping(b->ang_damping, dt));
}

void pb_body_apply_mass(PbBody *b) {
    btRigidBody *rb = b->rb;
    int flags = rb->getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
    if (b->motion == PB_DYNAMIC) {
        float mass = b->shape->density * b->shape->volume;
        if (!(mass > 0)) mass = 1.0f;
        rb->setMassProps(mass, b->shape->inertia_unit * (mass * b->inertia_mult));
    } else {
        rb->setMassProps(0, btVector3(0, 0, 0));
        rb->setLinearVelocity(btVector3(0, 0, 0));
        rb->setAngularVelocity(btVector3(0, 0, 0));
        flags |= b->motion == PB_STATIC ? btCollisionObject::CF_STATIC_OBJECT : btCollisionObject::CF_KINEMATIC_OBJECT;
    }
    rb->setCollisionFlags(flags);
    rb->updateInertiaTensor();
    rb->setGravity(b->sys->gravity * b->gravity_factor);
}

static void body_readd(PbBody *b) {
    if (!b->added) return;
    b->sys->world->remove_body(b->rb);
    b->sys->world->add_body(b->rb);
}

static void apply_motion_quality(PbBody *b) {
    if (b->motion_quality == 1) {
        float r = b->shape->inner_radius;
        b->rb->setCcdMotionThreshold(r * b->sys->settings.linear_cast_threshold);
        b->rb->setCcdSweptSphereRadius(r * 0.9f);
    } else {
        b->rb->setCcdMotionThreshold(0);
    }
}

void pb_body_apply_sleeping(PbBody *b) {
    if (b->motion == PB_STATIC) return;
    // A body resting under gravity shakes by about one step of gravity's pull, so the
    // sleep threshold is at least that (the settings' own value applies in weak gravity).
    const PbPhysicsSettings &st = b->sys->settings;
    float shake = (float)b->sys->gravity.length() * b->sys->damping_dt * 1.25f;
    float lin = st.point_velocity_sleep_threshold > shake ? st.point_velocity_sleep_threshold : shake;
    b->rb->setSleepingThresholds(lin, lin);
    if (!(b->allow_sleeping && st.allow_sleeping)) b->rb->forceActivationState(DISABLE_DEACTIVATION);
    else if (b->rb->getActivationState() == DISABLE_DEACTIVATION) b->rb->forceActivationState(ACTIVE_TAG);
}

static btTransform com_transform(const PbShape *sh, PbVec3 p, PbQuat q) {
    btQuaternion r = pb_q(q);
    if (r.length2() < 1e-12f) r = btQuaternion::getIdentity();
    r.normalize();
    btTransform t(r, pb_v(p));
    t.setOrigin(t * sh->com);
    return t;
}

uint32_t pbind_body_interface_create_and_add_body(PbBodyInterface *bi, const PbBodyCreationSettings *s, PbActivation a) {
    PbPhysicsSystem *sys = (PbPhysicsSystem *)bi;
    if (!sys || !sys->world || !s || !s->shape || sys->free_list.empty()) return PB_INVALID_BODY;
    uint32_t index = sys->free_list.back();
    sys->free_list.pop_back();
    PbBody *b = new PbBody();
    b->sys = sys;
    b->shape = s->shape;
    pbind_shape_add_ref(s->shape);
    // Sequence numbers run 1 ... 255, so no id is ever 0 and a reused slot gets a new id.
    sys->seq[index] = (uint8_t)(sys->seq[index] == 255 ? 1 : sys->seq[index] + 1);
    b->id = ((uint32_t)sys->seq[index] << 24) | index;
    b->user_data = s->mUserData;
    b->layer = s->mObjectLayer;
    b->motion = s->mMotionType <= 2 ? (PbMotionType)s->mMotionType : PB_DYNAMIC;
    b->allow_sleeping = s->mAllowSleeping;
    b->allow_dyn_or_kin = s->mAllowDynamicOrKinematic;
    b->kin_vs_nondyn = s->mSensorDetectsStatic;
    b->is_sensor = s->mIsSensor;
    b->motion_quality = s->mMotionQuality;
    b->friction = s->mFriction;
    b->restitution = s->mRestitution;
    b->lin_damping = s->mLinearDamping;
    b->ang_damping = s->mAngularDamping;
    b->max_lin = s->mMaxLinearVelocity;
    b->max_ang = s->mMaxAngularVelocity;
    b->gravity_factor = s->mGravityFactor;
    b->inertia_mult = s->mInertiaMultiplier > 0 ? s->mInertiaMultiplier : 1.0f;
    b->vel_steps = s->mNumVelocityStepsOverride;
    b->pos_steps = s->mNumPositionStepsOverride;
    pbind_collision_group_init(&b->group);
    btRigidBody::btRigidBodyConstructionInfo ci(0, nullptr, s->shape->bt, btVector3(0, 0, 0));
    ci.m_startWorldTransform = com_transform(s->shape, s->mPosition, s->mRotation);
    ci.m_friction = s->mFriction;
    ci.m_restitution = s->mRestitution;
    b->rb = new btRigidBody(ci);
    b->rb->setUserPointer(b);
    b->rb->setUserIndex((int)b->id);   // id and user data also on the library record, for walks over its list
    b->rb->setUserIndex2((int)(uint32_t)b->user_data);
    b->rb->setUserIndex3((int)(uint32_t)(b->user_data >> 32));
    b->rb->setFlags((s->mApplyGyroscopicForce ? BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY : 0) | BT_DISABLE_WORLD_GRAVITY);
    pb_body_apply_mass(b);
    pb_body_apply_damping(b, sys->damping_dt);
    apply_motion_quality(b);
    if (b->motion != PB_STATIC) {
        b->rb->setLinearVelocity(pb_v(s->mLinearVelocity));
        b->rb->setAngularVelocity(pb_v(s->mAngularVelocity));
    }
    sys->bodies[index] = b;
    sys->num_bodies++;
    sys->world->add_body(b->rb);
    b->added = true;
    pb_body_apply_sleeping(b);
    if (b->motion == PB_STATIC || a == PB_DONT_ACTIVATE) {
        if (b->rb->getActivationState() != DISABLE_DEACTIVATION) b->rb->setActivationState(ISLAND_SLEEPING);
    } else {
        b->rb->activate(true);
    }
    return b->id;
}

void pb_body_free(PbPhysicsSystem *s, PbBody *b) {
    uint32_t index = b->id & PB_BODY_INDEX_MASK;
    if (b->added) s->world->remove_body(b->rb);
    delete b->rb;
    pbind_shape_release(b->shape);
    pb_group_filter_release(b->group.filter);
    s->bodies[index] = nullptr;
    s->free_list.push_back(index);
    s->num_bodies--;
    delete b;
}

void pbind_body_interface_remove_body(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || !b->added) return;
    b->sys->world->remove_body(b->rb);
    b->added = false;
}

void pbind_body_interface_destroy_body(PbBodyInterface *bi, uint32_t id) {
    PbPhysicsSystem *s = (PbPhysicsSystem *)bi;
    PbBody *b = pb_lookup(s, id);
    if (!b) return;
    // Constraints still naming the body leave the simulation with it.
    for (size_t i = 0; i < s->constraints.size();) {
        PbConstraint *c = s->constraints[i];
        if (c->b1 == b || c->b2 == b) pbind_physics_system_remove_constraint(s, c);
        else i++;
    }
    pb_body_free(s, b);
}

bool pbind_body_interface_is_added(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b && b->added;
}
void pbind_body_interface_activate_body(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (b && b->motion != PB_STATIC && b->added) b->rb->activate(true);
}
bool pbind_body_interface_is_active(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || !b->added || b->motion == PB_STATIC) return false;
    int st = b->rb->getActivationState();
    return st == ACTIVE_TAG || st == DISABLE_DEACTIVATION || st == WANTS_DEACTIVATION;
}
PbShape *pbind_body_interface_get_shape(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? b->shape : nullptr;
}

static PbVec3 body_position(const PbBody *b) {
    const btTransform &t = b->rb->getWorldTransform();
    return pb_v(t.getOrigin() - t.getBasis() * b->shape->com);
}

static void body_teleport(PbBody *b, const btTransform &t) {
    b->rb->setWorldTransform(t);
    b->rb->setInterpolationWorldTransform(t);
    if (b->added && b->rb->getBroadphaseHandle()) b->sys->world->updateSingleAabb(b->rb);
}

void pbind_body_interface_set_shape(PbBodyInterface *bi, uint32_t id, PbShape *shape, bool update_mass, PbActivation a) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || !shape) return;
    PbVec3 p = body_position(b);
    PbQuat q = pb_q(b->rb->getWorldTransform().getRotation());
    pbind_shape_add_ref(shape);
    PbShape *old = b->shape;
    b->shape = shape;
    if (b->added) b->sys->world->remove_body(b->rb);
    b->rb->setCollisionShape(shape->bt);
    body_teleport(b, com_transform(shape, p, q));
    if (update_mass) pb_body_apply_mass(b);
    apply_motion_quality(b);
    if (b->added) b->sys->world->add_body(b->rb);
    pb_body_apply_sleeping(b);
    pbind_shape_release(old);
    if (a == PB_ACTIVATE && b->motion != PB_STATIC) b->rb->activate(true);
}

void pbind_body_interface_set_object_layer(PbBodyInterface *bi, uint32_t id, uint16_t layer) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || b->layer == layer) return;
    b->layer = layer;
    int st = b->rb->getActivationState();
    body_readd(b);   // pairs are filtered again with the new layer
    if (b->motion != PB_STATIC) b->rb->forceActivationState(st);
}
uint16_t pbind_body_interface_get_object_layer(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? b->layer : 0;
}

void pbind_body_interface_set_position_and_rotation(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbQuat q, PbActivation a) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b) return;
    body_teleport(b, com_transform(b->shape, p, q));
    if (a == PB_ACTIVATE && b->motion != PB_STATIC && b->added) b->rb->activate(true);
}
void pbind_body_interface_get_position_and_rotation(PbBodyInterface *bi, uint32_t id, PbVec3 *p, PbQuat *q) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (p) *p = b ? body_position(b) : PbVec3{};
    if (q) *q = b ? pb_q(b->rb->getWorldTransform().getRotation()) : PbQuat{0, 0, 0, 1};
}
PbVec3 pbind_body_interface_get_position(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? body_position(b) : PbVec3{};
}
PbQuat pbind_body_interface_get_rotation(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? pb_q(b->rb->getWorldTransform().getRotation()) : PbQuat{0, 0, 0, 1};
}
PbVec3 pbind_body_interface_get_center_of_mass_position(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? pb_v(b->rb->getWorldTransform().getOrigin()) : PbVec3{};
}

static btVector3 capped(btVector3 v, float cap) {
    btScalar l2 = v.length2();
    return l2 > (btScalar)cap * cap ? v * (cap / btSqrt(l2)) : v;
}
void pbind_body_interface_set_linear_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 v) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (b && b->motion != PB_STATIC) b->rb->setLinearVelocity(capped(pb_v(v), b->max_lin));
}
PbVec3 pbind_body_interface_get_linear_velocity(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || b->motion == PB_STATIC) return PbVec3{};
    // Velocity of the shape origin, which differs from the centre's when spinning.
    const btTransform &t = b->rb->getWorldTransform();
    btVector3 r = -(t.getBasis() * b->shape->com);
    return pb_v(b->rb->getLinearVelocity() + b->rb->getAngularVelocity().cross(r));
}
void pbind_body_interface_set_angular_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 w) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (b && b->motion != PB_STATIC) b->rb->setAngularVelocity(capped(pb_v(w), b->max_ang));
}
PbVec3 pbind_body_interface_get_angular_velocity(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b && b->motion != PB_STATIC ? pb_v(b->rb->getAngularVelocity()) : PbVec3{};
}
void pbind_body_interface_add_impulse_at_point(PbBodyInterface *bi, uint32_t id, PbVec3 impulse, PbVec3 point) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || b->motion != PB_DYNAMIC) return;
    b->rb->applyImpulse(pb_v(impulse), pb_v(point) - b->rb->getWorldTransform().getOrigin());
}

void pbind_body_interface_set_motion_type(PbBodyInterface *bi, uint32_t id, PbMotionType t, PbActivation a) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || b->motion == t || t > PB_DYNAMIC) return;
    if (b->motion == PB_STATIC && !b->allow_dyn_or_kin) return;   // a plain static body stays static
    b->motion = t;
    if (b->added) b->sys->world->remove_body(b->rb);
    pb_body_apply_mass(b);
    if (b->added) b->sys->world->add_body(b->rb);
    pb_body_apply_sleeping(b);
    if (t == PB_STATIC) b->rb->forceActivationState(ISLAND_SLEEPING);
    else if (a == PB_ACTIVATE) b->rb->activate(true);
}
PbMotionType pbind_body_interface_get_motion_type(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? b->motion : PB_STATIC;
}
void pbind_body_interface_set_restitution(PbBodyInterface *bi, uint32_t id, float r) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b) return;
    b->restitution = r;
    b->rb->setRestitution(r);
}
float pbind_body_interface_get_restitution(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? b->restitution : 0;
}
void pbind_body_interface_set_friction(PbBodyInterface *bi, uint32_t id, float f) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b) return;
    b->friction = f;
    b->rb->setFriction(f);
}
void pbind_body_interface_set_gravity_factor(PbBodyInterface *bi, uint32_t id, float g) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b) return;
    b->gravity_factor = g;
    b->rb->setGravity(b->sys->gravity * g);
}
uint64_t pbind_body_interface_get_user_data(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? b->user_data : 0;
}
float pbind_body_interface_get_mass(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b && b->rb->getInvMass() > 0 ? (float)(1.0 / b->rb->getInvMass()) : 0.0f;
}

// ---- locks -------------------------------------------------------------------------------
PbBodyLock *pbind_body_lock_read_create(PbBodyLockInterface *li, uint32_t id) {
    return new PbBodyLock{pb_lookup((PbPhysicsSystem *)li, id)};
}
bool pbind_body_lock_read_succeeded(const PbBodyLock *l) { return l && l->body; }
const PbBody *pbind_body_lock_read_get_body(const PbBodyLock *l) { return l ? l->body : nullptr; }
void pbind_body_lock_read_destroy(PbBodyLock *l) { delete l; }
PbBodyLock *pbind_body_lock_write_create(PbBodyLockInterface *li, uint32_t id) { return pbind_body_lock_read_create(li, id); }
bool pbind_body_lock_write_succeeded(const PbBodyLock *l) { return l && l->body; }
PbBody *pbind_body_lock_write_get_body(const PbBodyLock *l) { return l ? l->body : nullptr; }
void pbind_body_lock_write_destroy(PbBodyLock *l) { delete l; }
PbBodyLockMulti *pbind_body_lock_multi_write_create(PbBodyLockInterface *li, const uint32_t *ids, int count) {
    return new PbBodyLockMulti{(PbPhysicsSystem *)li, ids, count};
}
PbBody *pbind_body_lock_multi_write_get_body(const PbBodyLockMulti *l, int index) {
    if (!l || !l->ids || index < 0 || index >= l->count) return nullptr;
    return pb_lookup(l->sys, l->ids[index]);
}
void pbind_body_lock_multi_write_destroy(PbBodyLockMulti *l) { delete l; }

// ---- accessors on a locked body ----------------------------------------------------------
PbMotionType pbind_body_get_motion_type(const PbBody *b) { return b ? b->motion : PB_STATIC; }
uint16_t pbind_body_get_object_layer(const PbBody *b) { return b ? b->layer : 0; }
uint32_t pbind_body_get_id(const PbBody *b) { return b ? b->id : PB_INVALID_BODY; }
uint64_t pbind_body_get_user_data(const PbBody *b) { return b ? b->user_data : 0; }
bool pbind_body_get_allow_sleeping(const PbBody *b) { return b && b->allow_sleeping; }
void pbind_body_set_allow_sleeping(PbBody *b, bool allow) {
    if (!b) return;
    b->allow_sleeping = allow;
    pb_body_apply_sleeping(b);
    if (allow && b->motion != PB_STATIC) b->rb->setDeactivationTime(0);
}
PbVec3 pbind_body_get_world_space_surface_normal(const PbBody *b, uint32_t sub_shape_id, PbVec3 world_pos) {
    if (!b) return PbVec3{0, 1, 0, 0};
    const btTransform &t = b->rb->getWorldTransform();
    btVector3 local = t.invXform(pb_v(world_pos));
    btVector3 n = pb_shape_local_normal(b->shape, sub_shape_id, local);
    n = t.getBasis() * n;
    if (n.length2() > 1e-12f) n.normalize();
    return pb_v(n);
}
