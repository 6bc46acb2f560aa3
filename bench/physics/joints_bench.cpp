// Cost of welded assemblies and joints in the physics world against the rigid-body
// library used directly with the same shapes and settings, stepped in turn in one run
// (each ratio the median of alternated rounds: one iteration each):
//   assemblies_ratio   40 welded assemblies of 20 bricks falling onto a plate; the library
//                      gets one compound body per assembly (goal <= 1.5)
//   chain_ratio        a hanging chain of 200 hinged links; the library gets the same
//                      hinges with the same solver iterations (goal <= 1.5)
//   weld_batch_ratio   2000 welds made inside one batch, turning 2100 loose bricks into 100
//                      welded assemblies; the library gets the same bricks as bodies and
//                      builds the 100 final compound bodies from them once (goal <= 1.5)
#include "bench/physics/raw_bullet.h"
#include "physics/pbind.h"
#include "physics/physics.h"
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace rawbench;

constexpr int ASSEMBLIES = 40, PER_ASSEMBLY = 20;   // 5 x 4 bricks of 2 x 1 x 2 each
constexpr int LINKS = 200;
constexpr double LINK_HALF = 1.0, LINK_THICK = 0.2;

int world_box(PhysicsWorld *w, Vec3 p, Vec3 half, int motion) {
    PhysicsPartDesc d;
    memset(&d, 0, sizeof(d));
    d.motion_kind = motion;
    d.shape_kind = PHYS_BOX;
    d.position[0] = p.x, d.position[1] = p.y, d.position[2] = p.z;
    d.half_extents[0] = half.x, d.half_extents[1] = half.y, d.half_extents[2] = half.z;
    return physics_body_create(w, &d);
}

Vec3 assembly_origin(int a) { return Vec3{(a % 8) * 14.0 - 49, 8.0 + (a % 3) * 3.0, (a / 8) * 14.0 - 28}; }
Vec3 brick_offset(int i) { return Vec3{(i % 5) * 2.0 - 4, 0, (i / 5) * 2.0 - 3}; }

// The library's side: bodies with the world's damping, friction and sleep settings and
// its falling drag applied after each step.
struct Raw {
    RawWorld lib;
    std::vector<btCollisionShape *> shapes;
    std::vector<btRigidBody *> bodies;
    std::vector<btTypedConstraint *> constraints;
    std::vector<float> accel, terminal;
    RawBodySettings bs = raw_body_settings();   // read once: reading them makes a world
    btRigidBody *add(btCollisionShape *shape, btScalar mass, const btTransform &at, float friction, float drag_mass) {
        shape->setMargin(0.01f);
        shapes.push_back(shape);
        btVector3 inertia(0, 0, 0);
        if (mass > 0) shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo ci(mass, nullptr, shape, inertia);
        ci.m_startWorldTransform = at;
        ci.m_friction = friction;
        ci.m_restitution = 0;
        ci.m_linearDamping = bs.lin_damp;
        ci.m_angularDamping = bs.ang_damp;
        btRigidBody *rb = new btRigidBody(ci);
        rb->setUserIndex((int)bodies.size());
        rb->setSleepingThresholds(bs.sleep, bs.sleep);
        lib.world->addRigidBody(rb);
        bodies.push_back(rb);
        float a = 0, t = 0;
        if (mass > 0) falling_drag_for_mass(drag_mass, &a, &t);
        accel.push_back(a);
        terminal.push_back(t);
        return rb;
    }
    void step() {
        lib.world->stepSimulation(kDt, 0, kDt);
        raw_motion_rules(lib.world, accel, terminal);
    }
    ~Raw() {
        for (btTypedConstraint *c : constraints) {
            lib.world->removeConstraint(c);
            delete c;
        }
        for (btRigidBody *rb : bodies) {
            if (!rb) continue;   // given way to a compound
            lib.world->removeRigidBody(rb);
            delete rb;
        }
        for (btCollisionShape *s : shapes) delete s;
        raw_world_destroy(lib);
    }
};

btTransform at(Vec3 p) {
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3((btScalar)p.x, (btScalar)p.y, (btScalar)p.z));
    return t;
}

PhysicsWorld *assemblies_world() {
    PhysicsWorld *w = physics_world_create(Vec3{0, kGravity, 0});
    world_box(w, Vec3{0, -0.5, 0}, Vec3{256, 0.5, 256}, PHYS_STATIC);
    physics_batch_begin(w);
    for (int a = 0; a < ASSEMBLIES; a++) {
        int prev = 0;
        for (int i = 0; i < PER_ASSEMBLY; i++) {
            int h = world_box(w, vec3_add(assembly_origin(a), brick_offset(i)), Vec3{1, 0.5, 1}, PHYS_DYNAMIC);
            if (prev) physics_joint_create(w, prev, h, nullptr);
            prev = h;
        }
    }
    physics_batch_end(w);
    physics_optimize_broadphase(w);
    return w;
}

void assemblies_raw(Raw &r) {
    r.lib = raw_world_create(false);
    r.add(new btBoxShape(btVector3(256, 0.5f, 256)), 0, at(Vec3{0, -0.5, 0}), 1.0f, 0);
    for (int a = 0; a < ASSEMBLIES; a++) {
        btCompoundShape *c = new btCompoundShape(true, PER_ASSEMBLY);
        for (int i = 0; i < PER_ASSEMBLY; i++) {
            btBoxShape *b = new btBoxShape(btVector3(1, 0.5f, 1));
            b->setMargin(0.01f);
            r.shapes.push_back(b);
            c->addChildShape(at(brick_offset(i)), b);
        }
        // Mass 1 a brick, as the world's bricks; the drag reads the assembly's size estimate.
        r.add(c, (btScalar)PER_ASSEMBLY, at(assembly_origin(a)), 0.8f, PER_ASSEMBLY * 4.0f);
    }
    r.lib.broadphase->optimize();
}

// A chain of links along X from an anchored hook, each hinged about Z to the one before.
Vec3 link_centre(int i) { return Vec3{(2 * i + 1) * LINK_HALF, 100, 0}; }

PhysicsWorld *chain_world() {
    PhysicsWorld *w = physics_world_create(Vec3{0, kGravity, 0});
    int prev = world_box(w, Vec3{-0.5, 100, 0}, Vec3{0.5, 0.5, 0.5}, PHYS_STATIC);
    physics_batch_begin(w);
    for (int i = 0; i < LINKS; i++) {
        int h = world_box(w, link_centre(i), Vec3{LINK_HALF, LINK_THICK, LINK_THICK}, PHYS_DYNAMIC);
        ConnectorDesc d = {};
        d.kind = PHYS_JOINT_HINGE;
        d.has_point = 1;
        d.point[0] = 2 * i * LINK_HALF;
        d.point[1] = 100;
        d.axis[2] = 1;
        physics_joint_create(w, prev, h, &d);
        prev = h;
    }
    physics_batch_end(w);
    return w;
}

void chain_raw(Raw &r) {
    r.lib = raw_world_create(false);
    btRigidBody *prev = r.add(new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)), 0, at(Vec3{-0.5, 100, 0}), 1.0f, 0);
    float link_mass = (float)(8 * LINK_HALF * LINK_THICK * LINK_THICK);
    for (int i = 0; i < LINKS; i++) {
        btRigidBody *rb = r.add(new btBoxShape(btVector3((btScalar)LINK_HALF, (btScalar)LINK_THICK, (btScalar)LINK_THICK)), 1,
                                at(link_centre(i)), 1.0f, link_mass);
        btVector3 pivot((btScalar)(2 * i * LINK_HALF), 100, 0);
        btVector3 pa = prev->getWorldTransform().invXform(pivot), pb = rb->getWorldTransform().invXform(pivot);
        btHingeConstraint *h = new btHingeConstraint(*prev, *rb, pa, pb, btVector3(0, 0, 1), btVector3(0, 0, 1));
        h->setOverrideNumSolverIterations(4 * 2 + 1);   // the world's per-joint override
        r.lib.world->addConstraint(h, true);
        r.constraints.push_back(h);
        prev = rb;
    }
}

// Steps both sides in turn, alternating which goes first; adds one round of ms a step each.
void step_both(PhysicsWorld *w, Raw &r, int steps, BenchRounds *rounds) {
    double world_ms = 0, raw_ms = 0;
    for (int s = 0; s < steps; s++) {
        for (int k = 0; k < 2; k++) {
            bool world_turn = (s + k) % 2 == 0;
            double t0 = thread_ms();
            if (world_turn) physics_step(w, kDt);
            else r.step();
            (world_turn ? world_ms : raw_ms) += thread_ms() - t0;
        }
    }
    bench_rounds_add(rounds, world_ms / steps, raw_ms / steps);
}

// Builds both sides of a scene, steps them 240 times in turn and reports the row.
void compare(benchmark::State &state, const char *key, PhysicsWorld *(*world)(), void (*raw)(Raw &)) {
    BenchRounds rounds = {};
    for (auto _ : state) {
        PhysicsWorld *w = world();
        Raw r;
        raw(r);
        step_both(w, r, 240, &rounds);
        physics_world_destroy(w);
    }
    report_row(state, key, rounds, 1.5);
    state.SetLabel("goal: <= 1.5x raw Bullet");
}

void BM_WeldedAssembliesFalling(benchmark::State &state) { compare(state, "assemblies", assemblies_world, assemblies_raw); }
void BM_HingeChainOf200Links(benchmark::State &state) { compare(state, "chain", chain_world, chain_raw); }

// 100 assemblies of 21 bricks: 2000 welds.
constexpr int WELD_GROUPS = 100, WELD_GROUP = 21;
Vec3 weld_brick(int i) { return Vec3{(i % WELD_GROUP) * 2.0, 10, (i / WELD_GROUP) * 3.0}; }

// The world's side: the loose bricks made untimed, then the welds in one batch.
double weld_world_ms() {
    PhysicsWorld *w = physics_world_create(Vec3{0, kGravity, 0});
    std::vector<int> h;
    for (int i = 0; i < WELD_GROUPS * WELD_GROUP; i++) h.push_back(world_box(w, weld_brick(i), Vec3{1, 0.5, 1}, PHYS_DYNAMIC));
    double t0 = thread_ms();
    physics_batch_begin(w);
    for (int i = 0; i < WELD_GROUPS * WELD_GROUP; i++)
        if (i % WELD_GROUP) physics_joint_create(w, h[i - 1], h[i], nullptr);
    physics_batch_end(w);
    double ms = thread_ms() - t0;
    physics_world_destroy(w);
    return ms;
}

// The library's side: the same loose bricks as bodies, made untimed, then each group's
// final compound built once about the group's centre from the bricks' own shapes, the
// bricks' bodies giving way to one body of the group's mass.
double weld_raw_ms() {
    Raw r;
    r.lib = raw_world_create(false);
    for (int i = 0; i < WELD_GROUPS * WELD_GROUP; i++) r.add(new btBoxShape(btVector3(1, 0.5f, 1)), 1, at(weld_brick(i)), 0.8f, 4.0f);
    double t0 = thread_ms();
    for (int g = 0; g < WELD_GROUPS; g++) {
        Vec3 centre = {0, 0, 0};
        for (int i = 0; i < WELD_GROUP; i++) centre = vec3_add(centre, weld_brick(g * WELD_GROUP + i));
        centre = vec3_scale(centre, 1.0 / WELD_GROUP);
        btCompoundShape *c = new btCompoundShape(true, WELD_GROUP);
        btVector3 lv(0, 0, 0), av(0, 0, 0);
        for (int i = 0; i < WELD_GROUP; i++) {
            btRigidBody *&rb = r.bodies[(size_t)(g * WELD_GROUP + i)];
            c->addChildShape(at(vec3_sub(weld_brick(g * WELD_GROUP + i), centre)), rb->getCollisionShape());
            lv += rb->getLinearVelocity(), av += rb->getAngularVelocity();
            r.lib.world->removeRigidBody(rb);
            delete rb;
            rb = nullptr;
        }
        btRigidBody *body = r.add(c, (btScalar)WELD_GROUP, at(centre), 0.8f, WELD_GROUP * 4.0f);
        body->setLinearVelocity(lv / WELD_GROUP);
        body->setAngularVelocity(av / WELD_GROUP);
    }
    return thread_ms() - t0;
}

// Alternated rounds of one batch of welds and one build of the library's compounds.
void BM_TwoThousandWelds(benchmark::State &state) {
    BenchRounds rounds = {};
    for (auto _ : state) rounds = bench_rounds_run(BENCH_ROUNDS_DEFAULT, weld_world_ms, weld_raw_ms);
    report_row(state, "weld_batch", rounds, 1.5);
    state.SetLabel("goal: <= 1.5x raw Bullet building the final compounds once");
}

BENCHMARK(BM_WeldedAssembliesFalling)->Unit(benchmark::kMillisecond)->Iterations(BENCH_ROUNDS_DEFAULT);
BENCHMARK(BM_HingeChainOf200Links)->Unit(benchmark::kMillisecond)->Iterations(BENCH_ROUNDS_DEFAULT);
BENCHMARK(BM_TwoThousandWelds)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
