// Physics binding: bodies. Ids carry a slot index and a sequence number so a stale id
// never finds a reused slot; locks are validated look-ups (one thread, nothing to wait on).
// A body's library transform sits at its shape's centre of mass; poses here are the shape origin's.
#include "physics/pbind_impl.h"
#include <cmath>

// Starts from an empty settings object and then writes the defaults that differ from it, so a
// field not named below keeps what the empty initialiser gives. The shape stays for the caller to
// fill in, and pb_body_create refuses settings without one.
void pbind_body_creation_settings_init(PbBodyCreationSettings *s) {
    if (!s) return;
    *s = PbBodyCreationSettings{};
    s->mRotation = PbQuat{0, 0, 0, 1};
    s->mMotionType = PB_DYNAMIC;
    // Six low bits, one per degree of freedom: movement along x, y, z in bits 0 to 2, rotation
    // about x, y, z in bits 3 to 5, as pb_body_apply_mass reads them.
    s->mAllowedDOFs = 0x3f;
    s->mUseManifoldReduction = true;
    s->mAllowSleeping = true;
    s->mFriction = 0.2f;
    s->mLinearDamping = 0.05f;
    s->mAngularDamping = 0.05f;
    s->mMaxLinearVelocity = 500.0f;
    // About 47.1 radians per second, which is an eighth of a turn in a sixtieth of a second.
    s->mMaxAngularVelocity = 0.25f * 3.14159265f * 60.0f;
    s->mGravityFactor = 1.0f;
    s->mInertiaMultiplier = 1.0f;
}

// The masked part of the id picks the slot, and comparing the whole id then rejects a stale one:
// an id with sequence number 2 for slot 5 finds nothing once slot 5 holds sequence number 3. Most
// functions below rest on this null result for unknown ids.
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
    // With c = 0.05 and dt = 1/60 one step keeps 0.99917 of the speed. Raised to the 60th power
    // that is 0.9512 per second, so the library's damping value becomes about 0.0488.
    float keep = 1.0f - c * dt;
    // When c * dt reaches 1 a single step takes all the speed. Stopping here also keeps a negative
    // base out of powf, which would give NaN.
    if (keep <= 0) return 1.0f;
    return 1.0f - powf(keep, 1.0f / dt);
}
// The body keeps its per-second coefficients and the library gets values converted for this dt, so
// this has to run again when the step length changes.
void pb_body_apply_damping(PbBody *b, float dt) {
    b->rb->setDamping(convert_damping(b->lin_damping, dt), convert_damping(b->ang_damping, dt));
}

static float body_mass(const PbBody *b) {
    // A shape with no density or no volume counts as mass 1. The library reads mass 0 as a body
    // that cannot move, which would freeze a dynamic body.
    float mass = b->shape->density * b->shape->volume;
    return mass > 0 ? mass : 1.0f;
}

// Brings the library body in line with the motion type, shape, allowed axes, gravity factor and
// hold. Both creation and a change of motion type go through here. A body that is not dynamic
// loses its velocities, so a caller that wants some must set them afterwards.
void pb_body_apply_mass(PbBody *b) {
    btRigidBody *rb = b->rb;
    // Both type flags are cleared first, so that a change of motion type leaves no flag of the old
    // type behind.
    int flags = rb->getCollisionFlags() & ~(btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_KINEMATIC_OBJECT);
    if (b->motion == PB_DYNAMIC) {
        float mass = body_mass(b);
        // inertia_unit is the inertia for a mass of 1. With mass 10 and a multiplier of 2 the
        // inertia is 20 times that, while the mass itself stays 10.
        rb->setMassProps(mass, b->shape->inertia_unit * (mass * b->inertia_mult));
        // Allowed degrees of freedom, along and about the world axes; none at all means all six.
        uint8_t d = b->allowed_dofs ? b->allowed_dofs : 0x3f;
        // A factor of 0 blocks an axis. For example 0x23 sets bits 0, 1 and 5, which leaves
        // movement in the x-y plane and rotation about z.
        rb->setLinearFactor(btVector3(d & 1 ? 1 : 0, d & 2 ? 1 : 0, d & 4 ? 1 : 0));
        rb->setAngularFactor(btVector3(d & 8 ? 1 : 0, d & 16 ? 1 : 0, d & 32 ? 1 : 0));
    } else {
        rb->setMassProps(0, btVector3(0, 0, 0));
        rb->setLinearVelocity(btVector3(0, 0, 0));
        rb->setAngularVelocity(btVector3(0, 0, 0));
        flags |= b->motion == PB_STATIC ? btCollisionObject::CF_STATIC_OBJECT : btCollisionObject::CF_KINEMATIC_OBJECT;
    }
    // Written after setMassProps on purpose: given mass 0 the library sets its own static flag,
    // which would otherwise stay on kinematic bodies too.
    rb->setCollisionFlags(flags);
    // Gravity is set per body because pb_body_create turns the world's gravity off for it. A
    // change of the system's gravity therefore reaches a body only when this product is set again.
    rb->setGravity(b->sys->gravity * b->gravity_factor);
    // A held or parked body stays fixed in the library until the step lets it go.
    if (b->hold != PB_HOLD_NONE && b->motion == PB_DYNAMIC) rb->setMassProps(0, btVector3(0, 0, 0));
    else b->hold = PB_HOLD_NONE;
    // Comes after the last setMassProps, so that the world-space inertia is built from the values
    // that finally apply.
    rb->updateInertiaTensor();
}

// Takes the body out and puts it back so the world files it anew. The added flag stays true
// throughout, and a body outside the world is left alone because it gets filed when it is added.
static void body_readd(PbBody *b) {
    if (!b->added) return;
    b->sys->world->remove_body(b->rb);
    b->sys->world->add_body(b->rb);
}

// Quality 1 turns on the library's continuous collision test for fast movement. It reads the
// shape's inner radius, so it has to run again after a change of shape.
static void apply_motion_quality(PbBody *b) {
    if (b->motion_quality == 1) {
        float r = b->shape->inner_radius;
        // With an inner radius of 0.5 and a cast threshold of 0.75, the sweep starts once a step
        // moves the body more than 0.375, and it uses a sphere of radius 0.45.
        b->rb->setCcdMotionThreshold(r * b->sys->settings.linear_cast_threshold);
        b->rb->setCcdSweptSphereRadius(r * 0.9f);
    } else {
        // A threshold of 0 is how the library switches the sweep off.
        b->rb->setCcdMotionThreshold(0);
    }
}

void pb_body_apply_sleeping(PbBody *b) {
    if (b->motion == PB_STATIC) return;
    // A body resting under gravity shakes by about one step of gravity's pull, so the
    // sleep threshold is at least that (the settings' own value applies in weak gravity).
    const PbPhysicsSettings &st = b->sys->settings;
    // With gravity 9.81 and a step of 1/60 this is about 0.204, so a configured threshold of 0.03
    // gives way to it. With gravity 1 it is about 0.021 and the configured 0.03 stands.
    float shake = (float)b->sys->gravity.length() * b->sys->damping_dt * 1.25f;
    float lin = st.point_velocity_sleep_threshold > shake ? st.point_velocity_sleep_threshold : shake;
    b->rb->setSleepingThresholds(lin, lin);
    // The state is forced because the library's plain setActivationState does not leave
    // DISABLE_DEACTIVATION. When sleeping is allowed again only that one state is undone, so a
    // body already asleep stays asleep.
    if (b->hold == PB_HOLD_HELD || !(b->allow_sleeping && st.allow_sleeping)) b->rb->forceActivationState(DISABLE_DEACTIVATION);
    else if (b->rb->getActivationState() == DISABLE_DEACTIVATION) b->rb->forceActivationState(ACTIVE_TAG);
}

// Turns a shape origin pose into the library's centre of mass transform; body_position goes the
// other way. Poses from callers must pass through here before they reach the library body.
static btTransform com_transform(const PbShape *sh, PbVec3 p, PbQuat q) {
    btQuaternion r = pb_q(q);
    // A quaternion of almost zero length has no direction, and normalising it would divide by
    // zero, so it counts as no rotation.
    if (r.length2() < 1e-12f) r = btQuaternion::getIdentity();
    r.normalize();
    btTransform t(r, pb_v(p));
    // The origin becomes p plus the rotated centre of mass. With p = (5, 0, 0), com = (0, 1, 0)
    // and a quarter turn about z, the offset turns to (-1, 0, 0) and the origin to (4, 0, 0).
    t.setOrigin(t * sh->com);
    return t;
}

// A body of the settings, not in the world and with no slot (id PB_INVALID_BODY).
PbBody *pb_body_create(PbPhysicsSystem *sys, const PbBodyCreationSettings *s) {
    if (!sys || !sys->world || !s || !s->shape) return nullptr;
    PbBody *b = new PbBody();
    b->sys = sys;
    b->shape = s->shape;
    // The body holds its own reference to the shape, which pb_body_delete gives back, so the
    // caller's reference stays the caller's.
    pbind_shape_add_ref(s->shape);
    b->id = PB_INVALID_BODY;
    b->user_data = s->mUserData;
    b->layer = s->mObjectLayer;
    // A motion type above 2 is out of range and falls back to dynamic.
    b->motion = s->mMotionType <= 2 ? (PbMotionType)s->mMotionType : PB_DYNAMIC;
    b->allow_sleeping = s->mAllowSleeping;
    b->allow_dyn_or_kin = s->mAllowDynamicOrKinematic;
    b->kin_vs_nondyn = s->mSensorDetectsStatic;
    b->is_sensor = s->mIsSensor;
    b->manifold_reduction = s->mUseManifoldReduction;
    b->motion_quality = s->mMotionQuality;
    b->allowed_dofs = (uint8_t)(s->mAllowedDOFs & 0x3f);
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
    // Built with mass 0 and no inertia; pb_body_apply_mass below puts in the real values. There is
    // no motion state, so the pose is read and written directly on the library body.
    btRigidBody::btRigidBodyConstructionInfo ci(0, nullptr, s->shape->bt, btVector3(0, 0, 0));
    ci.m_startWorldTransform = com_transform(s->shape, s->mPosition, s->mRotation);
    ci.m_friction = s->mFriction;
    ci.m_restitution = s->mRestitution;
    b->rb = new btRigidBody(ci);
    // The way back from a library body to its PbBody.
    b->rb->setUserPointer(b);
    pb_body_store_user_data(b);
    b->rb->setFlags((s->mApplyGyroscopicForce ? BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY : 0) | BT_DISABLE_WORLD_GRAVITY);
    // Must come before the velocities are set, since it zeroes them on a kinematic body.
    pb_body_apply_mass(b);
    pb_body_apply_damping(b, sys->damping_dt);
    apply_motion_quality(b);
    if (b->motion != PB_STATIC) {
        b->rb->setLinearVelocity(pb_v(s->mLinearVelocity));
        b->rb->setAngularVelocity(pb_v(s->mAngularVelocity));
    }
    return b;
}

// Id and user data also on the library record, for walks over its list.
void pb_body_store_user_data(PbBody *b) {
    // A copy, not a link: whatever changes the id or the user data has to call this again, as
    // assigning, unassigning and pbind_body_interface_set_user_data do.
    b->rb->setUserIndex((int)b->id);
    // The 64 bits are split over two ints: 0x1122334455667788 puts 0x55667788 here and 0x11223344
    // in the next one.
    b->rb->setUserIndex2((int)(uint32_t)b->user_data);
    b->rb->setUserIndex3((int)(uint32_t)(b->user_data >> 32));
}

// Gives the body a slot: id 0 takes the next free one, else the id's own slot and
// sequence number when that slot is free. False leaves the body without an id.
bool pb_body_assign_id(PbPhysicsSystem *sys, PbBody *b, uint32_t id) {
    // A body that already has an id is refused, since a second slot would leave the first one
    // pointing at it.
    if (b->id != PB_INVALID_BODY || sys->free_list.empty()) return false;
    uint32_t index;
    if (id == 0) {
        // Slots come off the end of the list, so the one freed last is reused first. The sequence
        // number is what keeps its old ids from matching.
        index = sys->free_list.back();
        sys->free_list.pop_back();
        // Sequence numbers run 1 ... 255, so no id is ever 0 and a reused slot gets a new id.
        sys->seq[index] = (uint8_t)(sys->seq[index] == 255 ? 1 : sys->seq[index] + 1);
    } else {
        // An id asked for by number has its sequence number in the top eight bits and its slot in
        // the masked low bits. Bits between the two must be clear, as the id rebuilt below would
        // otherwise differ from the one asked for.
        index = id & PB_BODY_INDEX_MASK;
        uint8_t seq = (uint8_t)(id >> 24);
        if (id == PB_INVALID_BODY || seq == 0 || (id & ~PB_BODY_INDEX_MASK & 0x00ffffffu) || index >= sys->bodies.size() ||
            sys->bodies[index])
            return false;
        // The slot has to leave the free list, or a later request for the next free slot would
        // hand it out a second time. The last entry fills the gap, since nothing here needs the
        // list in order.
        for (size_t i = 0; i < sys->free_list.size(); i++)
            if (sys->free_list[i] == index) {
                sys->free_list[i] = sys->free_list.back();
                sys->free_list.pop_back();
                break;
            }
        // The slot continues from the given number, so the next body placed here by id 0 gets the
        // one after it.
        sys->seq[index] = seq;
    }
    // Slot 5 with sequence number 3 gives 0x03000005.
    b->id = ((uint32_t)sys->seq[index] << 24) | index;
    sys->bodies[index] = b;
    sys->num_bodies++;
    pb_body_store_user_data(b);
    return true;
}

// Expects a body that already has its slot, as both callers here pass one. Adding a body that is
// in the world changes nothing, not even its activation.
void pb_body_add(PbBody *b, PbActivation a) {
    if (b->added) return;
    b->sys->world->add_body(b->rb);
    b->added = true;
    // Runs before the activation below, because whether the body may sleep decides if it can start
    // asleep.
    pb_body_apply_sleeping(b);
    if (b->motion == PB_STATIC || a == PB_DONT_ACTIVATE) {
        // A body that may not sleep keeps that state and so starts awake, even with
        // PB_DONT_ACTIVATE.
        if (b->rb->getActivationState() != DISABLE_DEACTIVATION) b->rb->setActivationState(ISLAND_SLEEPING);
    } else {
        // The true matters for kinematic bodies, which the library's activate otherwise ignores.
        b->rb->activate(true);
    }
}

uint32_t pbind_body_interface_create_and_add_body(PbBodyInterface *bi, const PbBodyCreationSettings *s, PbActivation a) {
    // The interface handle is the physics system itself under another type; the functions below
    // cast it the same way.
    PbPhysicsSystem *sys = (PbPhysicsSystem *)bi;
    // Checking for a free slot first means the assignment below cannot fail: the list is not empty
    // and a new body has no id yet.
    if (!sys || sys->free_list.empty()) return PB_INVALID_BODY;
    PbBody *b = pb_body_create(sys, s);
    if (!b) return PB_INVALID_BODY;
    pb_body_assign_id(sys, b, 0);
    pb_body_add(b, a);
    return b->id;
}

// A body with no slot: out of the world, shape and group released.
void pb_body_delete(PbBody *b) {
    // The order counts: the library body leaves the world before it is deleted, and it is deleted
    // before the shape it points to is released.
    if (b->added) b->sys->world->remove_body(b->rb);
    delete b->rb;
    pbind_shape_release(b->shape);
    pb_group_filter_release(b->group.filter);
    delete b;
}

// Expects a body that holds a slot in this system. The slot's sequence number stays as it is, and
// the next assignment moves it on, so old ids of this body stop matching.
void pb_body_free(PbPhysicsSystem *s, PbBody *b) {
    uint32_t index = b->id & PB_BODY_INDEX_MASK;
    s->bodies[index] = nullptr;
    s->free_list.push_back(index);
    s->num_bodies--;
    pb_body_delete(b);
}

// The body keeps its id, slot and shape, so it can be added again later;
// pbind_body_interface_destroy_body is what ends it.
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
        // Removing takes the entry out of the list being walked, so i moves on only when nothing
        // was removed; otherwise the constraint that follows would be skipped.
        if (c->b1 == b || c->b2 == b) pbind_physics_system_remove_constraint(s, c);
        else i++;
    }
    pb_body_free(s, b);
}

bool pbind_body_interface_is_added(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b && b->added;
}
// Static bodies and bodies outside the world are left as they are.
void pbind_body_interface_activate_body(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (b && b->motion != PB_STATIC && b->added) b->rb->activate(true);
}
bool pbind_body_interface_is_active(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || !b->added || b->motion == PB_STATIC) return false;
    int st = b->rb->getActivationState();
    // A body in WANTS_DEACTIVATION is ready to sleep but still simulated, so it counts as active.
    return st == ACTIVE_TAG || st == DISABLE_DEACTIVATION || st == WANTS_DEACTIVATION;
}
// The pointer is lent without a new reference. It holds for as long as the body, or someone else,
// keeps the shape.
PbShape *pbind_body_interface_get_shape(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? b->shape : nullptr;
}

static PbVec3 body_position(const PbBody *b) {
    const btTransform &t = b->rb->getWorldTransform();
    // Undoes com_transform by taking the rotated centre of mass off the library's origin.
    return pb_v(t.getOrigin() - t.getBasis() * b->shape->com);
}

// Sets both transforms, since the library derives a kinematic body's velocity from the gap between
// them, and a jump would otherwise read as a very high speed. Velocities and activation are left
// to the caller.
static void body_teleport(PbBody *b, const btTransform &t) {
    b->rb->setWorldTransform(t);
    b->rb->setInterpolationWorldTransform(t);
    // Refreshes the bounds at once, so queries made before the next step find the body at its new
    // place. A body without a broad-phase entry has no bounds to refresh.
    if (b->added && b->rb->getBroadphaseHandle()) b->sys->world->updateSingleAabb(b->rb);
}

void pbind_body_interface_set_shape(PbBodyInterface *bi, uint32_t id, PbShape *shape, bool update_mass, PbActivation a) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || !shape) return;
    // The pose is read before the shape changes, because body_position needs the old centre of
    // mass. This keeps the shape origin in place even when the new centre lies elsewhere.
    PbVec3 p = body_position(b);
    PbQuat q = pb_q(b->rb->getWorldTransform().getRotation());
    // Taken before the old shape is released, so passing the shape the body already has cannot
    // drop its last reference in between.
    pbind_shape_add_ref(shape);
    PbShape *old = b->shape;
    b->shape = shape;
    // The body is out of the world while its shape is swapped and comes back below; the added flag
    // stays true because the change is not meant to show outside.
    if (b->added) b->sys->world->remove_body(b->rb);
    b->rb->setCollisionShape(shape->bt);
    body_teleport(b, com_transform(shape, p, q));
    // Without update_mass the mass and inertia set from the old shape stay in force.
    if (update_mass) pb_body_apply_mass(b);
    apply_motion_quality(b);
    if (b->added) b->sys->world->add_body(b->rb);
    pb_body_apply_sleeping(b);
    // Released last, once the library body points to the new shape.
    pbind_shape_release(old);
    if (a == PB_ACTIVATE && b->motion != PB_STATIC) b->rb->activate(true);
}

void pbind_body_interface_set_object_layer(PbBodyInterface *bi, uint32_t id, uint16_t layer) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    // Compared with the layer held now, which pbind_body_interface_set_query_layer may have
    // written, so turning that switch back differs and files the pairs again.
    if (!b || b->layer == layer) return;
    b->layer = layer;
    // Kept over the re-add and then forced back, so a change of layer neither wakes the body nor
    // puts it to sleep.
    int st = b->rb->getActivationState();
    body_readd(b);   // pairs are filtered again with the new layer
    if (b->motion != PB_STATIC) b->rb->forceActivationState(st);
}
// The layer queries filter on, with the body's pairs left as they were: a switch that
// set_object_layer turns back before the next step, which files the pairs again then.
void pbind_body_interface_set_query_layer(PbBodyInterface *bi, uint32_t id, uint16_t layer) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (b) b->layer = layer;
}
uint16_t pbind_body_interface_get_object_layer(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? b->layer : 0;
}

// Works on bodies outside the world too: the pose is stored and applies once they are added.
// Waking needs the body in the world. Velocities are not touched.
void pbind_body_interface_set_position_and_rotation(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbQuat q, PbActivation a) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b) return;
    body_teleport(b, com_transform(b->shape, p, q));
    if (a == PB_ACTIVATE && b->motion != PB_STATIC && b->added) b->rb->activate(true);
}
// Either output may be null. An unknown id gives the zero position and the identity rotation.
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

// Shortens the vector to the cap and keeps its direction: (600, 800, 0) with a cap of 500 becomes
// (300, 400, 0). The root is taken only above the cap, so its length cannot be zero there.
static btVector3 capped(btVector3 v, float cap) {
    btScalar l2 = v.length2();
    return l2 > (btScalar)cap * cap ? v * (cap / btSqrt(l2)) : v;
}
void pbind_body_interface_set_linear_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 v) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    // The velocity is capped but the body is not woken; the add variants further down do wake it.
    if (b && b->motion != PB_STATIC) b->rb->setLinearVelocity(capped(pb_v(v), b->max_lin));
}
PbVec3 pbind_body_interface_get_linear_velocity(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || b->motion == PB_STATIC) return PbVec3{};
    // Velocity of the shape origin, which differs from the centre's when spinning.
    const btTransform &t = b->rb->getWorldTransform();
    // The offset from the centre of mass to the shape origin, in world axes. With the centre at
    // rest, spin (0, 0, 2) and com (0, 1, 0) unrotated, r is (0, -1, 0) and the origin moves at
    // (2, 0, 0).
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
    // The library wants the point as an offset from the centre of mass, while callers give it in
    // world space.
    b->rb->applyImpulse(pb_v(impulse), pb_v(point) - b->rb->getWorldTransform().getOrigin());
}

void pbind_body_interface_set_motion_type(PbBodyInterface *bi, uint32_t id, PbMotionType t, PbActivation a) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (!b || b->motion == t || t > PB_DYNAMIC) return;
    if (b->motion == PB_STATIC && !b->allow_dyn_or_kin) return;   // a plain static body stays static
    b->motion = t;
    // The body leaves the world before its type changes and returns after, because the library
    // files static and moving bodies differently when they are added.
    if (b->added) b->sys->world->remove_body(b->rb);
    // Leaving dynamic clears the velocities and any hold; becoming dynamic brings back the mass,
    // inertia and allowed axes.
    pb_body_apply_mass(b);
    if (b->added) b->sys->world->add_body(b->rb);
    pb_body_apply_sleeping(b);
    // Forced, because a body that may not sleep is in DISABLE_DEACTIVATION and a plain state
    // change would not take.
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
    // The value lives in both records: the getter reads the body's own, the library uses its copy.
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
    // The same product as in pb_body_apply_mass, which sets it again from the stored factor. A
    // factor of 0 makes the body weightless.
    b->rb->setGravity(b->sys->gravity * g);
}
uint64_t pbind_body_interface_get_user_data(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    return b ? b->user_data : 0;
}
float pbind_body_interface_get_mass(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    // While held the library has the body at mass 0, so the mass is worked out from the shape
    // again instead of being read back.
    if (b && b->motion == PB_DYNAMIC && b->hold != PB_HOLD_NONE) return body_mass(b);   // fixed only while held
    return b && b->rb->getInvMass() > 0 ? (float)(1.0 / b->rb->getInvMass()) : 0.0f;
}

// ---- locks -------------------------------------------------------------------------------
PbBodyLock *pbind_body_lock_read_create(PbBodyLockInterface *li, uint32_t id) {
    // An object comes back even when the id matches nothing, so callers have to ask whether it
    // succeeded and destroy it either way. The look-up happens once, here, so the body must not be
    // destroyed while the lock is in use.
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
    // Keeps the pointer to the ids, not a copy, so the caller's array must outlive this object.
    return new PbBodyLockMulti{(PbPhysicsSystem *)li, ids, count};
}
PbBody *pbind_body_lock_multi_write_get_body(const PbBodyLockMulti *l, int index) {
    if (!l || !l->ids || index < 0 || index >= l->count) return nullptr;
    // Looked up afresh on each call, so a body destroyed since the lock was made gives null.
    return pb_lookup(l->sys, l->ids[index]);
}
void pbind_body_lock_multi_write_destroy(PbBodyLockMulti *l) { delete l; }
PbBodyLockMulti *pbind_body_lock_multi_read_create(PbBodyLockInterface *li, const uint32_t *ids, int count) {
    return pbind_body_lock_multi_write_create(li, ids, count);
}
const PbBody *pbind_body_lock_multi_read_get_body(const PbBodyLockMulti *l, int index) {
    return pbind_body_lock_multi_write_get_body(l, index);
}
void pbind_body_lock_multi_read_destroy(PbBodyLockMulti *l) { delete l; }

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
    // Starts the library's sleep timer over, so time spent at rest before the call does not count.
    if (allow && b->motion != PB_STATIC) b->rb->setDeactivationTime(0);
}
PbVec3 pbind_body_get_world_space_surface_normal(const PbBody *b, uint32_t sub_shape_id, PbVec3 world_pos) {
    // Without a body the answer is straight up; the version by id reports through found whether
    // that is what happened.
    if (!b) return PbVec3{0, 1, 0, 0};
    const btTransform &t = b->rb->getWorldTransform();
    // The shape is asked in the body's own frame, measured from the centre of mass as the library
    // places it.
    btVector3 local = t.invXform(pb_v(world_pos));
    btVector3 n = pb_shape_local_normal(b->shape, sub_shape_id, local);
    // A normal is a direction, so only the rotation carries it back to world space.
    n = t.getBasis() * n;
    if (n.length2() > 1e-12f) n.normalize();
    return pb_v(n);
}

// ---- further operations by id ----------------------------------------------------------------
// The surface normal of a body named by id, as a read lock on it gives it, without one.
PbVec3 pbind_body_interface_get_world_space_surface_normal(PbBodyInterface *bi, uint32_t id, uint32_t sub_shape_id, PbVec3 world_pos, bool *found) {
    const PbBody *b = pb_lookup((PbPhysicsSystem *)bi, id);
    if (found) *found = b != nullptr;
    return pbind_body_get_world_space_surface_normal(b, sub_shape_id, world_pos);
}
// Writes the matrix column by column: the element in row 0, column 1 goes to out[4], and the
// translation to out[12] up to out[14].
void pb_matrix_write(const btTransform &t, float out[16]) {
    const btMatrix3x3 &m = t.getBasis();
    for (int c = 0; c < 3; c++) {
        for (int r = 0; r < 3; r++) out[c * 4 + r] = (float)m[r][c];
        out[c * 4 + 3] = 0;
    }
    out[12] = (float)t.getOrigin().x();
    out[13] = (float)t.getOrigin().y();
    out[14] = (float)t.getOrigin().z();
    out[15] = 1;
}

static PbPhysicsSystem *system_of(PbBodyInterface *bi) { return (PbPhysicsSystem *)bi; }

PbBody *pbind_body_interface_create_body_without_id(PbBodyInterface *bi, const PbBodyCreationSettings *s) {
    return pb_body_create(system_of(bi), s);
}
void pbind_body_interface_destroy_body_without_id(PbBodyInterface *bi, PbBody *b) {
    // Takes only bodies without an id. One that holds a slot must go through
    // pbind_body_interface_destroy_body, or the slot would keep pointing at freed memory.
    if (bi && b && b->id == PB_INVALID_BODY) pb_body_delete(b);
}
bool pbind_body_interface_assign_body_id(PbBodyInterface *bi, PbBody *b) {
    return bi && b && pb_body_assign_id(system_of(bi), b, 0);
}
bool pbind_body_interface_assign_body_id_to(PbBodyInterface *bi, PbBody *b, uint32_t id) {
    // An id of 0 is refused here because pb_body_assign_id reads it as a request for the next free
    // slot.
    return bi && b && id != 0 && pb_body_assign_id(system_of(bi), b, id);
}
PbBody *pbind_body_interface_unassign_body_id(PbBodyInterface *bi, uint32_t id) {
    PbPhysicsSystem *s = system_of(bi);
    PbBody *b = pb_lookup(s, id);
    // A body has to leave the world before it gives up its id. On success the caller owns the
    // returned body and can assign an id again or destroy it without one.
    if (!b || b->added) return nullptr;
    uint32_t index = id & PB_BODY_INDEX_MASK;
    s->bodies[index] = nullptr;
    s->free_list.push_back(index);
    s->num_bodies--;
    b->id = PB_INVALID_BODY;
    pb_body_store_user_data(b);
    return b;
}
uint32_t pbind_body_interface_create_body(PbBodyInterface *bi, const PbBodyCreationSettings *s) {
    PbPhysicsSystem *sys = system_of(bi);
    if (!sys || sys->free_list.empty()) return PB_INVALID_BODY;
    PbBody *b = pb_body_create(sys, s);
    if (!b) return PB_INVALID_BODY;
    pb_body_assign_id(sys, b, 0);
    return b->id;
}
uint32_t pbind_body_interface_create_body_with_id(PbBodyInterface *bi, uint32_t id, const PbBodyCreationSettings *s) {
    PbPhysicsSystem *sys = system_of(bi);
    PbBody *b = sys ? pb_body_create(sys, s) : nullptr;
    if (!b) return PB_INVALID_BODY;
    // A refused id must not leak the new body, so it is deleted with its shape reference. An id of
    // 0 is accepted here and takes the next free slot.
    if (!pb_body_assign_id(sys, b, id)) {
        pb_body_delete(b);
        return PB_INVALID_BODY;
    }
    return b->id;
}

void pbind_body_interface_add_body(PbBodyInterface *bi, uint32_t id, PbActivation a) {
    PbBody *b = pb_lookup(system_of(bi), id);
    if (b) pb_body_add(b, a);
}
// A batch add only checks its ids when prepared; the bodies enter the world together at
// the finish (the library needs no separate broad-phase preparation).
struct PbAddState { int count; };
// An empty batch gives null, which the finish and the abort both accept.
PbAddState *pbind_body_interface_add_bodies_prepare(PbBodyInterface *bi, const uint32_t *ids, int count) {
    if (!bi || !ids || count <= 0) return nullptr;
    return new PbAddState{count};
}
void pbind_body_interface_add_bodies_finalize(PbBodyInterface *bi, const uint32_t *ids, int count, PbAddState *st, PbActivation a) {
    // Adds at most the smaller of the two counts; ids that match nothing are skipped by the add.
    // The state is used up here in either case, so it must not be aborted afterwards.
    if (st && ids)
        for (int i = 0; i < count && i < st->count; i++) pbind_body_interface_add_body(bi, ids[i], a);
    delete st;
}
void pbind_body_interface_add_bodies_abort(PbBodyInterface *, const uint32_t *, int, PbAddState *st) { delete st; }
void pbind_body_interface_remove_bodies(PbBodyInterface *bi, const uint32_t *ids, int count) {
    for (int i = 0; ids && i < count; i++) pbind_body_interface_remove_body(bi, ids[i]);
}
void pbind_body_interface_activate_bodies(PbBodyInterface *bi, const uint32_t *ids, int count) {
    for (int i = 0; ids && i < count; i++) pbind_body_interface_activate_body(bi, ids[i]);
}
void pbind_body_interface_deactivate_body(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup(system_of(bi), id);
    if (!b || !b->added || b->motion == PB_STATIC) return;
    // Cleared so that the body does not resume its old movement when something wakes it.
    b->rb->setLinearVelocity(btVector3(0, 0, 0));
    b->rb->setAngularVelocity(btVector3(0, 0, 0));
    // A body that may never sleep keeps that setting; it only stops for now.
    if (b->rb->getActivationState() != DISABLE_DEACTIVATION) b->rb->setActivationState(ISLAND_SLEEPING);
}
void pbind_body_interface_deactivate_bodies(PbBodyInterface *bi, const uint32_t *ids, int count) {
    for (int i = 0; ids && i < count; i++) pbind_body_interface_deactivate_body(bi, ids[i]);
}

void pbind_body_interface_set_position_and_rotation_when_changed(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbQuat q, PbActivation a) {
    PbBody *b = pb_lookup(system_of(bi), id);
    if (!b) return;
    btTransform t = com_transform(b->shape, p, q);
    const btTransform &now = b->rb->getWorldTransform();
    // Close enough means less than a millionth of a unit apart and turned by less than roughly a
    // thousandth of a radian. The absolute value is needed because q and -q are the same rotation.
    // An unchanged pose does not wake the body, even with PB_ACTIVATE.
    if ((t.getOrigin() - now.getOrigin()).length2() < 1e-12f && fabsf(t.getRotation().dot(now.getRotation())) > 1.0f - 1e-7f) return;
    pbind_body_interface_set_position_and_rotation(bi, id, p, q, a);
}
void pbind_body_interface_set_position(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbActivation a) {
    PbBody *b = pb_lookup(system_of(bi), id);
    if (b) pbind_body_interface_set_position_and_rotation(bi, id, p, pb_q(b->rb->getWorldTransform().getRotation()), a);
}
void pbind_body_interface_set_rotation(PbBodyInterface *bi, uint32_t id, PbQuat q, PbActivation a) {
    PbBody *b = pb_lookup(system_of(bi), id);
    // Holds the shape origin still, so a centre of mass away from it swings around that point.
    if (b) pbind_body_interface_set_position_and_rotation(bi, id, body_position(b), q, a);
}
void pbind_body_interface_get_world_transform(PbBodyInterface *bi, uint32_t id, float out[16]) {
    PbBody *b = pb_lookup(system_of(bi), id);
    btTransform t = btTransform::getIdentity();
    // The basis is shared with the library transform; only the origin is moved back to the
    // shape's.
    if (b) t = btTransform(b->rb->getWorldTransform().getBasis(), pb_v(body_position(b)));
    pb_matrix_write(t, out);
}
void pbind_body_interface_get_center_of_mass_transform(PbBodyInterface *bi, uint32_t id, float out[16]) {
    PbBody *b = pb_lookup(system_of(bi), id);
    pb_matrix_write(b ? b->rb->getWorldTransform() : btTransform::getIdentity(), out);
}

// Velocities that carry the body to the pose in dt; the step then moves it there.
void pbind_body_interface_move_kinematic(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbQuat q, float dt) {
    PbBody *b = pb_lookup(system_of(bi), id);
    // Written as a negated test so that a NaN dt is refused along with zero and negative ones.
    if (!b || b->motion == PB_STATIC || !(dt > 0)) return;
    btTransform target = com_transform(b->shape, p, q);
    const btTransform &now = b->rb->getWorldTransform();
    btVector3 v = (target.getOrigin() - now.getOrigin()) / dt;
    // The rotation, in world axes, that leads from the present orientation to the target.
    btQuaternion dq = target.getRotation() * now.getRotation().inverse();
    // Picks the shorter way round: a turn of 270 degrees becomes 90 degrees the other way.
    if (dq.w() < 0) dq = -dq;
    btVector3 axis(dq.x(), dq.y(), dq.z());
    float s = (float)axis.length();
    // The turn angle is 2 * atan2(s, w). For a quarter turn both are 0.7071, which gives 1.571
    // radians, or 15.7 per second with dt = 0.1. Almost no turn means no usable axis, so the spin
    // is zero instead of a division by nearly zero.
    btVector3 w = s > 1e-7f ? axis / s * (2.0f * atan2f(s, (float)dq.w()) / dt) : btVector3(0, 0, 0);
    b->rb->setLinearVelocity(v);
    b->rb->setAngularVelocity(w);
    if (b->added) b->rb->activate(true);
}
void pbind_body_interface_set_linear_and_angular_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 v, PbVec3 w) {
    pbind_body_interface_set_linear_velocity(bi, id, v);
    pbind_body_interface_set_angular_velocity(bi, id, w);
}
void pbind_body_interface_get_linear_and_angular_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 *v, PbVec3 *w) {
    if (v) *v = pbind_body_interface_get_linear_velocity(bi, id);
    if (w) *w = pbind_body_interface_get_angular_velocity(bi, id);
}
void pbind_body_interface_add_linear_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 dv) {
    PbBody *b = pb_lookup(system_of(bi), id);
    if (!b || b->motion == PB_STATIC) return;
    // The cap applies to the sum, not to the change alone, so repeated calls cannot push the speed
    // past it.
    b->rb->setLinearVelocity(capped(b->rb->getLinearVelocity() + pb_v(dv), b->max_lin));
    if (b->added) b->rb->activate(true);
}
void pbind_body_interface_add_linear_and_angular_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 dv, PbVec3 dw) {
    PbBody *b = pb_lookup(system_of(bi), id);
    if (!b || b->motion == PB_STATIC) return;
    b->rb->setLinearVelocity(capped(b->rb->getLinearVelocity() + pb_v(dv), b->max_lin));
    b->rb->setAngularVelocity(capped(b->rb->getAngularVelocity() + pb_v(dw), b->max_ang));
    if (b->added) b->rb->activate(true);
}
PbVec3 pbind_body_interface_get_point_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 point) {
    PbBody *b = pb_lookup(system_of(bi), id);
    if (!b || b->motion == PB_STATIC) return PbVec3{};
    // The centre's velocity plus the part from spin at that offset, with point given in world
    // space.
    return pb_v(b->rb->getVelocityInLocalPoint(pb_v(point) - b->rb->getWorldTransform().getOrigin()));
}
void pbind_body_interface_set_position_rotation_and_velocity(PbBodyInterface *bi, uint32_t id, PbVec3 p, PbQuat q, PbVec3 v, PbVec3 w) {
    PbBody *b = pb_lookup(system_of(bi), id);
    if (!b) return;
    body_teleport(b, com_transform(b->shape, p, q));
    // A static body is still moved by the call, but takes no velocity.
    if (b->motion == PB_STATIC) return;
    b->rb->setLinearVelocity(capped(pb_v(v), b->max_lin));
    b->rb->setAngularVelocity(capped(pb_v(w), b->max_ang));
}

// Forces act through the next step only; torques, forces and impulses wake the body.
static PbBody *dynamic_body(PbBodyInterface *bi, uint32_t id) {
    // The shared gate for the force and impulse calls below: null for bodies that are not dynamic.
    // Waking is a side effect of the look-up itself, so it happens even for a zero force.
    PbBody *b = pb_lookup(system_of(bi), id);
    if (!b || b->motion != PB_DYNAMIC) return nullptr;
    if (b->added) b->rb->activate(true);
    return b;
}
void pbind_body_interface_add_force(PbBodyInterface *bi, uint32_t id, PbVec3 f) {
    if (PbBody *b = dynamic_body(bi, id)) b->rb->applyCentralForce(pb_v(f));
}
void pbind_body_interface_add_force_at_point(PbBodyInterface *bi, uint32_t id, PbVec3 f, PbVec3 point) {
    // Off the centre of mass the force also turns the body; the offset is what gives the torque.
    if (PbBody *b = dynamic_body(bi, id)) b->rb->applyForce(pb_v(f), pb_v(point) - b->rb->getWorldTransform().getOrigin());
}
void pbind_body_interface_add_torque(PbBodyInterface *bi, uint32_t id, PbVec3 t) {
    if (PbBody *b = dynamic_body(bi, id)) b->rb->applyTorque(pb_v(t));
}
void pbind_body_interface_add_force_and_torque(PbBodyInterface *bi, uint32_t id, PbVec3 f, PbVec3 t) {
    if (PbBody *b = dynamic_body(bi, id)) {
        b->rb->applyCentralForce(pb_v(f));
        b->rb->applyTorque(pb_v(t));
    }
}
void pbind_body_interface_add_impulse(PbBodyInterface *bi, uint32_t id, PbVec3 impulse) {
    // An impulse changes the velocity at once, by impulse over mass, rather than over the next
    // step.
    if (PbBody *b = dynamic_body(bi, id)) b->rb->applyCentralImpulse(pb_v(impulse));
}
void pbind_body_interface_add_angular_impulse(PbBodyInterface *bi, uint32_t id, PbVec3 impulse) {
    if (PbBody *b = dynamic_body(bi, id)) b->rb->applyTorqueImpulse(pb_v(impulse));
}

PbBodyType pbind_body_interface_get_body_type(PbBodyInterface *bi, uint32_t id) {
    (void)pb_lookup(system_of(bi), id);
    return PB_BODY_RIGID;   // no soft bodies here
}
void pbind_body_interface_set_motion_quality(PbBodyInterface *bi, uint32_t id, uint8_t quality) {
    PbBody *b = pb_lookup(system_of(bi), id);
    // Values above 1 are ignored, not clamped, and the old quality stays.
    if (!b || quality > 1) return;
    b->motion_quality = quality;
    apply_motion_quality(b);
}
uint8_t pbind_body_interface_get_motion_quality(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup(system_of(bi), id);
    return b ? b->motion_quality : 0;
}
void pbind_body_interface_get_inverse_inertia(PbBodyInterface *bi, uint32_t id, float out[16]) {
    PbBody *b = pb_lookup(system_of(bi), id);
    btTransform t;
    t.setIdentity();
    // In world axes, so the result changes as the body turns. Bodies that are not dynamic get a
    // matrix of zeros, meaning no torque can turn them.
    if (b && b->motion == PB_DYNAMIC) t.setBasis(b->rb->getInvInertiaTensorWorld());
    else t.setBasis(btMatrix3x3(0, 0, 0, 0, 0, 0, 0, 0, 0));
    pb_matrix_write(t, out);
    // Overwrites the 1 that pb_matrix_write puts in the corner, so the matrix is zero throughout
    // for a body that is not dynamic.
    out[15] = b && b->motion == PB_DYNAMIC ? 1.0f : 0.0f;
}
float pbind_body_interface_get_friction(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup(system_of(bi), id);
    return b ? b->friction : 0;
}
float pbind_body_interface_get_gravity_factor(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup(system_of(bi), id);
    return b ? b->gravity_factor : 0;
}
void pbind_body_interface_set_use_manifold_reduction(PbBodyInterface *bi, uint32_t id, bool on) {
    if (PbBody *b = pb_lookup(system_of(bi), id)) b->manifold_reduction = on;
}
bool pbind_body_interface_get_use_manifold_reduction(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup(system_of(bi), id);
    return b && b->manifold_reduction;
}
void pbind_body_interface_set_user_data(PbBodyInterface *bi, uint32_t id, uint64_t v) {
    PbBody *b = pb_lookup(system_of(bi), id);
    if (!b) return;
    b->user_data = v;
    // The library record carries its own copy of the user data and would go on showing the old
    // value.
    pb_body_store_user_data(b);
}
// Forgets the body's contact pairs; the next step finds its contacts afresh.
void pbind_body_interface_invalidate_contact_cache(PbBodyInterface *bi, uint32_t id) {
    PbBody *b = pb_lookup(system_of(bi), id);
    // A body outside the world has no broad-phase entry and so no pairs to clear.
    if (!b || !b->added || !b->rb->getBroadphaseHandle()) return;
    PbPhysicsSystem *s = b->sys;
    s->broadphase->getOverlappingPairCache()->cleanProxyFromPairs(b->rb->getBroadphaseHandle(), s->dispatcher);
}
