// Physics step cost through the physics world against the rigid-body library used
// directly with the same shapes and settings, in the same run: a place of static bricks
// with loose boxes falling onto it, and a pyramid of stacked boxes. The figure is the ratio.
#include "physics/pbind.h"
#include "physics/physics.h"
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr float kDt = 1.0f / 60.0f;
constexpr double kGravity = -39.24;

struct BoxSpec { double x, y, z, hx, hy, hz; bool dynamic; };

// A place: the baseplate, a field of 4x1x2 bricks, 500 2x2x2 boxes dropped from 20 above.
// The world holds 8191 bodies, so the field has 8191 - 1 - 500 bricks.
std::vector<BoxSpec> place_scene() {
    std::vector<BoxSpec> v;
    v.push_back({0, -0.5, 0, 256, 0.5, 256, false});
    int bricks = PHYS_MAX_BODIES - 1 - 1 - 500;
    for (int i = 0; i < bricks; i++) v.push_back({-220.0 + (i % 88) * 5.0, 0.5, -132.0 + (i / 88) * 3.0, 2, 0.5, 1, false});
    for (int i = 0; i < 500; i++) v.push_back({-110.0 + (i % 25) * 9.0 + 0.3 * (i % 7), 21.0, -60.0 + (i / 25) * 6.0, 1, 1, 1, true});
    return v;
}

// A square pyramid of 2x2x2 boxes, 15 wide at the base: 1240 boxes.
std::vector<BoxSpec> pyramid_scene() {
    std::vector<BoxSpec> v;
    v.push_back({0, -0.5, 0, 256, 0.5, 256, false});
    for (int k = 0; k < 15; k++) {
        int n = 15 - k;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) v.push_back({(i - (n - 1) * 0.5) * 2.0, 1.0 + 2.0 * k, (j - (n - 1) * 0.5) * 2.0, 1, 1, 1, true});
    }
    return v;
}

struct Timing { double build_ms, step_ms; int awake_end; };

Timing run_world(const std::vector<BoxSpec> &scene, int steps) {
    auto t0 = Clock::now();
    PhysicsWorld *w = physics_world_create(Vec3{0, kGravity, 0});
    physics_batch_begin(w);
    for (const BoxSpec &b : scene) {
        PhysicsPartDesc d;
        memset(&d, 0, sizeof(d));
        d.motion_kind = b.dynamic ? PHYS_DYNAMIC : PHYS_STATIC;
        d.shape_kind = PHYS_BOX;
        d.position[0] = b.x;
        d.position[1] = b.y;
        d.position[2] = b.z;
        d.half_extents[0] = b.hx;
        d.half_extents[1] = b.hy;
        d.half_extents[2] = b.hz;
        physics_body_create(w, &d);
    }
    physics_batch_end(w);
    physics_optimize_broadphase(w);
    auto t1 = Clock::now();
    for (int i = 0; i < steps; i++) physics_step(w, kDt);
    auto t2 = Clock::now();
    Timing t{std::chrono::duration<double, std::milli>(t1 - t0).count(), std::chrono::duration<double, std::milli>(t2 - t1).count() / steps,
             physics_count_awake(w)};
    physics_world_destroy(w);
    return t;
}

// The same scene straight on the library, with the settings the world gives it.
Timing run_raw(const std::vector<BoxSpec> &scene, int steps) {
    PbPhysicsSettings st;
    {   // the world's solver settings, read back from a world
        PhysicsWorld *probe = physics_world_create(Vec3{0, kGravity, 0});
        pbind_physics_system_get_physics_settings(probe->system, &st);
        physics_world_destroy(probe);
    }
    auto t0 = Clock::now();
    auto *config = new btDefaultCollisionConfiguration();
    auto *dispatcher = new btCollisionDispatcher(config);
    auto *broadphase = new btDbvtBroadphase();
    auto *solver = new btSequentialImpulseConstraintSolver();
    auto *world = new btDiscreteDynamicsWorld(dispatcher, broadphase, solver, config);
    world->setForceUpdateAllAabbs(false);
    world->setGravity(btVector3(0, (btScalar)kGravity, 0));
    btContactSolverInfo &si = world->getSolverInfo();
    si.m_numIterations = pbind_solver_iterations(&st);
    si.m_linearSlop = st.penetration_slop * 0.5f;
    si.m_restitutionVelocityThreshold = st.min_velocity_for_restitution;
    si.m_solverMode |= SOLVER_USE_2_FRICTION_DIRECTIONS | SOLVER_ENABLE_FRICTION_DIRECTION_CACHING;
    si.m_warmstartingFactor = 1.0f;
    si.m_splitImpulsePenetrationThreshold = 1.0f;
    gDeactivationTime = st.time_before_sleep;
    float lin_sleep = std::max(st.point_velocity_sleep_threshold, (float)fabs(kGravity) * kDt * 1.25f);
    float lin_damp = 1.0f - powf(1.0f - 0.08f * kDt, 1.0f / kDt), ang_damp = 1.0f - powf(1.0f - 0.15f * kDt, 1.0f / kDt);
    std::vector<btCollisionShape *> shapes;
    std::vector<btRigidBody *> bodies;
    for (const BoxSpec &b : scene) {
        btBoxShape *shape = new btBoxShape(btVector3((btScalar)b.hx, (btScalar)b.hy, (btScalar)b.hz));
        shape->setMargin(0.01f);
        shapes.push_back(shape);
        btScalar mass = b.dynamic ? 1.0f : 0.0f;
        btVector3 inertia(0, 0, 0);
        if (b.dynamic) shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo ci(mass, nullptr, shape, inertia);
        ci.m_startWorldTransform.setIdentity();
        ci.m_startWorldTransform.setOrigin(btVector3((btScalar)b.x, (btScalar)b.y, (btScalar)b.z));
        ci.m_friction = 1.0f;
        ci.m_restitution = 0.0f;
        ci.m_linearDamping = lin_damp;
        ci.m_angularDamping = ang_damp;
        btRigidBody *rb = new btRigidBody(ci);
        rb->setFlags(0);
        rb->setSleepingThresholds(lin_sleep, lin_sleep);
        world->addRigidBody(rb);
        bodies.push_back(rb);
    }
    broadphase->optimize();
    auto t1 = Clock::now();
    for (int i = 0; i < steps; i++) world->stepSimulation(kDt, 0, kDt);
    auto t2 = Clock::now();
    int awake = 0;
    for (btRigidBody *rb : bodies) awake += rb->getInvMass() > 0 && rb->isActive() ? 1 : 0;
    Timing t{std::chrono::duration<double, std::milli>(t1 - t0).count(), std::chrono::duration<double, std::milli>(t2 - t1).count() / steps, awake};
    for (btRigidBody *rb : bodies) {
        world->removeRigidBody(rb);
        delete rb;
    }
    for (btCollisionShape *s : shapes) delete s;
    delete world;
    delete solver;
    delete broadphase;
    delete dispatcher;
    delete config;
    return t;
}

void report(benchmark::State &state, const std::vector<BoxSpec> &scene, int steps) {
    double ws = 0, rs = 0, wb = 0, rb = 0;
    int wa = 0, ra = 0, n = 0;
    for (auto _ : state) {
        Timing w = run_world(scene, steps);
        Timing r = run_raw(scene, steps);
        ws += w.step_ms;
        rs += r.step_ms;
        wb += w.build_ms;
        rb += r.build_ms;
        wa = w.awake_end;
        ra = r.awake_end;
        n++;
    }
    state.counters["world_ms_per_step"] = ws / n;
    state.counters["raw_ms_per_step"] = rs / n;
    state.counters["step_ratio"] = rs > 0 ? ws / rs : 0;
    state.counters["build_ratio"] = rb > 0 ? wb / rb : 0;
    state.counters["world_awake_at_end"] = wa;
    state.counters["raw_awake_at_end"] = ra;
}

void BM_PlaceWithFallingBoxes(benchmark::State &state) { report(state, place_scene(), 240); }
void BM_PyramidOf1240Boxes(benchmark::State &state) { report(state, pyramid_scene(), 150); }

BENCHMARK(BM_PlaceWithFallingBoxes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PyramidOf1240Boxes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
