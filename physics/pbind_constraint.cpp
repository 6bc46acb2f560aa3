// Physics binding: reference-counted constraints between two bodies (hinge with limits and
// a velocity motor, slider, six degrees of freedom, fixed) and a distance constraint of our
// own for rods, springs and ropes, which the library does not offer.
#include "physics/pbind_impl.h"
#include <cfloat>
#include <cmath>

static const float PB_PI = 3.14159265358979f;

void pbind_constraint_settings_init(PbConstraintSettings *s) { *s = PbConstraintSettings{true, 0, 0, 0, 1.0f, 0, 1}; }
void pbind_spring_settings_init(PbSpringSettings *s) { *s = PbSpringSettings{0, 0, 0}; }
void pbind_motor_settings_init(PbMotorSettings *s) { *s = PbMotorSettings{PbSpringSettings{0, 2.0f, 1.0f}, -FLT_MAX, FLT_MAX, -FLT_MAX, FLT_MAX}; }
void pbind_hinge_constraint_settings_init(PbHingeConstraintSettings *s) {
    *s = PbHingeConstraintSettings{};
    pbind_constraint_settings_init(&s->base);
    s->mHingeAxis1 = s->mHingeAxis2 = PbVec3{0, 1, 0, 0};
    s->mNormalAxis1 = s->mNormalAxis2 = PbVec3{1, 0, 0, 0};
    s->mLimitsMin = -PB_PI;
    s->mLimitsMax = PB_PI;
    pbind_motor_settings_init(&s->mMotorSettings);
}
void pbind_slider_constraint_settings_init(PbSliderConstraintSettings *s) {
    *s = PbSliderConstraintSettings{};
    pbind_constraint_settings_init(&s->base);
    s->mSliderAxis1 = s->mSliderAxis2 = PbVec3{1, 0, 0, 0};
    s->mNormalAxis1 = s->mNormalAxis2 = PbVec3{0, 1, 0, 0};
    s->mLimitsMin = -FLT_MAX;
    s->mLimitsMax = FLT_MAX;
    pbind_motor_settings_init(&s->mMotorSettings);
}
void pbind_distance_constraint_settings_init(PbDistanceConstraintSettings *s) {
    *s = PbDistanceConstraintSettings{};
    pbind_constraint_settings_init(&s->base);
    s->mMinDistance = s->mMaxDistance = -1.0f;
}
void pbind_six_dof_constraint_settings_init(PbSixDOFConstraintSettings *s) {
    *s = PbSixDOFConstraintSettings{};
    pbind_constraint_settings_init(&s->base);
    s->mAxisX1 = s->mAxisX2 = PbVec3{1, 0, 0, 0};
    s->mAxisY1 = s->mAxisY2 = PbVec3{0, 1, 0, 0};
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
    return space == 1 ? b->rb->getWorldTransform().invXform(pb_v(p)) : pb_v(p);
}
static btVector3 local_axis(const PbBody *b, uint32_t space, PbVec3 a) {
    btVector3 v = pb_v(a);
    if (v.length2() > 1e-12f) v.normalize();
    return space == 1 ? b->rb->getWorldTransform().getBasis().transpose() * v : v;
}
// Frame whose X is the first axis, Y the second made perpendicular, Z = X x Y.
static btTransform frame(const PbBody *b, uint32_t space, PbVec3 point, PbVec3 x, PbVec3 y) {
    btVector3 ax = local_axis(b, space, x), ay = local_axis(b, space, y);
    btVector3 az = ax.cross(ay);
    if (az.length2() < 1e-12f) btPlaneSpace1(ax, ay, az);
    az.normalize();
    ay = az.cross(ax).normalized();
    btMatrix3x3 m(ax.x(), ay.x(), az.x(), ax.y(), ay.y(), az.y(), ax.z(), ay.z(), az.z());
    return btTransform(m, local_point(b, space, point));
}

static PbConstraint *constraint_new(PbConstraintKind kind, const PbConstraintSettings &base, btTypedConstraint *bt, PbBody *b1, PbBody *b2) {
    PbConstraint *c = new PbConstraint();
    c->refs = 0;
    c->kind = kind;
    c->bt = bt;
    c->b1 = b1;
    c->b2 = b2;
    c->user_data = base.mUserData;
    c->vel_steps = base.mNumVelocityStepsOverride;
    c->pos_steps = base.mNumPositionStepsOverride;
    c->enabled = base.mEnabled;
    c->motor_min_force = -FLT_MAX;
    c->motor_max_force = FLT_MAX;
    bt->setEnabled(base.mEnabled);
    bt->setUserConstraintPtr(c);
    return c;
}

PbConstraint *pbind_hinge_constraint_settings_create(const PbHingeConstraintSettings *s, PbBody *b1, PbBody *b2) {
    if (!s || !b1 || !b2) return nullptr;
    // The hinge turns about the frame's Z axis; X is the normal the angle is measured from.
    btTransform fa = frame(b1, s->base.mSpace, s->mPoint1, s->mNormalAxis1, s->mHingeAxis1);
    btTransform fb = frame(b2, s->base.mSpace, s->mPoint2, s->mNormalAxis2, s->mHingeAxis2);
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
    return c;
}

PbConstraint *pbind_slider_constraint_settings_create(const PbSliderConstraintSettings *s, PbBody *b1, PbBody *b2) {
    if (!s || !b1 || !b2) return nullptr;
    PbVec3 p1 = s->mPoint1, p2 = s->mPoint2;
    if (s->mAutoDetectPoint) {
        btVector3 mid = (b1->rb->getWorldTransform().getOrigin() + b2->rb->getWorldTransform().getOrigin()) * 0.5f;
        p1 = p2 = pb_v(mid);
    }
    uint32_t space = s->mAutoDetectPoint ? 1 : s->base.mSpace;
    btTransform fa = frame(b1, space, p1, s->mSliderAxis1, s->mNormalAxis1);
    btTransform fb = frame(b2, space, p2, s->mSliderAxis2, s->mNormalAxis2);
    btSliderConstraint *sl = new btSliderConstraint(*b1->rb, *b2->rb, fa, fb, true);
    sl->setLowerAngLimit(0);
    sl->setUpperAngLimit(0);
    PbConstraint *c = constraint_new(PB_C_SLIDER, s->base, sl, b1, b2);
    c->limits_min = s->mLimitsMin;
    c->limits_max = s->mLimitsMax;
    if (s->mLimitsMin > -FLT_MAX * 0.5f || s->mLimitsMax < FLT_MAX * 0.5f) {
        sl->setLowerLinLimit(s->mLimitsMin > -1e30f ? s->mLimitsMin : -1e30f);
        sl->setUpperLinLimit(s->mLimitsMax < 1e30f ? s->mLimitsMax : 1e30f);
    }
    c->motor_min_force = s->mMotorSettings.mMinForceLimit;
    c->motor_max_force = s->mMotorSettings.mMaxForceLimit;
    return c;
}

PbConstraint *pbind_six_dof_constraint_settings_create(const PbSixDOFConstraintSettings *s, PbBody *b1, PbBody *b2) {
    if (!s || !b1 || !b2) return nullptr;
    btTransform fa = frame(b1, s->base.mSpace, s->mPosition1, s->mAxisX1, s->mAxisY1);
    btTransform fb = frame(b2, s->base.mSpace, s->mPosition2, s->mAxisX2, s->mAxisY2);
    btGeneric6DofSpring2Constraint *d = new btGeneric6DofSpring2Constraint(*b1->rb, *b2->rb, fa, fb, RO_XYZ);
    for (int i = 0; i < 6; i++) {
        float lo = s->mLimitMin[i], hi = s->mLimitMax[i];
        if (lo >= hi) d->setLimit(i, 0, 0);                                  // fixed
        else if (lo <= -FLT_MAX * 0.5f && hi >= FLT_MAX * 0.5f) d->setLimit(i, 1, -1);   // free
        else d->setLimit(i, lo > -1e30f ? lo : -1e30f, hi < 1e30f ? hi : 1e30f);
    }
    return constraint_new(PB_C_SIX_DOF, s->base, d, b1, b2);
}

PbConstraint *pbind_fixed_constraint_settings_create(const PbFixedConstraintSettings *s, PbBody *b1, PbBody *b2) {
    if (!s || !b1 || !b2) return nullptr;
    PbVec3 p1 = s->mPoint1, p2 = s->mPoint2;
    uint32_t space = s->base.mSpace;
    if (s->mAutoDetectPoint) {
        btVector3 mid = (b1->rb->getWorldTransform().getOrigin() + b2->rb->getWorldTransform().getOrigin()) * 0.5f;
        p1 = p2 = pb_v(mid);
        space = 1;
    }
    btTransform fa = frame(b1, space, p1, s->mAxisX1, s->mAxisY1);
    btTransform fb = frame(b2, space, p2, s->mAxisX2, s->mAxisY2);
    if (s->mAutoDetectPoint) {   // keep the bodies' present relative rotation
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
    btVector3 local_a, local_b;
    float min_d, max_d;
    PbSpringSettings spring;
    int state = 0;   // 0 slack, 1 at the maximum, 2 at the minimum, 3 rigid (min == max)
    PbDistanceBt(btRigidBody &a, btRigidBody &b) : btTypedConstraint(POINT2POINT_CONSTRAINT_TYPE, a, b) {}
    float current(btVector3 *n, btVector3 *ra, btVector3 *rb) const {
        btVector3 pa = m_rbA.getWorldTransform() * local_a, pb = m_rbB.getWorldTransform() * local_b;
        *ra = pa - m_rbA.getWorldTransform().getOrigin();
        *rb = pb - m_rbB.getWorldTransform().getOrigin();
        btVector3 d = pb - pa;
        float len = (float)d.length();
        *n = len > 1e-6f ? d / len : btVector3(0, 1, 0);
        return len;
    }
    void getInfo1(btConstraintInfo1 *info) override {
        btVector3 n, ra, rb;
        float d = current(&n, &ra, &rb);
        if (max_d - min_d < 1e-5f) state = spring.mFrequency > 0 ? 0 : 3;
        else if (d >= max_d) state = 1;
        else if (d <= min_d) state = 2;
        else state = 0;
        info->m_numConstraintRows = state ? 1 : 0;
        info->nub = state ? 5 : 6;
    }
    void getInfo2(btConstraintInfo2 *info) override {
        btVector3 n, ra, rb;
        float d = current(&n, &ra, &rb);
        btVector3 ca = ra.cross(n), cb = rb.cross(n);
        for (int i = 0; i < 3; i++) {
            info->m_J1linearAxis[i] = -n[i];
            info->m_J1angularAxis[i] = -ca[i];
            info->m_J2linearAxis[i] = n[i];
            info->m_J2angularAxis[i] = cb[i];
        }
        float target = state == 2 ? min_d : max_d;
        float err = d - target;
        float erp = info->erp;
        info->m_constraintError[0] = -info->fps * erp * err;
        if (state == 1) { info->m_lowerLimit[0] = -SIMD_INFINITY; info->m_upperLimit[0] = 0; }
        else if (state == 2) { info->m_lowerLimit[0] = 0; info->m_upperLimit[0] = SIMD_INFINITY; }
        else { info->m_lowerLimit[0] = -SIMD_INFINITY; info->m_upperLimit[0] = SIMD_INFINITY; }
    }
    void spring_step(float h) {
        if (!(spring.mFrequency > 0) || max_d - min_d >= 1e-5f) return;
        btVector3 n, ra, rb;
        float d = current(&n, &ra, &rb);
        btVector3 ca = ra.cross(n), cb = rb.cross(n);
        float inv = (float)(m_rbA.getInvMass() + m_rbB.getInvMass() + ca.dot(m_rbA.getInvInertiaTensorWorld() * ca) +
                            cb.dot(m_rbB.getInvInertiaTensorWorld() * cb));
        if (!(inv > 0)) return;
        float meff = 1.0f / inv, k, c;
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
        btVector3 gb = m_rbB.getInvMass() > 0 ? m_rbB.getGravity() * h : btVector3(0, 0, 0);
        float v = (float)n.dot(m_rbB.getVelocityInLocalPoint(rb) + gb - m_rbA.getVelocityInLocalPoint(ra) - ga);
        float err = d - max_d;
        float dv = (-h * k * err / meff - (h * c / meff + h * h * k / meff) * v) / (1.0f + h * c / meff + h * h * k / meff);
        btVector3 impulse = n * (meff * dv);
        m_rbB.applyImpulse(impulse, rb);
        m_rbA.applyImpulse(-impulse, ra);
    }
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }
};

PbConstraint *pbind_distance_constraint_settings_create(const PbDistanceConstraintSettings *s, PbBody *b1, PbBody *b2) {
    if (!s || !b1 || !b2) return nullptr;
    PbDistanceBt *d = new PbDistanceBt(*b1->rb, *b2->rb);
    d->local_a = local_point(b1, s->base.mSpace, s->mPoint1);
    d->local_b = local_point(b2, s->base.mSpace, s->mPoint2);
    btVector3 n, ra, rb;
    float now = d->current(&n, &ra, &rb);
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
    if (!c || c->refs.fetch_sub(1) != 1) return;
    pb_constraint_detach(c);
    delete c->bt;
    delete c;
}
uint32_t pbind_constraint_get_ref_count(const PbConstraint *c) { return c ? c->refs.load() : 0; }

void pb_constraint_detach(PbConstraint *c) {
    if (!c->sys) return;
    c->sys->world->removeConstraint(c->bt);
    c->sys = nullptr;
}

// Velocity steps count twice and position steps once, as for the whole system.
static void apply_overrides(PbConstraint *c) {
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
    if (c && c->kind == PB_C_HINGE) c->motor = st;
}
void pbind_hinge_constraint_set_target_angular_velocity(PbConstraint *c, float w) {
    if (c && c->kind == PB_C_HINGE) c->target_velocity = w;
}
float pbind_hinge_constraint_get_current_angle(const PbConstraint *c) {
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
    s->calculateTransforms(s->getRigidBodyA().getWorldTransform(), s->getRigidBodyB().getWorldTransform());
    return (float)s->getLinearPos();
}
float pbind_distance_constraint_get_min_distance(const PbConstraint *c) { return c && c->kind == PB_C_DISTANCE ? c->limits_min : 0; }
float pbind_distance_constraint_get_max_distance(const PbConstraint *c) { return c && c->kind == PB_C_DISTANCE ? c->limits_max : 0; }

// Motors take their limits as impulses per step, so they are refreshed with the step length.
void pb_constraints_prestep(PbPhysicsSystem *s, float dt) {
    for (PbConstraint *c : s->constraints) {
        float limit = fabsf(c->motor_max_force) < fabsf(c->motor_min_force) ? fabsf(c->motor_max_force) : fabsf(c->motor_min_force);
        if (limit > 1e30f) limit = 1e30f;
        bool on = c->motor == PB_MOTOR_VELOCITY;
        if (c->kind == PB_C_HINGE) {
            btHingeConstraint *h = (btHingeConstraint *)c->bt;
            h->enableAngularMotor(on, -c->target_velocity, limit * dt);
        } else if (c->kind == PB_C_SLIDER) {
            btSliderConstraint *sl = (btSliderConstraint *)c->bt;
            sl->setPoweredLinMotor(on);
            sl->setTargetLinMotorVelocity(c->target_velocity);
            sl->setMaxLinMotorForce(limit);
        }
        if (on) {
            s->world->wake(c->b1->rb);
            s->world->wake(c->b2->rb);
        }
        if (c->kind == PB_C_DISTANCE && c->enabled && (c->b1->rb->isActive() || c->b2->rb->isActive())) ((PbDistanceBt *)c->bt)->spring_step(dt);
    }
}
