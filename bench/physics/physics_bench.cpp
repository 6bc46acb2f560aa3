// Physics step cost through the physics world against the rigid-body library used
// directly with the same shapes, settings and motion rules, in the same run: a place of static bricks
// with loose boxes falling onto it, and a pyramid of stacked boxes. The worlds are built
// side by side and stepped in turn, each step timed, so both see the same machine load;
// each iteration is one round, and each ratio is the median of its rounds' ratios.
// The figures are ratios, world / library:
//   falling_ratio                 the place while the boxes fall and settle (goal <= 1.10)
//   falling_vs_default_ratio      the same against the library's default configuration,
//                                 which refreshes every static body's bounding box each step
//   asleep_ratio                  the place once every body sleeps, against the library
//                                 with the world's settings and its arrangement of
//                                 static bodies (goal <= 1.10)
//   asleep_vs_default_ratio       the same against that default configuration (a record)
//   step_ratio                    the pyramid (goal <= 1.10)
//   build_ratio                   adding the bodies (a round per build)
// And loose bricks made at one point (BM_PileAtOnePoint), which overlap pairwise, against
// the library with the same number of bricks resting touching on a baseplate, arranged to
// hold about as many pairs and contact points as the pile keeps:
//   ratio                         the longest of the first 10 steps (goal <= 2)
//   rss_mib_above_ratio           resident memory the bricks add to the empty world (goal <= 1.5)
//   walk_figure_visits            tree nodes the broad phase's pair walks look at in a step, for
//                                 each pair the step holds (goal <= 4: walks end at their first
//                                 refusal; one that went on would read 6.5 at 1,000 and 41 at 8,191)
// And loose builds of 8,000 bricks settling (BM_LooseBuildSettles: a layer of tiles, a solid
// stepped pyramid) against the library left alone with the same build, no limits:
//   bricks_below_figure_bricks    bricks below the baseplate after 300 steps (goal: the
//                                 library's, none)
//   longest_step_ratio            the longest of the 300 steps (goal <= 1)
//   rss_mib_above_ratio           resident memory the build adds to the empty world (goal <= 1.5)
#include "bench/physics/raw_bullet.h"
#include "physics/pbind.h"
#include "physics/physics.h"
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using namespace rawbench;
using Clock = std::chrono::steady_clock;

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

using Seconds = std::chrono::duration<double, std::milli>;

// One of the worlds being compared: the physics world, or the library used directly.
struct Sim {
    PhysicsWorld *world = nullptr;
    RawWorld lib;
    btDiscreteDynamicsWorld *raw = nullptr;
    std::vector<btCollisionShape *> shapes;
    std::vector<btRigidBody *> bodies;
    std::vector<float> drag_accel, drag_terminal;   // per raw body: the world's falling drag
    double build_ms = 0, step_ms = 0;
    int steps = 0;
};

// Resident memory in MiB, after the allocator has handed back what it holds free.
double resident_mib() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return resident * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// With empty_mib, the resident memory of the world still empty is read into it.
void build_world(Sim &s, const std::vector<BoxSpec> &scene, double *empty_mib = nullptr) {
    auto t0 = Clock::now();
    s.world = physics_world_create(Vec3{0, kGravity, 0});
    if (empty_mib) *empty_mib = resident_mib();
    physics_batch_begin(s.world);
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
        physics_body_create(s.world, &d);
    }
    physics_batch_end(s.world);
    physics_optimize_broadphase(s.world);
    s.build_ms = Seconds(Clock::now() - t0).count();
}

// The world's falling drag for a box of these half extents: acceleration and terminal speed.
void falling_drag_of(const BoxSpec &b, float *accel, float *terminal) {
    falling_drag_for_mass((float)(8 * b.hx * b.hy * b.hz), accel, terminal);
}

// The same scene straight on the library, with the settings the world gives it and the
// world's own motion rules after each step (falling drag, range guard), so both worlds
// move the same way and the ratio is the cost of the world around the library. With
// refresh_static_boxes the library keeps its default configuration: every body's bounding
// box refreshed each step, static bodies in its object list. Without, it is arranged as the
// world arranges it: only moving bodies' boxes refreshed, static bodies in the broad phase
// alone, so that a step walks the moving bodies only.
void build_raw(Sim &s, const std::vector<BoxSpec> &scene, bool refresh_static_boxes, double *empty_mib = nullptr) {
    RawBodySettings bs = raw_body_settings();
    auto t0 = Clock::now();
    s.lib = raw_world_create(refresh_static_boxes, !refresh_static_boxes);
    s.raw = s.lib.world;
    if (empty_mib) *empty_mib = resident_mib();
    float lin_sleep = bs.sleep, lin_damp = bs.lin_damp, ang_damp = bs.ang_damp;
    for (const BoxSpec &b : scene) {
        btBoxShape *shape = new btBoxShape(btVector3((btScalar)b.hx, (btScalar)b.hy, (btScalar)b.hz));
        shape->setMargin(0.01f);
        s.shapes.push_back(shape);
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
        rb->setUserIndex((int)s.bodies.size());
        rb->setFlags(0);
        rb->setSleepingThresholds(lin_sleep, lin_sleep);
        s.lib.world->add_body(rb);
        s.bodies.push_back(rb);
        float accel = 0, terminal = 0;
        if (b.dynamic) falling_drag_of(b, &accel, &terminal);
        s.drag_accel.push_back(accel);
        s.drag_terminal.push_back(terminal);
    }
    s.lib.broadphase->optimize();
    s.build_ms = Seconds(Clock::now() - t0).count();
}

void step(Sim &s) {
    double t0 = thread_ms();
    if (s.world) {
        physics_step(s.world, kDt);
    } else {
        s.raw->stepSimulation(kDt, 0, kDt);
        raw_motion_rules(s.raw, s.drag_accel, s.drag_terminal);
    }
    s.step_ms += thread_ms() - t0;
    s.steps++;
}

int awake(const Sim &s) {
    if (s.world) return physics_count_awake(s.world);
    int n = 0;
    for (btRigidBody *rb : s.bodies) n += rb->getInvMass() > 0 && rb->isActive() ? 1 : 0;
    return n;
}

double ms_per_step(const Sim &s) { return s.steps ? s.step_ms / s.steps : 0; }
void restart_timing(Sim &s) {
    s.step_ms = 0;
    s.steps = 0;
}

// Steps every world once per round, the order turning from round to round.
void step_in_turn(std::vector<Sim *> &sims, int rounds) {
    for (int r = 0; r < rounds; r++)
        for (size_t i = 0; i < sims.size(); i++) step(*sims[(r + i) % sims.size()]);
}

// steps steps of every world in turn; adds one round to rows[k - 1]: the first
// world's ms a step against sims[k]'s.
void step_round(std::vector<Sim *> &sims, int steps, BenchRounds *rows) {
    for (Sim *s : sims) restart_timing(*s);
    step_in_turn(sims, steps);
    for (size_t k = 1; k < sims.size(); k++) bench_rounds_add(&rows[k - 1], ms_per_step(*sims[0]), ms_per_step(*sims[k]));
}

void destroy(Sim &s) {
    if (s.world) physics_world_destroy(s.world);
    for (btRigidBody *rb : s.bodies) {
        s.lib.world->remove_body(rb);
        delete rb;
    }
    for (btCollisionShape *shape : s.shapes) delete shape;
    raw_world_destroy(s.lib);
    s = Sim{};
}

// The place: 240 steps while the boxes fall and settle, then, once everything sleeps,
// 120 steps of the sleeping place. The worlds are built in an order that turns each
// iteration; each build is one round of the build row.
void BM_PlaceWithFallingBoxes(benchmark::State &state) {
    std::vector<BoxSpec> scene = place_scene();
    BenchRounds falling[2] = {}, asleep[2] = {}, build = {};
    int wa = 0, ra = 0, n = 0, listed = 0, listed_default = 0;
    for (auto _ : state) {
        Sim world, raw, raw_default;
        if (n % 2 == 0) build_world(world, scene), build_raw(raw, scene, false);
        else build_raw(raw, scene, false), build_world(world, scene);
        build_raw(raw_default, scene, true);
        listed = raw.lib.world->listed_objects(), listed_default = raw_default.lib.world->listed_objects();
        std::vector<Sim *> sims = {&world, &raw, &raw_default};
        step_round(sims, 240, falling);
        for (int i = 0; i < 600 && (awake(world) || awake(raw) || awake(raw_default)); i++) step_in_turn(sims, 1);
        wa = awake(world);
        ra = awake(raw);
        step_round(sims, 120, asleep);
        bench_rounds_add(&build, world.build_ms, raw.build_ms);
        for (Sim *s : sims) destroy(*s);
        n++;
    }
    // Rows of the bench table, each ms a step against its raw Bullet baseline:
    // falling and asleep against the same settings (goals 1.10x), and each
    // against Bullet's defaults as a record.
    report_row(state, "falling", falling[0], 1.10);
    report_row(state, "falling_vs_default", falling[1]);
    report_row(state, "asleep", asleep[0], 1.10);
    report_row(state, "asleep_vs_default", asleep[1]);
    report_row(state, "build", build);
    state.counters["world_awake_before_asleep_steps"] = wa;
    state.counters["raw_awake_before_asleep_steps"] = ra;
    // bodies in the library's object list, which every step walks: the moving ones alone
    // with the world's arrangement, all of them by default
    state.counters["raw_listed_bodies"] = listed;
    state.counters["raw_default_listed_bodies"] = listed_default;
    state.SetLabel("goals: falling and asleep <= 1.10x raw Bullet with the same settings");
}

// The pyramid: 150 steps from the first, which settle it and put it to sleep at about 124.
void BM_PyramidOf1240Boxes(benchmark::State &state) {
    std::vector<BoxSpec> scene = pyramid_scene();
    BenchRounds steps = {}, build = {};
    int wa = 0, ra = 0, n = 0;
    for (auto _ : state) {
        Sim world, raw;
        if (n % 2 == 0) build_world(world, scene), build_raw(raw, scene, false);
        else build_raw(raw, scene, false), build_world(world, scene);
        std::vector<Sim *> sims = {&world, &raw};
        step_round(sims, 150, &steps);
        bench_rounds_add(&build, world.build_ms, raw.build_ms);
        wa = awake(world);
        ra = awake(raw);
        destroy(world);
        destroy(raw);
        n++;
    }
    report_row(state, "step", steps, 1.10);
    report_row(state, "build", build);
    state.counters["world_awake_at_end"] = wa;
    state.counters["raw_awake_at_end"] = ra;
    state.SetLabel("goal: step <= 1.10x raw Bullet");
}

// n loose 4x1.2x2 bricks made at one point, as a script making parts in a loop leaves them.
std::vector<BoxSpec> pile_scene(int n) { return std::vector<BoxSpec>((size_t)n, BoxSpec{0, 10, 0, 2, 0.6, 1, true}); }

// The pile is let keep the table's 8,192 pairs, all touching, about 4 contact points each,
// among the ~128 bricks made first (the rest make no pair and fall alone): the library
// solves them as one island, its pools sized for all of their points at once. The
// baseline holds about as many pairs touching in one island on a baseplate: 1,000 bricks
// in a two-high layer, each touching its neighbours (8,148 pairs); any bricks past those
// fall alone, apart in the air above it.
//
// Touching bricks sink this far into each other: the library's box test reports no contact
// for boxes apart by a rounding error, and touching exactly is that half the time.
constexpr double kSink = 0.01;

std::vector<BoxSpec> baseline_scene(int n) {
    constexpr int kLayer = 1000, kAcross = 64;
    std::vector<BoxSpec> v;
    v.push_back({0, -0.5 - kSink, 0, 256, 0.5, 256, false});
    for (int i = 0; i < n && i < kLayer; i++) {
        int col = i / 2, y = i % 2;
        v.push_back({-128.0 + (col % kAcross) * (4 - kSink), 0.6 + (1.2 - kSink) * y, -128.0 + (col / kAcross) * (2 - kSink), 2, 0.6, 1,
                     true});
    }
    for (int i = 0; i + kLayer < n; i++) v.push_back({-250.0 + (i % 100) * 5.0, 30, -108.0 + (i / 100) * 3.0, 2, 0.6, 1, true});
    return v;
}

// One side of a round: the scene built, its first steps, each timed; the longest step in
// ms, the pairs held, the touching pairs and contact points solved and (on the library)
// the bodies of the largest island in that step, and the memory the bricks and their
// steps added to the empty world, in mib.
struct PileSide { double longest_ms, mib; uint32_t pairs, errors, touching, points, island; double visits_per_pair; };

void count_contacts(Sim &s, PileSide *out) {
    out->pairs = s.world ? pbind_physics_system_get_num_body_pairs(s.world->system)
                         : (uint32_t)s.lib.broadphase->getOverlappingPairCache()->getNumOverlappingPairs();
    out->touching = out->points = out->island = 0;
    if (s.world) {
        out->touching = pbind_physics_system_get_num_contact_constraints(s.world->system);
        out->points = pbind_physics_system_get_num_contact_points(s.world->system);
        return;
    }
    for (int i = 0; i < s.lib.dispatcher->getNumManifolds(); i++) {
        int k = s.lib.dispatcher->getManifoldByIndexInternal(i)->getNumContacts();
        out->touching += k > 0;
        out->points += (uint32_t)k;
    }
    std::vector<uint32_t> sizes(s.bodies.size() + 1);
    for (btRigidBody *rb : s.bodies) {
        int t = rb->getIslandTag();
        if (t >= 0 && t < (int)sizes.size()) out->island = std::max(out->island, ++sizes[(size_t)t]);
    }
}

PileSide run_pile_side(const std::vector<BoxSpec> &scene, bool through_world, int steps) {
    double before = 0;
    Sim s;
    if (through_world) build_world(s, scene, &before);
    else build_raw(s, scene, false, &before);
    // The world finds a body's pairs as it is added; the library's broad phase is given
    // the same start, so that neither side's steps count finding the first pairs.
    if (!through_world) s.lib.broadphase->calculateOverlappingPairs(s.lib.dispatcher);
    PileSide out{};
    uint64_t visits0 = s.world ? pbind_physics_system_get_num_broad_phase_visits(s.world->system) : 0;
    double pairs_sum = 0;
    for (int i = 0; i < steps; i++) {
        double t0 = s.step_ms;
        step(s);
        if (s.world) out.errors |= s.world->step_errors;
        if (s.world) pairs_sum += pbind_physics_system_get_num_body_pairs(s.world->system);
        if (s.step_ms - t0 < out.longest_ms) continue;
        out.longest_ms = s.step_ms - t0;
        count_contacts(s, &out);
    }
    // The broad phase's walks per step against the pairs a step holds: walks that stop at
    // their first refusal look at about the nodes above the pairs they make.
    if (s.world && pairs_sum > 0)
        out.visits_per_pair = (double)(pbind_physics_system_get_num_broad_phase_visits(s.world->system) - visits0) / pairs_sum;
    out.mib = std::max(0.0, resident_mib() - before);
    destroy(s);
    return out;
}

// Loose bricks at one point through the world against the same number resting on a
// baseplate in one touching body on the library alone, holding about the pairs and contact
// points the pile is let keep (both sides' counts reported): the longest of the first 10
// steps and the memory each adds; the sides take turns going first from round to round.
// Rounds of a side through the world (run(true)) and one on the library (run(false)), taking
// turns going first, reported as two rows: the longest step (key step_key, with its goal)
// and the memory each adds to its empty world (goal 1.5). The last round's sides are kept
// for their counts.
template <typename Side, typename Run>
void alternate_sides(benchmark::State &state, Run run, const char *step_key, double step_goal, Side *ours, Side *base) {
    BenchRounds steps = {}, mib = {};
    int round = 0;
    for (auto _ : state) {
        if (round % 2 == 0) *ours = run(true), *base = run(false);
        else *base = run(false), *ours = run(true);
        bench_rounds_add(&steps, ours->longest_ms, base->longest_ms);
        bench_rounds_add(&mib, ours->mib, base->mib);
        round++;
    }
    bench_rounds_report(state, &steps, step_key, "ms", 1);
    state.counters[*step_key ? std::string(step_key) + "_goal" : std::string("goal")] = step_goal;
    bench_rounds_report(state, &mib, "rss_mib_above", "MiB", 1);
    state.counters["rss_mib_above_goal"] = 1.5;
}

// Tree nodes a step's pair walks may look at for each pair it holds.
constexpr double kWalkVisitsPerPair = 4.0;

void BM_PileAtOnePoint(benchmark::State &state) {
    int n = (int)state.range(0);
    std::vector<BoxSpec> pile = pile_scene(n), spread = baseline_scene(n);
    PileSide ours{}, base{};
    alternate_sides(state, [&](bool world) { return world ? run_pile_side(pile, true, 10) : run_pile_side(spread, false, 10); }, "", 2.0,
                    &ours, &base);
    state.counters["pile_pairs"] = ours.pairs;
    state.counters["spread_pairs"] = base.pairs;
    state.counters["pile_touching_pairs"] = ours.touching;
    state.counters["spread_touching_pairs"] = base.touching;
    state.counters["pile_contact_points"] = ours.points;
    state.counters["spread_contact_points"] = base.points;
    state.counters["spread_island_bodies"] = base.island;
    state.counters["pile_pair_table_full"] = (ours.errors & PB_UPDATE_BODY_PAIR_CACHE_FULL) ? 1 : 0;
    state.counters["walk_figure_visits"] = ours.visits_per_pair;
    state.counters["walk_goal_figure"] = kWalkVisitsPerPair;
    state.SetLabel("goals: longest of the first 10 steps <= 2x, memory <= 1.5x the library with as many pairs resting, "
                   "broad-phase visits a step per pair held bounded");
}

// Loose builds of 8,000 bricks of 2 x 1.2 x 2, made touching on a 1024 x 1 x 1024 baseplate:
// one layer of tiles, or a solid stepped pyramid (93,000 pairs, eleven times the pairs a
// step takes).
std::vector<BoxSpec> loose_build_scene(int kind) {
    constexpr int kBricks = 8000;
    std::vector<BoxSpec> v;
    v.push_back({0, -0.5, 0, 512, 0.5, 512, false});
    if (kind == 0) {
        for (int i = 0; i < kBricks; i++) v.push_back({-100.0 + (i % 100) * 2.0, 0.6, -80.0 + (i / 100) * 2.0, 1, 0.6, 1, true});
        return v;
    }
    for (int n = 29, k = 0; (int)v.size() <= kBricks; n--, k++)
        for (int i = 0; i < n * n && (int)v.size() <= kBricks; i++)
            v.push_back({(i % n - (n - 1) * 0.5) * 2.0, 0.6 + 1.2 * k, (i / n - (n - 1) * 0.5) * 2.0, 1, 0.6, 1, true});
    return v;
}

// One side of a round of a build: 300 steps (5 s), each timed; the longest step, the bricks
// below the baseplate's top and those more than 0.1 from where they were made at the end,
// and the memory the build and its steps added to the empty world.
struct BuildSide { double longest_ms, mib; int below, moved, held; };

BuildSide run_build_side(const std::vector<BoxSpec> &scene, bool through_world) {
    double before = 0;
    Sim s;
    if (through_world) build_world(s, scene, &before);
    else build_raw(s, scene, false, &before);
    BuildSide out{};
    for (int i = 0; i < 300; i++) {
        double t0 = s.step_ms;
        step(s);
        out.longest_ms = std::max(out.longest_ms, s.step_ms - t0);
    }
    for (size_t i = 1; i < scene.size(); i++) {
        btVector3 p;
        if (s.world) {
            Vec3 w = physics_get_position(s.world, (int)i + 1);
            p = btVector3((btScalar)w.x, (btScalar)w.y, (btScalar)w.z);
        } else {
            p = s.bodies[i]->getWorldTransform().getOrigin();
        }
        out.below += p.y() < 0;
        out.moved += (p - btVector3((btScalar)scene[i].x, (btScalar)scene[i].y, (btScalar)scene[i].z)).length() > 0.1;
    }
    if (s.world) out.held = (int)pbind_physics_system_get_num_held_bodies(s.world->system);
    out.mib = std::max(0.0, resident_mib() - before);
    destroy(s);
    return out;
}

// A loose build of 8,000 bricks through the world against the library left alone with the
// same build (no limits), the sides taking turns going first: the bricks below the
// baseplate after 300 steps (equal to the library's, none), the longest step (never worse
// than the library's) and the memory each adds to its empty world.
void BM_LooseBuildSettles(benchmark::State &state) {
    std::vector<BoxSpec> scene = loose_build_scene((int)state.range(0));
    BuildSide ours{}, base{};
    alternate_sides(state, [&](bool world) { return run_build_side(scene, world); }, "longest_step", 1.0, &ours, &base);
    state.counters["bricks_below_figure_bricks"] = ours.below;
    state.counters["bricks_below_baseline_bricks"] = base.below;
    state.counters["bricks_below_goal_equal"] = 1;
    state.counters["world_bricks_moved"] = ours.moved;
    state.counters["raw_bricks_moved"] = base.moved;
    state.counters["world_bricks_held_at_end"] = ours.held;
    state.SetLabel("goals: bricks below the baseplate as the library's (0), longest step <= 1x, memory <= 1.5x the library's");
}

BENCHMARK(BM_PlaceWithFallingBoxes)->Unit(benchmark::kMillisecond)->Iterations(BENCH_ROUNDS_DEFAULT);
BENCHMARK(BM_PyramidOf1240Boxes)->Unit(benchmark::kMillisecond)->Iterations(BENCH_ROUNDS_DEFAULT);
BENCHMARK(BM_LooseBuildSettles)->ArgName("pyramid")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PileAtOnePoint)->Arg(1000)->Arg(PHYS_MAX_BODIES - 1)->Unit(benchmark::kMillisecond)->Iterations(BENCH_ROUNDS_DEFAULT);

}  // namespace
