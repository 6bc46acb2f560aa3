// Physics binding: reference-counted constraints between two bodies (hinge with limits and
// a velocity motor, slider, six degrees of freedom, fixed) and a distance constraint of our
// own for rods, springs and ropes, which the library does not offer.
#include "physics/pbind_impl.h"
#include <cfloat>
#include <cmath>

// Default-filled settings go into the create functions, which bring anchors and axes into each
// body's centre-of-mass space, build a Bullet constraint there and wrap it in a PbConstraint that
// owns it. The wrapper also keeps what Bullet cannot give back, such as raw limits, motor targets
// and step overrides. Motor settings are only stored when they are set and reach Bullet in
// pb_constraints_prestep, which therefore has to run before each step. After the step the impulse
// getters turn Bullet's joint feedback back into impulses. Both bodies must outlive the
// constraint, since no reference is taken on them.
static const float PB_PI = 3.14159265358979f;

// The values are positional, so reordering the fields of the struct would silently change these
// defaults.
void pbind_constraint_settings_init(PbConstraintSettings *s) { *s = PbConstraintSettings{true, 0, 0, 0, 1.0f, 0, 1}; }
void pbind_spring_settings_init(PbSpringSettings *s) { *s = PbSpringSettings{0, 0, 0}; }
// The force and torque limits start at the widest float range. pb_constraints_prestep caps that at
// 1e30, so a motor is in effect unlimited until the caller narrows them.
void pbind_motor_settings_init(PbMotorSettings *s) { *s = PbMotorSettings{PbSpringSettings{0, 2.0f, 1.0f}, -FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX}; }
void pbind_hinge_constraint_settings_init(PbHingeConstraintSettings *s) {
    *s = PbHingeConstraintSettings{};
    pbind_constraint_settings_init(&s->base);
    s->mHingeAxis1 = s->mHingeAxis2 = PbVec3{0, 1, 0, 0};
    s->mNormalAxis1 = s->mNormalAxis2 = PbVec3{1, 0, 0, 0};
    // The full turn from -PI to PI stands for no limit: creation then sets none on the Bullet
    // hinge, and has_limits reports false.
    s->mLimitsMin = -PB_PI;
    s->mLimitsMax = PB_PI;
    pbind_motor_settings_init(&s->mMotorSettings);
}
void pbind_slider_constraint_settings_init(PbSliderConstraintSettings *s) {
    *s = PbSliderConstraintSettings{};
    pbind_constraint_settings_init(&s->base);
    s->mSliderAxis1 = s->mSliderAxis2 = PbVec3{1, 0, 0, 0};
    s->mNormalAxis1 = s->mNormalAxis2 = PbVec3{0, 1, 0, 0};
    // The widest range stands for a slider free to travel; creation then leaves Bullet's linear
    // limits alone.
    s->mLimitsMin = -FLT_MAX;
    s->mLimitsMax = FLT_MAX;
    pbind_motor_settings_init(&s->mMotorSettings);
}
void pbind_distance_constraint_settings_init(PbDistanceConstraintSettings *s) {
    *s = PbDistanceConstraintSettings{};
    pbind_constraint_settings_init(&s->base);
    // A negative distance is a marker, not a length: creation replaces it with the distance
    // between the anchors at that moment.
    s->mMinDistance = s->mMaxDistance = -1.0f;
}
void pbind_six_dof_constraint_settings_init(PbSixDOFConstraintSettings *s) {
    *s = PbSixDOFConstraintSettings{};
    pbind_constraint_settings_init(&s->base);
    s->mAxisX1 = s->mAxisX2 = PbVec3{1, 0, 0, 0};
    s->mAxisY1 = s->mAxisY2 = PbVec3{0, 1, 0, 0};
    // Each axis starts with the widest range, which six_dof_apply_limit treats as free, so an
    // untouched setting holds nothing.
    for (int i = 0; i < 6; i++) {
        s->mLimitMin[i] = -FLT_MAX;
        s->mLimitMax[i] = FLT_MAX;
    }
}
void pbind_fixed_constraint_settings_init(PbFixedConstraintSettings *s) {
    *s = PbFixedConstraintSettings{};
    pbind_constraint_settings_init(&s->base);
    s->mAxisX1 = s->mAxisX2 = PbVec3{1, 0, 0, 0};
    s->mAxisY1 = s->mAxisY2 = PbVec3{0, 1, 0, 0};
}

// A point given in world space (space 1) or relative to the body's centre of mass (space 0).
static btVector3 local_point(const PbBody *b, uint32_t space, PbVec3 p) {
    // invXform undoes both rotation and translation: with an unrotated body at (5, 0, 0), the
    // world point (6, 0, 0) becomes (1, 0, 0). This reads the body's present pose, so bodies have
    // to be in place before a constraint with world-space points is created.
    return space == 1 ? b->rb->getWorldTransform().invXform(pb_v(p)) : pb_v(p);
}
static btVector3 local_axis(const PbBody *b, uint32_t space, PbVec3 a) {
    btVector3 v = pb_v(a);
    // A near-zero axis is passed on as it is, because normalizing it would divide by almost
    // nothing.
    if (v.length2() > 1e-12f) v.normalize();
    // Directions take only the rotation, not the position. The transpose is the inverse of a
    // rotation matrix, so this turns a world direction into the body's own.
    return space == 1 ? b->rb->getWorldTransform().getBasis().transpose() * v : v;
}
// Frame whose X is the first axis, Y the second made perpendicular, Z = X x Y.
static btTransform frame(const PbBody *b, uint32_t space, PbVec3 point, PbVec3 x, PbVec3 y) {
    btVector3 ax = local_axis(b, space, x), ay = local_axis(b, space, y);
    btVector3 az = ax.cross(ay);
    // Parallel axes have no usable cross product. btPlaneSpace1 then replaces ay and az with two
    // directions perpendicular to ax, so the frame stays valid but its turn about ax is arbitrary.
    if (az.length2() < 1e-12f) btPlaneSpace1(ax, ay, az);
    az.normalize();
    // Recomputing Y keeps X exact and moves only Y. With x = (1, 0, 0) and y = (1, 1, 0), Z
    // normalizes to (0, 0, 1) and Y becomes (0, 1, 0).
    ay = az.cross(ax).normalized();
    // btMatrix3x3 takes its numbers row by row, so the components are interleaved to make the
    // three axes its columns.
    btMatrix3x3 m(ax.x(), ay.x(), az.x(), ax.y(), ay.y(), az.y(), ax.z(), ay.z(), az.z());
    return btTransform(m, local_point(b, space, point));
}

// Takes ownership of bt and fills in the state shared by every kind. Callers write their limits
// and motor settings afterwards, over the defaults given here.
static PbConstraint *constraint_new(PbConstraintKind kind, const PbConstraintSettings &base, btTypedConstraint *bt, PbBody *b1, PbBody *b2) {
    PbConstraint *c = new PbConstraint();
    // The count starts at zero, so creation hands out no reference. One add_ref followed by one
    // release destroys the constraint; pbind_constraint_delete destroys one that never got a
    // reference.
    c->refs = 0;
    c->kind = kind;
    c->bt = bt;
    c->b1 = b1;
    c->b2 = b2;
    c->user_data = base.mUserData;
    c->vel_steps = base.mNumVelocityStepsOverride;
    c->pos_steps = base.mNumPositionStepsOverride;
    c->enabled = base.mEnabled;
    // These stay in force for the kinds without motor settings; the hinge and slider creators
    // overwrite them.
    c->motor_min_force = -FLT_MAX;
    c->motor_max_force = FLT_MAX;
    c->priority = base.mConstraintPriority;
    c->motor_frequency = 2.0f;
    c->target_velocity6 = c->target_angular6 = c->target_position6 = btVector3(0, 0, 0);
    c->target_orientation6 = btQuaternion::getIdentity();
    bt->setEnabled(base.mEnabled);
    // Lets code that holds only the Bullet constraint find its wrapper again.
    bt->setUserConstraintPtr(c);
    // The solver reports each step's impulses (as forces) for the accumulated-impulse getters.
    bt->setJointFeedback(&c->feedback);
    // Bullet keeps only the address of the feedback struct inside the wrapper, so the wrapper must
    // not be freed while the constraint is still in the world.
    bt->enableFeedback(true);
    return c;
}

PbConstraint *pbind_hinge_constraint_settings_create(const PbHingeConstraintSettings *s, PbBody *b1, PbBody *b2) {
    if (!s || !b1 || !b2) return nullptr;
    // The hinge turns about the frame's Z axis; X is the normal the angle is measured from.
    btTransform fa = frame(b1, s->base.mSpace, s->mPoint1, s->mNormalAxis1, s->mHingeAxis1);
    // The normal is passed as the first axis, which frame keeps exact. If normal and hinge axis
    // are not perpendicular, it is therefore the hinge axis that gets adjusted.
    btTransform fb = frame(b2, s->base.mSpace, s->mPoint2, s->mNormalAxis2, s->mHingeAxis2);
    // frame gives the columns (normal, axis, normal x axis), and this product reorders them with
    // the hinge axis last. The sign change on the middle column keeps the basis right-handed:
    // normal (1, 0, 0) and axis (0, 1, 0) give the columns (1, 0, 0), (0, 0, -1), (0, 1, 0).
    btMatrix3x3 swap(1, 0, 0, 0, 0, 1, 0, -1, 0);   // columns (normal, axis x normal, axis)
    fa.setBasis(fa.getBasis() * swap);
    fb.setBasis(fb.getBasis() * swap);
    btHingeConstraint *h = new btHingeConstraint(*b1->rb, *b2->rb, fa, fb, false);
    PbConstraint *c = constraint_new(PB_C_HINGE, s->base, h, b1, b2);
    c->limits_min = s->mLimitsMin;
    c->limits_max = s->mLimitsMax;
    if (s->mLimitsMin > -PB_PI + 1e-4f || s->mLimitsMax < PB_PI - 1e-4f) h->setLimit(s->mLimitsMin, s->mLimitsMax, 0.9f, 0.3f, 1.0f);
    c->motor_min_force = s->mMotorSettings.mMinTorqueLimit;
    c->motor_max_force = s->mMotorSettings.mMaxTorqueLimit;
    c->motor_frequency = s->mMotorSettings.mSpring.mFrequency;
    return c;
}

PbConstraint *pbind_slider_constraint_settings_create(const PbSliderConstraintSettings *s, PbBody *b1, PbBody *b2) {
    if (!s || !b1 || !b2) return nullptr;
    PbVec3 p1 = s->mPoint1, p2 = s->mPoint2;
    if (s->mAutoDetectPoint) {
        // The anchor is halfway between the two centres of mass: bodies at (0, 0, 0) and (4, 0, 0)
        // get (2, 0, 0).
        btVector3 mid = (b1->rb->getWorldTransform().getOrigin() + b2->rb->getWorldTransform().getOrigin()) * 0.5f;
        p1 = p2 = pb_v(mid);
    }
    // The detected midpoint is a world position, so the space is forced to world. That choice also
    // covers the slider and normal axes, which are then read as world directions whatever mSpace
    // says.
    uint32_t space = s->mAutoDetectPoint ? 1 : s->base.mSpace;
    btTransform fa = frame(b1, space, p1, s->mSliderAxis1, s->mNormalAxis1);
    btTransform fb = frame(b2, space, p2, s->mSliderAxis2, s->mNormalAxis2);
    // The last argument makes Bullet measure the linear position in body 1's frame.
    btSliderConstraint *sl = new btSliderConstraint(*b1->rb, *b2->rb, fa, fb, true);
    // Equal angular limits of zero lock the turn about the slide axis, which leaves only the
    // sliding.
    sl->setLowerAngLimit(0);
    sl->setUpperAngLimit(0);
    PbConstraint *c = constraint_new(PB_C_SLIDER, s->base, sl, b1, b2);
    c->limits_min = s->mLimitsMin;
    c->limits_max = s->mLimitsMax;
    // A slider without limits skips this and keeps Bullet's initial linear limits, where the lower
    // is above the upper, meaning free travel.
    if (s->mLimitsMin > -FLT_MAX * 0.5f || s->mLimitsMax < FLT_MAX * 0.5f) {
        // A range open on one side still needs two numbers, so the open side becomes 1e30, far
        // enough below FLT_MAX that differences do not overflow. A range from -FLT_MAX to 2 is set
        // as -1e30 to 2.
        sl->setLowerLinLimit(s->mLimitsMin > -1e30f ? s->mLimitsMin : -1e30f);
        sl->setUpperLinLimit(s->mLimitsMax < 1e30f ? s->mLimitsMax : 1e30f);
    }
    c->motor_min_force = s->mMotorSettings.mMinForceLimit;
    c->motor_max_force = s->mMotorSettings.mMaxForceLimit;
    c->motor_frequency = s->mMotorSettings.mSpring.mFrequency;
    return c;
}

// One axis of a six-DOF constraint (translation X, Y, Z then rotation X, Y, Z): a minimum
// at or above the maximum fixes it, the widest range frees it.
static void six_dof_apply_limit(PbConstraint *c, int axis, float lo, float hi) {
    // The cast is unchecked, so callers must pass a six-DOF constraint and an axis from 0 to 5.
    btGeneric6DofSpring2Constraint *d = (btGeneric6DofSpring2Constraint *)c->bt;
    // The caller's own values are kept because Bullet may get different ones below, and the limit
    // getters must return what was set.
    c->limit_min6[axis] = lo;
    c->limit_max6[axis] = hi;
    // Bullet reads equal limits as locked and a lower limit above the upper as free, hence 0, 0
    // here and 1, -1 for the widest range. A fixed axis is held at 0, not at the given value: 0.5
    // to 0.5 also locks at 0. This test comes first so that a reversed range locks instead of
    // reaching Bullet as a free axis.
    if (lo >= hi) d->setLimit(axis, 0, 0);
    else if (lo <= -FLT_MAX * 0.5f && hi >= FLT_MAX * 0.5f) d->setLimit(axis, 1, -1);
    else d->setLimit(axis, lo > -1e30f ? lo : -1e30f, hi < 1e30f ? hi : 1e30f);
}
// Friction on an axis: a motor holding the axis still with at most that force or torque.
static void six_dof_apply_friction(PbConstraint *c, int axis, float friction) {
    btGeneric6DofSpring2Constraint *d = (btGeneric6DofSpring2Constraint *)c->bt;
    // Zero, negative and NaN friction all fail the comparison and are stored as 0. six_split later
    // uses a stored value above 0 as the sign that the axis has a running motor.
    c->max_friction6[axis] = friction > 0 ? friction : 0;
    d->enableMotor(axis, friction > 0);
    // A motor with target velocity 0 opposes any motion along its axis, up to the maximum force
    // set next, which is how it acts as friction.
    d->setTargetVelocity(axis, 0);
    d->setMaxMotorForce(axis, friction > 0 ? friction : 0);
}

PbConstraint *pbind_six_dof_constraint_settings_create(const PbSixDOFConstraintSettings *s, PbBody *b1, PbBody *b2) {
    if (!s || !b1 || !b2) return nullptr;
    btTransform fa = frame(b1, s->base.mSpace, s->mPosition1, s->mAxisX1, s->mAxisY1);
    btTransform fb = frame(b2, s->base.mSpace, s->mPosition2, s->mAxisX2, s->mAxisY2);
    btGeneric6DofSpring2Constraint *d = new btGeneric6DofSpring2Constraint(*b1->rb, *b2->rb, fa, fb, RO_XYZ);
    // The wrapper has to exist before the loop, because the limit and friction helpers reach the
    // Bullet constraint through it and store the raw values in it.
    PbConstraint *c = constraint_new(PB_C_SIX_DOF, s->base, d, b1, b2);
    for (int i = 0; i < 6; i++) {
        six_dof_apply_limit(c, i, s->mLimitMin[i], s->mLimitMax[i]);
        six_dof_apply_friction(c, i, s->mMaxFriction[i]);
    }
    return c;
}

PbConstraint *pbind_fixed_constraint_settings_create(const PbFixedConstraintSettings *s, PbBody *b1, PbBody *b2) {
    if (!s || !b1 || !b2) return nullptr;
    PbVec3 p1 = s->mPoint1, p2 = s->mPoint2;
    uint32_t space = s->base.mSpace;
    if (s->mAutoDetectPoint) {
        btVector3 mid = (b1->rb->getWorldTransform().getOrigin() + b2->rb->getWorldTransform().getOrigin()) * 0.5f;
        p1 = p2 = pb_v(mid);
        // The midpoint is in world space, so frame must convert it as such.
        space = 1;
    }
    btTransform fa = frame(b1, space, p1, s->mAxisX1, s->mAxisY1);
    btTransform fb = frame(b2, space, p2, s->mAxisX2, s->mAxisY2);
    if (s->mAutoDetectPoint) {   // keep the bodies' present relative rotation
        // A body's rotation times its own transpose is the identity, so both frames line up in
        // world space at this moment and the solver has no turn to correct. Without detection the
        // given axes decide, and the bodies are pulled until the two frames agree.
        fa = btTransform(b1->rb->getWorldTransform().getBasis().transpose(), fa.getOrigin());
        fb = btTransform(b2->rb->getWorldTransform().getBasis().transpose(), fb.getOrigin());
    }
    return constraint_new(PB_C_FIXED, s->base, new btFixedConstraint(*b1->rb, *b2->rb, fa, fb), b1, b2);
}

// Keeps the distance between two anchor points within [min, max]: one row along the line
// between them, added only while a limit is reached (a slack rope adds nothing). A spring
// has no row: the step pushes its bodies with an implicit spring-damper instead (stable
// at any stiffness), of the frequency and damping given.
struct PbDistanceBt : btTypedConstraint {
    // The anchors are relative to each body's centre of mass, so
    // pbind_constraint_notify_shape_changed must shift them when that centre moves.
    btVector3 local_a, local_b;
    // Creation guarantees min_d <= max_d. A gap under 1e-5 counts as equal, which selects the
    // rigid rod or the spring.
    float min_d, max_d;
    // Takes effect only with a frequency above 0 and equal distances; with a real range between
    // them the hard limits act instead.
    PbSpringSettings spring;
    int state = 0;   // 0 slack, 1 at the maximum, 2 at the minimum, 3 rigid (min == max)
    // The base class demands a type and Bullet has none for distances, so this borrows the
    // point-to-point tag. Code that picks a class by constraint type must not cast this object to
    // btPoint2PointConstraint.
    PbDistanceBt(btRigidBody &a, btRigidBody &b) : btTypedConstraint(POINT2POINT_CONSTRAINT_TYPE, a, b) {}
    float current(btVector3 *n, btVector3 *ra, btVector3 *rb) const {
        // Returns the present anchor distance. n points from A's anchor to B's, and ra and rb are
        // the levers from the centres of mass in world directions. Anchors closer than 1e-6 have
        // no direction between them, so n falls back to +Y instead of dividing by almost zero.
        btVector3 pa = m_rbA.getWorldTransform() * local_a, pb = m_rbB.getWorldTransform() * local_b;
        *ra = pa - m_rbA.getWorldTransform().getOrigin();
        *rb = pb - m_rbB.getWorldTransform().getOrigin();
        btVector3 d = pb - pa;
        float len = (float)d.length();
        *n = len > 1e-6f ? d / len : btVector3(0, 1, 0);
        return len;
    }
    // Picks the state that getInfo2 relies on, so it has to run first, as it does in Bullet's
    // solver setup.
    void getInfo1(btConstraintInfo1 *info) override {
        btVector3 n, ra, rb;
        float d = current(&n, &ra, &rb);
        // With min 0 and max 2, a distance of 2.1 gives state 1 and a distance of 1 gives state 0
        // with no row. Equal distances give 3 for a rod, but 0 for a spring, since spring_step has
        // already pushed the bodies and a row would hold them rigidly.
        if (max_d - min_d < 1e-5f) state = spring.mFrequency > 0 ? 0 : 3;
        else if (d >= max_d) state = 1;
        else if (d <= min_d) state = 2;
        else state = 0;
        info->m_numConstraintRows = state ? 1 : 0;
        // Follows Bullet's own constraints, which start nub at 6 and take one off for each row.
        info->nub = state ? 5 : 6;
    }
    void getInfo2(btConstraintInfo2 *info) override {
        btVector3 n, ra, rb;
        float d = current(&n, &ra, &rb);
        // These levers make the row measure how fast the distance grows, the velocity of B's
        // anchor minus that of A's along n, turning of the bodies included.
        btVector3 ca = ra.cross(n), cb = rb.cross(n);
        for (int i = 0; i < 3; i++) {
            info->m_J1linearAxis[i] = -n[i];
            info->m_J1angularAxis[i] = -ca[i];
            info->m_J2linearAxis[i] = n[i];
            info->m_J2angularAxis[i] = cb[i];
        }
        // State 3 can use either distance, as they are equal within 1e-5.
        float target = state == 2 ? min_d : max_d;
        float err = d - target;
        float erp = info->erp;
        // The solver treats this as the speed the row should reach. At distance 2.1 with a maximum
        // of 2, 60 steps per second and an erp of 0.2, it is -60 * 0.2 * 0.1 = -1.2, so the
        // anchors close in over several steps.
        info->m_constraintError[0] = -info->fps * erp * err;
        // A positive impulse pushes the bodies apart. At the maximum only negative ones are
        // allowed, so a rope can pull but not push; at the minimum it is the reverse, and a rod
        // gets both.
        if (state == 1) { info->m_lowerLimit[0] = -SIMD_INFINITY; info->m_upperLimit[0] = 0; }
        else if (state == 2) { info->m_lowerLimit[0] = 0; info->m_upperLimit[0] = SIMD_INFINITY; }
        else { info->m_lowerLimit[0] = -SIMD_INFINITY; info->m_upperLimit[0] = SIMD_INFINITY; }
    }
    // The spring's push along the line this step (0 when there is no spring).
    float spring_step(float h) {
        // Written as a negated comparison so that a NaN frequency also ends here.
        if (!(spring.mFrequency > 0) || max_d - min_d >= 1e-5f) return 0;
        btVector3 n, ra, rb;
        float d = current(&n, &ra, &rb);
        btVector3 ca = ra.cross(n), cb = rb.cross(n);
        // The inverse of the mass the spring feels along the line, with each body's resistance to
        // turning about its centre included. Two bodies of mass 2 with levers along the line give
        // 0.5 + 0.5 = 1.
        float inv = (float)(m_rbA.getInvMass() + m_rbB.getInvMass() + ca.dot(m_rbA.getInvInertiaTensorWorld() * ca) +
                            cb.dot(m_rbB.getInvInertiaTensorWorld() * cb));
        // Two immovable bodies give 0, and there is nothing to push.
        if (!(inv > 0)) return 0;
        float meff = 1.0f / inv, k, c;
        // Mode 0 reads the settings as a frequency in hertz and a damping ratio, scaled by the
        // effective mass, so bodies of different weight swing alike. Mass 1 at 2 Hz and ratio 1
        // gives w = 12.57, k = 157.9 and c = 25.1. Other modes take the two numbers directly as
        // stiffness and damping.
        if (spring.mMode == 0) {
            float w = 2.0f * 3.14159265f * spring.mFrequency;
            k = meff * w * w;
            c = 2.0f * meff * spring.mDamping * w;
        } else {
            k = spring.mFrequency;
            c = spring.mDamping;
        }
        // Separation speed at the end of the step, gravity's pull included, so the spring
        // settles where it balances the load.
        btVector3 ga = m_rbA.getInvMass() > 0 ? m_rbA.getGravity() * h : btVector3(0, 0, 0);
        // A body without inverse mass does not fall, so it adds no gravity to the predicted speed.
        btVector3 gb = m_rbB.getInvMass() > 0 ? m_rbB.getGravity() * h : btVector3(0, 0, 0);
        float v = (float)n.dot(m_rbB.getVelocityInLocalPoint(rb) + gb - m_rbA.getVelocityInLocalPoint(ra) - ga);
        float err = d - max_d;
        // Solves for the speed change using the spring and damper forces at the end of the step,
        // not the start. The denominator grows with k and c, which bounds the result. With meff 1,
        // k 100, c 0, h 0.1, err 0.1 and v 0, dv is -1 / 2 = -0.5, where forces taken at the start
        // would give -1.
        float dv = (-h * k * err / meff - (h * c / meff + h * h * k / meff) * v) / (1.0f + h * c / meff + h * h * k / meff);
        btVector3 impulse = n * (meff * dv);
        // Equal and opposite impulses at the two anchors keep the total momentum unchanged. A
        // positive value pushes the bodies apart, the same sign as the solver row.
        m_rbB.applyImpulse(impulse, rb);
        m_rbA.applyImpulse(-impulse, ra);
        return meff * dv;
    }
    // Bullet's generic parameters have no effect here; the overrides exist because the base class
    // declares them pure virtual.
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }
};

PbConstraint *pbind_distance_constraint_settings_create(const PbDistanceConstraintSettings *s, PbBody *b1, PbBody *b2) {
    if (!s || !b1 || !b2) return nullptr;
    PbDistanceBt *d = new PbDistanceBt(*b1->rb, *b2->rb);
    d->local_a = local_point(b1, s->base.mSpace, s->mPoint1);
    d->local_b = local_point(b2, s->base.mSpace, s->mPoint2);
    btVector3 n, ra, rb;
    // Measured only after both local anchors are set, since current works from them.
    float now = d->current(&n, &ra, &rb);
    // With the anchors 3 apart, min -1 and max 5 give the range 3 to 5. Min 4 and max -1 give 4
    // and 3, and the next line raises the maximum to 4, so min_d <= max_d holds.
    float mn = s->mMinDistance < 0 ? now : s->mMinDistance, mx = s->mMaxDistance < 0 ? now : s->mMaxDistance;
    if (mx < mn) mx = mn;
    d->min_d = mn;
    d->max_d = mx;
    d->spring = s->mLimitsSpringSettings;
    PbConstraint *c = constraint_new(PB_C_DISTANCE, s->base, d, b1, b2);
    c->limits_min = mn;
    c->limits_max = mx;
    return c;
}

void pbind_constraint_add_ref(PbConstraint *c) {
    if (c) c->refs.fetch_add(1);
}
void pbind_constraint_release(PbConstraint *c) {
    // fetch_sub returns the count before the decrement, so exactly one caller sees 1 and destroys
    // the object, even when threads release at once. Each release must match an earlier add_ref.
    if (!c || c->refs.fetch_sub(1) != 1) return;
    // Detaching comes first because the world still points at the Bullet constraint about to be
    // deleted.
    pb_constraint_detach(c);
    delete c->bt;
    delete c;
}
uint32_t pbind_constraint_get_ref_count(const PbConstraint *c) { return c ? c->refs.load() : 0; }

void pb_constraint_detach(PbConstraint *c) {
    // A null sys means the constraint is in no world, so calling this a second time does nothing.
    if (!c->sys) return;
    c->sys->world->removeConstraint(c->bt);
    c->sys = nullptr;
}

// Velocity steps count twice and position steps once, as for the whole system.
static void apply_overrides(PbConstraint *c) {
    // With both overrides at 0, -1 tells Bullet to use the world's own iteration count. Otherwise
    // 4 velocity and 2 position steps give 4 * 2 + 2 = 10.
    if (!c->vel_steps && !c->pos_steps) c->bt->setOverrideNumSolverIterations(-1);
    else c->bt->setOverrideNumSolverIterations((int)(c->vel_steps * 2 + c->pos_steps));
}
void pbind_constraint_set_num_velocity_steps_override(PbConstraint *c, uint8_t n) {
    if (!c) return;
    c->vel_steps = n;
    apply_overrides(c);
}
void pbind_constraint_set_num_position_steps_override(PbConstraint *c, uint8_t n) {
    if (!c) return;
    c->pos_steps = n;
    apply_overrides(c);
}
uint32_t pbind_constraint_get_num_velocity_steps_override(const PbConstraint *c) { return c ? c->vel_steps : 0; }

void pbind_hinge_constraint_set_motor_state(PbConstraint *c, PbMotorState st) {
    // Only recorded here; the Bullet motor follows at the next pb_constraints_prestep.
    if (c && c->kind == PB_C_HINGE) c->motor = st;
}
void pbind_hinge_constraint_set_target_angular_velocity(PbConstraint *c, float w) {
    if (c && c->kind == PB_C_HINGE) c->target_velocity = w;
}
float pbind_hinge_constraint_get_current_angle(const PbConstraint *c) {
    // Bullet's angle shrinks as body 2 turns positively about the axis relative to body 1, so the
    // sign is flipped. The motor speed in pb_constraints_prestep is flipped to match.
    return c && c->kind == PB_C_HINGE ? -(float)((btHingeConstraint *)c->bt)->getHingeAngle() : 0;
}
float pbind_hinge_constraint_get_limits_min(const PbConstraint *c) { return c ? c->limits_min : 0; }
float pbind_hinge_constraint_get_limits_max(const PbConstraint *c) { return c ? c->limits_max : 0; }
void pbind_slider_constraint_set_motor_state(PbConstraint *c, PbMotorState st) {
    if (c && c->kind == PB_C_SLIDER) c->motor = st;
}
void pbind_slider_constraint_set_target_velocity(PbConstraint *c, float v) {
    if (c && c->kind == PB_C_SLIDER) c->target_velocity = v;
}
float pbind_slider_constraint_get_current_position(const PbConstraint *c) {
    if (!c || c->kind != PB_C_SLIDER) return 0;
    btSliderConstraint *s = (btSliderConstraint *)c->bt;
    // Bullet caches the slider position, so it is recomputed from the bodies' present poses before
    // being read. This writes to the Bullet object although the wrapper is const.
    s->calculateTransforms(s->getRigidBodyA().getWorldTransform(), s->getRigidBodyB().getWorldTransform());
    return (float)s->getLinearPos();
}
float pbind_distance_constraint_get_min_distance(const PbConstraint *c) { return c && c->kind == PB_C_DISTANCE ? c->limits_min : 0; }
float pbind_distance_constraint_get_max_distance(const PbConstraint *c) { return c && c->kind == PB_C_DISTANCE ? c->limits_max : 0; }

// Speed toward a position motor's target: a spring of the motor's frequency, reaching
// the target in no less than one step.
static float position_motor_speed(const PbConstraint *c, float error, float dt) {
    // A frequency of zero or below falls back to 2 Hz, giving a rate of about 12.57 per second: an
    // error of 0.1 asks for a speed of about 1.26.
    float rate = 2.0f * PB_PI * (c->motor_frequency > 0 ? c->motor_frequency : 2.0f);
    // At 1 / dt the whole error is covered in one step, and a higher rate would overshoot. With 60
    // steps per second the cap is 60, reached at about 9.5 Hz. dt must be above 0.
    if (rate > 1.0f / dt) rate = 1.0f / dt;
    return error * rate;
}

// Motors take their limits as impulses per step, so they are refreshed with the step length.
void pb_constraints_prestep(PbPhysicsSystem *s, float dt) {
    for (PbConstraint *c : s->constraints) {
        // Bullet's motors take one limit for both directions, so the smaller magnitude wins: -10
        // to 50 gives 10 each way.
        float limit = fabsf(c->motor_max_force) < fabsf(c->motor_min_force) ? fabsf(c->motor_max_force) : fabsf(c->motor_min_force);
        if (limit > 1e30f) limit = 1e30f;
        // Any other state switches the Bullet motor off below.
        bool on = c->motor == PB_MOTOR_VELOCITY || c->motor == PB_MOTOR_POSITION;
        if (c->kind == PB_C_HINGE) {
            btHingeConstraint *h = (btHingeConstraint *)c->bt;
            float w = c->target_velocity;
            // Recomputed from the present angle on every step, so the speed drops as the hinge
            // nears its target.
            if (c->motor == PB_MOTOR_POSITION) w = position_motor_speed(c, c->target_position - pbind_hinge_constraint_get_current_angle(c), dt);
            // This call takes an impulse, so the torque limit is multiplied by the step length.
            h->enableAngularMotor(on, -w, limit * dt);
        } else if (c->kind == PB_C_SLIDER) {
            btSliderConstraint *sl = (btSliderConstraint *)c->bt;
            float v = c->target_velocity;
            if (c->motor == PB_MOTOR_POSITION) v = position_motor_speed(c, c->target_position - pbind_slider_constraint_get_current_position(c), dt);
            sl->setPoweredLinMotor(on);
            sl->setTargetLinMotorVelocity(v);
            // Unlike the hinge, the slider takes a force and applies the step length itself, so
            // there is no dt here.
            sl->setMaxLinMotorForce(limit);
        }
        // Sleeping bodies are not moved by the solver, so a motor could not start them. Waking
        // them on each step also means bodies joined by a running motor do not settle into sleep.
        if (on) {
            s->world->wake(c->b1->rb);
            s->world->wake(c->b2->rb);
        }
        // Cleared first, so the impulse getter does not report an old push when the spring is
        // disabled or both bodies sleep.
        c->spring_impulse = 0;
        // The spring acts directly on the velocities and so must run before the solver. Leaving a
        // sleeping pair alone lets a settled spring stay at rest.
        if (c->kind == PB_C_DISTANCE && c->enabled && (c->b1->rb->isActive() || c->b2->rb->isActive()))
            c->spring_impulse = ((PbDistanceBt *)c->bt)->spring_step(dt);
    }
}

// ---- further operations ----------------------------------------------------------------------
void pbind_constraint_delete(PbConstraint *c) {
    if (!c) return;
    // Destroys the constraint whatever its reference count, so no other holder may use the pointer
    // afterwards.
    pb_constraint_detach(c);
    delete c->bt;
    delete c;
}
uint32_t pbind_constraint_get_priority(const PbConstraint *c) { return c ? c->priority : 0; }
void pbind_constraint_set_priority(PbConstraint *c, uint32_t priority) {
    if (c) c->priority = priority;
}
uint32_t pbind_constraint_get_num_position_steps_override(const PbConstraint *c) { return c ? c->pos_steps : 0; }
bool pbind_constraint_get_enabled(const PbConstraint *c) { return c && c->enabled; }
void pbind_constraint_set_enabled(PbConstraint *c, bool on) {
    if (!c) return;
    c->enabled = on;
    c->bt->setEnabled(on);
    if (c->sys) {   // held bodies move again either way
        c->sys->world->wake(c->b1->rb);
        c->sys->world->wake(c->b2->rb);
    }
}
uint64_t pbind_constraint_get_user_data(const PbConstraint *c) { return c ? c->user_data : 0; }
void pbind_constraint_set_user_data(PbConstraint *c, uint64_t v) {
    if (c) c->user_data = v;
}

// The constraint's frame in a body's centre-of-mass space (which 1 or 2).
static btTransform local_frame(const PbConstraint *c, int which) {
    // kind decides which class bt is cast to. The casts are unchecked, so kind must match the
    // object made at creation and not change later.
    switch (c->kind) {
    case PB_C_HINGE: {
        btHingeConstraint *h = (btHingeConstraint *)c->bt;
        return which == 1 ? h->getAFrame() : h->getBFrame();
    }
    case PB_C_SLIDER: {
        btSliderConstraint *sl = (btSliderConstraint *)c->bt;
        return which == 1 ? sl->getFrameOffsetA() : sl->getFrameOffsetB();
    }
    case PB_C_SIX_DOF:
    case PB_C_FIXED: {
        // One cast serves both kinds because btFixedConstraint derives from this class.
        btGeneric6DofSpring2Constraint *d = (btGeneric6DofSpring2Constraint *)c->bt;
        return which == 1 ? d->getFrameOffsetA() : d->getFrameOffsetB();
    }
    case PB_C_DISTANCE: {
        PbDistanceBt *d = (PbDistanceBt *)c->bt;
        // A distance constraint has anchors but no orientation, so its frames carry no rotation.
        return btTransform(btQuaternion::getIdentity(), which == 1 ? d->local_a : d->local_b);
    }
    }
    return btTransform::getIdentity();
}
static void set_local_frames(PbConstraint *c, const btTransform &fa, const btTransform &fb) {
    // The counterpart of local_frame, with the same cases; a new kind needs an entry in both. A
    // distance constraint keeps only the origins.
    switch (c->kind) {
    case PB_C_HINGE: ((btHingeConstraint *)c->bt)->setFrames(fa, fb); break;
    case PB_C_SLIDER: ((btSliderConstraint *)c->bt)->setFrames(fa, fb); break;
    case PB_C_SIX_DOF:
    case PB_C_FIXED: ((btGeneric6DofSpring2Constraint *)c->bt)->setFrames(fa, fb); break;
    case PB_C_DISTANCE:
        ((PbDistanceBt *)c->bt)->local_a = fa.getOrigin();
        ((PbDistanceBt *)c->bt)->local_b = fb.getOrigin();
        break;
    }
}

PbBody *pbind_two_body_constraint_get_body1(const PbConstraint *c) { return c ? c->b1 : nullptr; }
PbBody *pbind_two_body_constraint_get_body2(const PbConstraint *c) { return c ? c->b2 : nullptr; }
void pbind_two_body_constraint_get_constraint_to_body1_matrix(const PbConstraint *c, float out[16]) {
    pb_matrix_write(c ? local_frame(c, 1) : btTransform::getIdentity(), out);
}
void pbind_two_body_constraint_get_constraint_to_body2_matrix(const PbConstraint *c, float out[16]) {
    pb_matrix_write(c ? local_frame(c, 2) : btTransform::getIdentity(), out);
}
// A body's centre of mass moved by delta (in its own frame): the anchors stay on the body.
void pbind_constraint_notify_shape_changed(PbConstraint *c, uint32_t body_id, PbVec3 delta_com) {
    if (!c) return;
    btTransform fa = local_frame(c, 1), fb = local_frame(c, 2);
    btVector3 d = pb_v(delta_com);
    // Anchors are stored relative to the centre of mass, so when it moves by d they move by -d: an
    // anchor at (1, 0, 0) with a shift of (0.2, 0, 0) becomes (0.8, 0, 0). Both bodies are tested
    // separately, so either side can match.
    if (c->b1->id == body_id) fa.setOrigin(fa.getOrigin() - d);
    if (c->b2->id == body_id) fb.setOrigin(fb.getOrigin() - d);
    set_local_frames(c, fa, fb);
}

// ---- impulses of the last step ---------------------------------------------------------------
// What the constraint did to body 2 in the last step: the linear impulse and the angular
// impulse less the lever of the linear one about the constraint's anchor.
static void last_impulses(const PbConstraint *c, btVector3 *linear, btVector3 *angular, btTransform *frame2) {
    // Bullet reports forces, and multiplying by the step length gives impulses. Outside a system
    // there is no step length, so all results are zero.
    float dt = c->sys ? c->sys->damping_dt : 0;
    btTransform f = c->b2->rb->getWorldTransform() * local_frame(c, 2);
    btVector3 lin = c->feedback.m_appliedForceBodyB * dt;
    // The lever from body 2's centre of mass to the anchor. The reported torque is about the
    // centre, so the linear part's share is taken off below: lever (1, 0, 0) and impulse (0, 2, 0)
    // account for (0, 0, 2), and only the rest is the constraint's own turning effect.
    btVector3 r = f.getOrigin() - c->b2->rb->getWorldTransform().getOrigin();
    if (linear) *linear = lin;
    if (angular) *angular = c->feedback.m_appliedTorqueBodyB * dt - r.cross(lin);
    if (frame2) *frame2 = f;
}
static void split_along(const btVector3 &v, const btVector3 &axis, float *along, btVector3 *across) {
    // The axis must have unit length. (3, 4, 0) split along X gives 3 along and (0, 4, 0) across.
    float a = (float)v.dot(axis);
    if (along) *along = a;
    if (across) *across = v - axis * a;
}

void pbind_fixed_constraint_get_total_lambda_position(const PbConstraint *c, PbVec3 *out) {
    btVector3 lin(0, 0, 0);
    // A null or wrong-kind constraint leaves lin at zero, so out is still written. The other
    // vector getters work the same way.
    if (c && c->kind == PB_C_FIXED) last_impulses(c, &lin, nullptr, nullptr);
    if (out) *out = pb_v(lin);
}
void pbind_fixed_constraint_get_total_lambda_rotation(const PbConstraint *c, PbVec3 *out) {
    btVector3 ang(0, 0, 0);
    if (c && c->kind == PB_C_FIXED) last_impulses(c, nullptr, &ang, nullptr);
    if (out) *out = pb_v(ang);
}
float pbind_distance_constraint_get_total_lambda_position(const PbConstraint *c) {
    if (!c || c->kind != PB_C_DISTANCE) return 0;
    btVector3 lin, n, ra, rb;
    last_impulses(c, &lin, nullptr, nullptr);
    ((PbDistanceBt *)c->bt)->current(&n, &ra, &rb);
    // The spring pushes the bodies outside the solver, so the feedback does not contain it and its
    // impulse is added. Both parts are positive when they push the bodies apart.
    return (float)lin.dot(n) + c->spring_impulse;
}

// Hinge: the frame's Z is the axis. The impulse about it is the motor's while a motor
// runs, else the limit's.
void pbind_hinge_constraint_get_total_lambda_position(const PbConstraint *c, PbVec3 *out) {
    btVector3 lin(0, 0, 0);
    if (c && c->kind == PB_C_HINGE) last_impulses(c, &lin, nullptr, nullptr);
    if (out) *out = pb_v(lin);
}
static void hinge_angular(const PbConstraint *c, float *along, btVector3 *across) {
    btVector3 ang;
    btTransform f;
    last_impulses(c, nullptr, &ang, &f);
    split_along(ang, f.getBasis().getColumn(2), along, across);
}
void pbind_hinge_constraint_get_total_lambda_rotation(const PbConstraint *c, PbVec3 *out) {
    btVector3 across(0, 0, 0);
    // The part across the axis is what kept the two hinge axes aligned; the part along it goes to
    // the limit or motor getter.
    if (c && c->kind == PB_C_HINGE) hinge_angular(c, nullptr, &across);
    if (out) *out = pb_v(across);
}
float pbind_hinge_constraint_get_total_lambda_rotation_limits(const PbConstraint *c) {
    float along = 0;
    // The feedback holds one summed torque for the body, so motor and limit cannot be told apart.
    // The motor state decides which getter reports the whole amount, and the other returns 0.
    if (!c || c->kind != PB_C_HINGE || c->motor != PB_MOTOR_OFF) return 0;
    hinge_angular(c, &along, nullptr);
    return along;
}
float pbind_hinge_constraint_get_total_lambda_motor(const PbConstraint *c) {
    float along = 0;
    if (!c || c->kind != PB_C_HINGE || c->motor == PB_MOTOR_OFF) return 0;
    hinge_angular(c, &along, nullptr);
    return along;
}
PbMotorState pbind_hinge_constraint_get_motor_state(const PbConstraint *c) { return c && c->kind == PB_C_HINGE ? c->motor : PB_MOTOR_OFF; }
float pbind_hinge_constraint_get_target_angular_velocity(const PbConstraint *c) { return c && c->kind == PB_C_HINGE ? c->target_velocity : 0; }
static bool has_limits(const PbConstraint *c) {
    // Uses the same thresholds as the create functions, so a range that set no Bullet limit does
    // not clamp targets either. Change both together.
    if (c->kind == PB_C_HINGE) return c->limits_min > -PB_PI + 1e-4f || c->limits_max < PB_PI - 1e-4f;
    return c->limits_min > -FLT_MAX * 0.5f || c->limits_max < FLT_MAX * 0.5f;
}
void pbind_hinge_constraint_set_target_angle(PbConstraint *c, float angle) {
    // A NaN would slip through the comparisons of the clamp, so non-finite angles are dropped and
    // the earlier target stays.
    if (!c || c->kind != PB_C_HINGE || !std::isfinite(angle)) return;
    // With limits of -0.5 to 1, a target of 2 is stored as 1, so the motor does not keep pressing
    // against its stop.
    if (has_limits(c)) angle = angle < c->limits_min ? c->limits_min : angle > c->limits_max ? c->limits_max : angle;
    c->target_position = angle;
}
float pbind_hinge_constraint_get_target_angle(const PbConstraint *c) { return c && c->kind == PB_C_HINGE ? c->target_position : 0; }

// Slider: the frame's X is the axis.
static void slider_linear(const PbConstraint *c, float *along, btVector3 *across) {
    btVector3 lin;
    btTransform f;
    last_impulses(c, &lin, nullptr, &f);
    // Along the slide axis lies the motor's or limit's share; across it lies what kept the bodies
    // on the line.
    split_along(lin, f.getBasis().getColumn(0), along, across);
}
void pbind_slider_constraint_get_total_lambda_position(const PbConstraint *c, PbVec3 *out) {
    btVector3 across(0, 0, 0);
    if (c && c->kind == PB_C_SLIDER) slider_linear(c, nullptr, &across);
    if (out) *out = pb_v(across);
}
float pbind_slider_constraint_get_total_lambda_position_limits(const PbConstraint *c) {
    float along = 0;
    // As with the hinge, the motor state decides whether the summed impulse along the axis is
    // reported here or by the motor getter.
    if (!c || c->kind != PB_C_SLIDER || c->motor != PB_MOTOR_OFF) return 0;
    slider_linear(c, &along, nullptr);
    return along;
}
void pbind_slider_constraint_get_total_lambda_rotation(const PbConstraint *c, PbVec3 *out) {
    btVector3 ang(0, 0, 0);
    if (c && c->kind == PB_C_SLIDER) last_impulses(c, nullptr, &ang, nullptr);
    if (out) *out = pb_v(ang);
}
float pbind_slider_constraint_get_total_lambda_motor(const PbConstraint *c) {
    float along = 0;
    if (!c || c->kind != PB_C_SLIDER || c->motor == PB_MOTOR_OFF) return 0;
    slider_linear(c, &along, nullptr);
    return along;
}
PbMotorState pbind_slider_constraint_get_motor_state(const PbConstraint *c) { return c && c->kind == PB_C_SLIDER ? c->motor : PB_MOTOR_OFF; }
float pbind_slider_constraint_get_target_velocity(const PbConstraint *c) { return c && c->kind == PB_C_SLIDER ? c->target_velocity : 0; }
void pbind_slider_constraint_set_target_position(PbConstraint *c, float pos) {
    if (!c || c->kind != PB_C_SLIDER || !std::isfinite(pos)) return;
    if (has_limits(c)) pos = pos < c->limits_min ? c->limits_min : pos > c->limits_max ? c->limits_max : pos;
    c->target_position = pos;
}
float pbind_slider_constraint_get_target_position(const PbConstraint *c) { return c && c->kind == PB_C_SLIDER ? c->target_position : 0; }

// ---- six degrees of freedom ------------------------------------------------------------------
static bool six(const PbConstraint *c) { return c && c->kind == PB_C_SIX_DOF; }
// Hands back the same pointer whatever its kind; the six-DOF functions check the kind themselves
// through six.
PbConstraint *pbind_six_dof_constraint_cast(PbConstraint *c) { return c; }
void pbind_six_dof_constraint_set_translation_limits(PbConstraint *c, PbVec3 lo, PbVec3 hi) {
    if (!six(c)) return;
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int i = 0; i < 3; i++) six_dof_apply_limit(c, i, l[i], h[i]);
}
void pbind_six_dof_constraint_set_rotation_limits(PbConstraint *c, PbVec3 lo, PbVec3 hi) {
    if (!six(c)) return;
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    // Rotation axes follow the three translation axes, so X, Y and Z land in slots 3, 4 and 5.
    for (int i = 0; i < 3; i++) six_dof_apply_limit(c, 3 + i, l[i], h[i]);
}
static void limits_out(const PbConstraint *c, int first, PbVec3 *lo, PbVec3 *hi) {
    if (lo) *lo = six(c) ? PbVec3{c->limit_min6[first], c->limit_min6[first + 1], c->limit_min6[first + 2], 0} : PbVec3{};
    if (hi) *hi = six(c) ? PbVec3{c->limit_max6[first], c->limit_max6[first + 1], c->limit_max6[first + 2], 0} : PbVec3{};
}
void pbind_six_dof_constraint_get_translation_limits(const PbConstraint *c, PbVec3 *lo, PbVec3 *hi) { limits_out(c, 0, lo, hi); }
void pbind_six_dof_constraint_get_rotation_limits(const PbConstraint *c, PbVec3 *lo, PbVec3 *hi) { limits_out(c, 3, lo, hi); }
// The axis check keeps the index inside the six stored entries; anything outside reads as 0.
float pbind_six_dof_constraint_get_limits_min(const PbConstraint *c, int axis) { return six(c) && axis >= 0 && axis < 6 ? c->limit_min6[axis] : 0; }
float pbind_six_dof_constraint_get_limits_max(const PbConstraint *c, int axis) { return six(c) && axis >= 0 && axis < 6 ? c->limit_max6[axis] : 0; }
void pbind_six_dof_constraint_set_max_friction(PbConstraint *c, int axis, float friction) {
    if (six(c) && axis >= 0 && axis < 6 && std::isfinite(friction)) six_dof_apply_friction(c, axis, friction);
}
float pbind_six_dof_constraint_get_max_friction(const PbConstraint *c, int axis) { return six(c) && axis >= 0 && axis < 6 ? c->max_friction6[axis] : 0; }
// Body 2's frame relative to body 1's.
PbQuat pbind_six_dof_constraint_get_rotation_in_constraint_space(const PbConstraint *c) {
    if (!six(c)) return PbQuat{0, 0, 0, 1};
    btTransform a = c->b1->rb->getWorldTransform() * local_frame(c, 1), b = c->b2->rb->getWorldTransform() * local_frame(c, 2);
    // Both frames are taken to world space first, so a^-1 * b is the turn from body 1's frame to
    // body 2's, and identity when they line up.
    return pb_q((a.getRotation().inverse() * b.getRotation()).normalized());
}
// Targets are kept for the motors; with every motor off (the only state here) they move nothing.
void pbind_six_dof_constraint_set_target_velocity_cs(PbConstraint *c, PbVec3 v) {
    if (six(c)) c->target_velocity6 = pb_v(v);
}
PbVec3 pbind_six_dof_constraint_get_target_velocity_cs(const PbConstraint *c) { return six(c) ? pb_v(c->target_velocity6) : PbVec3{}; }
void pbind_six_dof_constraint_set_target_angular_velocity_cs(PbConstraint *c, PbVec3 w) {
    if (six(c)) c->target_angular6 = pb_v(w);
}
PbVec3 pbind_six_dof_constraint_get_target_angular_velocity_cs(const PbConstraint *c) { return six(c) ? pb_v(c->target_angular6) : PbVec3{}; }
void pbind_six_dof_constraint_set_target_position_cs(PbConstraint *c, PbVec3 p) {
    if (six(c)) c->target_position6 = pb_v(p);
}
PbVec3 pbind_six_dof_constraint_get_target_position_cs(const PbConstraint *c) { return six(c) ? pb_v(c->target_position6) : PbVec3{}; }
void pbind_six_dof_constraint_set_target_orientation_cs(PbConstraint *c, PbQuat q) {
    if (!six(c)) return;
    btQuaternion r = pb_q(q);
    // A quaternion of almost no length names no rotation and cannot be normalized, so it counts as
    // no turn.
    c->target_orientation6 = r.length2() > 1e-12f ? r.normalized() : btQuaternion::getIdentity();
}
PbQuat pbind_six_dof_constraint_get_target_orientation_cs(const PbConstraint *c) { return six(c) ? pb_q(c->target_orientation6) : PbQuat{0, 0, 0, 1}; }
// An orientation of body 2 relative to body 1 given in body space, turned into the
// constraint frames' space: frame1^-1 * q * frame2.
void pbind_six_dof_constraint_set_target_orientation_bs(PbConstraint *c, PbQuat q) {
    if (!six(c)) return;
    btQuaternion r = pb_q(q);
    // The negated comparison also catches NaN components, which would otherwise spread into the
    // stored target.
    if (!(r.length2() > 1e-12f)) r = btQuaternion::getIdentity();
    // Gives the same measure as pbind_six_dof_constraint_get_rotation_in_constraint_space: if body
    // 2 is turned by q relative to body 1, that getter returns this value.
    btQuaternion cs = local_frame(c, 1).getRotation().inverse() * r.normalized() * local_frame(c, 2).getRotation();
    c->target_orientation6 = cs.normalized();
}
// Impulses of the last step in body 2's terms; the part along axes held by friction counts
// as the motors'.
static void six_split(const PbConstraint *c, bool rotation, btVector3 *held, btVector3 *motor) {
    btVector3 lin, ang;
    btTransform f;
    last_impulses(c, &lin, &ang, &f);
    btVector3 v = rotation ? ang : lin, h = v, m(0, 0, 0);
    for (int i = 0; i < 3; i++) {
        // Friction slots 0 to 2 belong to translation and 3 to 5 to rotation, hence the offset.
        if (!(c->max_friction6[(rotation ? 3 : 0) + i] > 0)) continue;
        btVector3 axis = f.getBasis().getColumn(i);
        // The frame's axes are perpendicular, so taking one part out leaves the others untouched.
        // With aligned axes, an impulse of (1, 2, 3) and friction on Y only, the motor part is (0,
        // 2, 0) and the held part (1, 0, 3). A limit reached on a friction axis is counted in the
        // motor part too.
        btVector3 part = axis * v.dot(axis);
        h -= part;
        m += part;
    }
    if (held) *held = h;
    if (motor) *motor = m;
}
void pbind_six_dof_constraint_get_total_lambda_position(const PbConstraint *c, PbVec3 *out) {
    btVector3 v(0, 0, 0);
    if (six(c)) six_split(c, false, &v, nullptr);
    if (out) *out = pb_v(v);
}
void pbind_six_dof_constraint_get_total_lambda_rotation(const PbConstraint *c, PbVec3 *out) {
    btVector3 v(0, 0, 0);
    if (six(c)) six_split(c, true, &v, nullptr);
    if (out) *out = pb_v(v);
}
void pbind_six_dof_constraint_get_total_lambda_motor_translation(const PbConstraint *c, PbVec3 *out) {
    btVector3 v(0, 0, 0);
    if (six(c)) six_split(c, false, nullptr, &v);
    if (out) *out = pb_v(v);
}
void pbind_six_dof_constraint_get_total_lambda_motor_rotation(const PbConstraint *c, PbVec3 *out) {
    btVector3 v(0, 0, 0);
    if (six(c)) six_split(c, true, nullptr, &v);
    if (out) *out = pb_v(v);
}
