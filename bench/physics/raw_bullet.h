// What the physics benchmarks share: the rigid-body library set up directly with the
// solver settings the physics world gives it (the baseline every figure is measured
// against), the body settings the world uses, the thread clock and the table rows.
#pragma once
#include "physics/pbind.h"
#include "physics/physics.h"
#include "bench/support/bench_rounds.h"
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace rawbench {

constexpr float kDt = 1.0f / 60.0f;
constexpr double kGravity = -39.24;

// The library's world, able to keep static bodies out of its object list as the
// physics world arranges them: in the broad phase only, where pairs, contacts and
// queries all start, so the step's walks over every object (kinematic state,
// bounding boxes, islands) visit the moving bodies alone. Written straight on the
// library's own members.
struct RawDynamicsWorld : btDiscreteDynamicsWorld {
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
    bool statics_out = false;
    // addRigidBody, and with statics_out a static body taken out of the list again
    // (its proxy kept, its tags as the island pass leaves a static body's).
    void add_body(btRigidBody *rb) {
        addRigidBody(rb);
        int last = m_collisionObjects.size() - 1;
        if (!statics_out || !rb->isStaticObject() || last < 0 || rb->getWorldArrayIndex() != last) return;
        m_collisionObjects.pop_back();
        rb->setWorldArrayIndex(-1);
        rb->setIslandTag(-1);
        rb->setCompanionId(-2);
    }
    // Either kind, as it was added.
    void remove_body(btRigidBody *rb) {
        if (rb->getWorldArrayIndex() >= 0) {
            removeRigidBody(rb);
            return;
        }
        btBroadphaseProxy *bp = rb->getBroadphaseHandle();
        if (!bp) return;
        m_broadphasePairCache->getOverlappingPairCache()->cleanProxyFromPairs(bp, m_dispatcher1);
        m_broadphasePairCache->destroyProxy(bp, m_dispatcher1);
        rb->setBroadphaseHandle(nullptr);
    }
    int listed_objects() const { return m_collisionObjects.size(); }
};

struct RawWorld {
    btDefaultCollisionConfiguration *config = nullptr;
    btCollisionDispatcher *dispatcher = nullptr;
    btDbvtBroadphase *broadphase = nullptr;
    btSequentialImpulseConstraintSolver *solver = nullptr;
    RawDynamicsWorld *world = nullptr;
};

// The world's solver settings, read back from a world.
inline PbPhysicsSettings world_settings() {
    PbPhysicsSettings st;
    PhysicsWorld *probe = physics_world_create(Vec3{0, kGravity, 0});
    pbind_physics_system_get_physics_settings(probe->system, &st);
    physics_world_destroy(probe);
    return st;
}

// With refresh_static_boxes the library keeps its default of refreshing every body's
// bounding box each step; without, it refreshes only those of moving bodies, as the world does.
// With statics_out, add_body keeps static bodies out of the object list, as the world does.
inline RawWorld raw_world_create(bool refresh_static_boxes, bool statics_out = false) {
    PbPhysicsSettings st = world_settings();
    RawWorld r;
    r.config = new btDefaultCollisionConfiguration();
    r.dispatcher = new btCollisionDispatcher(r.config);
    r.broadphase = new btDbvtBroadphase();
    r.solver = new btSequentialImpulseConstraintSolver();
    r.world = new RawDynamicsWorld(r.dispatcher, r.broadphase, r.solver, r.config);
    r.world->statics_out = statics_out;
    r.world->setForceUpdateAllAabbs(refresh_static_boxes);
    r.world->setGravity(btVector3(0, (btScalar)kGravity, 0));
    btContactSolverInfo &si = r.world->getSolverInfo();
    si.m_numIterations = pbind_solver_iterations(&st);
    si.m_linearSlop = st.penetration_slop * 0.5f;
    si.m_restitutionVelocityThreshold = st.min_velocity_for_restitution;
    si.m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_ENABLE_FRICTION_DIRECTION_CACHING;
    si.m_warmstartingFactor = 1.0f;
    si.m_splitImpulsePenetrationThreshold = 1.0f;
    gDeactivationTime = st.time_before_sleep;
    return r;
}

inline void raw_world_destroy(RawWorld &r) {
    delete r.world;
    delete r.solver;
    delete r.broadphase;
    delete r.dispatcher;
    delete r.config;
    r = RawWorld{};
}

// The world's damping (0.08 and 0.15 a second) as the library's per-second factors, and
// its sleep threshold.
struct RawBodySettings { float lin_damp, ang_damp, sleep; };
inline RawBodySettings raw_body_settings() {
    PbPhysicsSettings st = world_settings();
    return RawBodySettings{1.0f - powf(1.0f - 0.08f * kDt, 1.0f / kDt), 1.0f - powf(1.0f - 0.15f * kDt, 1.0f / kDt),
                           std::max(st.point_velocity_sleep_threshold, (float)fabs(kGravity) * kDt * 1.25f)};
}

// Steps are timed in this thread's processor time: a step preempted by another process
// on this shared machine is not charged for the wait.
inline double thread_ms() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec * 1e-6;
}

// The world's falling drag for a body of this mass estimate: acceleration and terminal speed.
inline void falling_drag_for_mass(float m, float *accel, float *terminal) {
    m = m < 0.25f ? 0.25f : m > 250 ? 250 : m;
    float c = cbrtf(m);
    *accel = std::clamp(24.0f / c, 8.0f, 52.0f);
    *terminal = std::clamp(42.0f * sqrtf(c), 20.0f, 95.0f);
}

// The world's motion rules on the library's bodies, written as directly as they can be.
// accel and terminal hold each body's falling drag by its user index.
inline void raw_motion_rules(btDiscreteDynamicsWorld *world, const std::vector<float> &accel, const std::vector<float> &terminal) {
    const btAlignedObjectArray<btRigidBody *> &moving = world->getNonStaticRigidBodies();
    for (int i = 0; i < moving.size(); i++) {
        btRigidBody *rb = moving[i];
        if (!rb->isActive()) continue;
        size_t k = (size_t)rb->getUserIndex();
        btVector3 v = rb->getLinearVelocity();
        if (v.y() < -0.5f) {
            v.setY(std::max(-terminal[k], v.y() + accel[k] * kDt));
            rb->setLinearVelocity(v);
        }
        const btTransform &t = rb->getWorldTransform();
        const btVector3 &p = t.getOrigin();
        btQuaternion q = t.getRotation();
        bool bad = !std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()) || fabsf(p.x()) >= 1e15f ||
                   fabsf(p.y()) >= 1e15f || fabsf(p.z()) >= 1e15f || !std::isfinite(q.x()) || !std::isfinite(q.y()) ||
                   !std::isfinite(q.z()) || !std::isfinite(q.w());
        if (bad) {
            rb->setLinearVelocity(btVector3(0, 0, 0));
            rb->setAngularVelocity(btVector3(0, 0, 0));
        }
    }
}

inline double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// One row of the bench table: the medians of the rounds' figure and baseline in ms
// (a round is one iteration: a whole run of the scene on both sides),
// the median of their ratios, and the ratio's goal when it has one.
inline void report_row(benchmark::State &state, const std::string &key, const BenchRounds &rounds, double goal = 0) {
    bench_rounds_report(state, &rounds, key.c_str(), "ms", 1);
    if (goal > 0) state.counters[key + "_goal"] = goal;
}

}  // namespace rawbench
