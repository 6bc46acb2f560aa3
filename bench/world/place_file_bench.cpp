// Place file benchmark: a game load (read on a worker, built a budgeted step a
// frame) of a generated place of 8000 bricks (boxes, spheres, cylinders and
// wedges on a grid) into a real physics world: "plain" with a third anchored and
// no connectors, "welded" all loose and welded in groups of eight, "one_group" all
// welded into one block (20 by 20, 20 high), as a whole build welded together is. The baseline,
// run beside it: pugixml's parse of the same text plus the rigid-body library
// creating the same bodies directly (a welded group as one compound body, as the
// world makes it), its values read from the parsed document with the library's
// own accessors, as the simplest loader would; its parse and reading on the same
// worker thread as the load's. Reported: ratio (load work over
// baseline, goal <= 1.5) and longest_frame_ms (the longest frame of the load by the
// wall clock, which counts a frame that waits on a lock, a file or the worker, goal
// <= 8 ms, the load beside it; cpu_longest_frame_ms the most load work one frame
// did in processor time, a record) and build_frames (the frames the build filled, the
// reading's frames apart, goal <= 12, the load beside it); unread_ratio is the same load against the parse and the bodies
// alone, made from values known beforehand; read_ratio the worker's reading (its parse
// and its reading of every value) against the baseline's parse plus reading (goal
// below), which a reader that reads a brick's values twice misses. The worker's reading counts as load
// work; all of it in processor time of the thread doing it. Loads and baselines
// run in alternated rounds; ratio and figures are their medians.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/physics/raw_bullet.h"
#include "bench/support/bench_rounds.h"
#include "physics/physics.h"
#include "platform/worker.h"
#include "world/entity.h"
#include "world/instance.h"
#include "world/place_file.h"

namespace {

constexpr int kBricks = 8000;
constexpr int kGroup = 8;   // bricks a weld group holds in the welded place

struct BrickSpec {
    int kind;                // 0 box, 1 sphere, 2 cylinder, 3 wedge
    double pos[3], size[3];  // full size; a sphere's and a cylinder's x is the diameter
    double rot_y;
    bool anchored;
};

std::vector<int> list_order(const std::vector<BrickSpec> &s)
{
    std::vector<int> order;
    for (int kind = 0; kind < 4; kind++)
        for (int i = 0; i < (int)s.size(); i++)
            if (s[i].kind == kind) order.push_back(i);
    return order;
}

// Five boxes in eight, one of each other kind; the body list holds boxes first,
// then spheres, cylinders and wedges, each in document order. Plain bricks stand
// on a grid 5 apart; a welded group's eight stand side by side (two rows of four),
// the groups 16 apart.
// group: the bricks a weld group holds, 0 for none.
std::vector<BrickSpec> specs(int group)
{
    bool welded = group > 0;
    std::vector<BrickSpec> out;
    for (int i = 0; i < kBricks; i++) {
        BrickSpec b{};
        b.kind = i % 8 < 5 ? 0 : i % 8 - 4;
        b.pos[0] = (i % 90) * 5.0, b.pos[1] = 1.0 + (i / 8100) * 3.0, b.pos[2] = ((i / 90) % 90) * 5.0;
        if (b.kind == 1) b.size[0] = b.size[1] = b.size[2] = 1.8;
        else if (b.kind == 2) b.size[0] = b.size[2] = 1.6, b.size[1] = 2;
        else b.size[0] = 3, b.size[1] = 1.2, b.size[2] = 2;
        b.rot_y = b.kind == 1 || b.kind == 2 || welded ? 0 : (i % 7) * 15;
        b.anchored = !welded && i % 3 == 0;
        out.push_back(b);
    }
    if (welded) {
        std::vector<int> order = list_order(out);
        for (int l = 0; l < (int)order.size(); l++) {
            int g = l / group, m = l % group;
            BrickSpec &b = out[(size_t)order[l]];
            if (group > kGroup) {   // the block, row by row, layer by layer
                b.pos[0] = (m % 20) * 3.0, b.pos[1] = 1.0 + (m / 400) * 1.5, b.pos[2] = ((m / 20) % 20) * 2.5;
                continue;
            }
            b.pos[0] = (g % 30) * 16.0 + (m % 4) * 3.0;
            b.pos[1] = 1.0 + (m / 4) * 2.0;
            b.pos[2] = (g / 30) * 16.0;
        }
    }
    return out;
}

std::string place_text(const std::vector<BrickSpec> &s, int group)
{
    static const char *const kinds[4] = {"brick", "sphere-brick", "cylinder-brick", "wedge-brick"};
    std::string text = "<?xml version=\"1.0\"?>\n<place>\n";
    char buf[768], size[128];
    for (int i = 0; i < (int)s.size(); i++) {
        const BrickSpec &b = s[i];
        if (b.kind == 1) std::snprintf(size, sizeof size, "<size><r>%g</r></size>", b.size[0] / 2);
        else if (b.kind == 2) std::snprintf(size, sizeof size, "<size><r>%g</r><l>%g</l></size>", b.size[0] / 2, b.size[1]);
        else std::snprintf(size, sizeof size, "<size><w>%g</w><h>%g</h><l>%g</l></size>", b.size[0], b.size[1], b.size[2]);
        std::snprintf(buf, sizeof buf,
                      "  <object type=\"%s\">\n    <name>Part%d</name>\n"
                      "    <position><x>%g</x><y>%g</y><z>%g</z></position>\n"
                      "    <rotation><x>0</x><y>%g</y><z>0</z></rotation>\n    %s\n"
                      "    <color><r>%d</r><g>120</g><b>200</b></color>\n    <material>Wood</material>\n"
                      "    <anchored>%s</anchored>\n    <surface><top>studs</top><bottom>inlet</bottom></surface>\n"
                      "  </object>\n",
                      kinds[b.kind], i, b.pos[0], b.pos[1], b.pos[2], b.rot_y, size, i % 256, b.anchored ? "true" : "false");
        text += buf;
    }
    // Welds between neighbours of the body list, within groups.
    for (int a = 0; group > 0 && a + 1 < (int)s.size(); a++) {
        if ((a + 1) % group == 0) continue;
        std::snprintf(buf, sizeof buf, "  <connector type=\"weld\"><a>%d</a><b>%d</b></connector>\n", a, a + 1);
        text += buf;
    }
    text += "  <respawn><x>0</x><y>5</y><z>0</z></respawn>\n</place>\n";
    return text;
}

// ---- the baseline's bodies ----------------------------------------------------------------

btCollisionShape *raw_shape(const BrickSpec &b)
{
    btCollisionShape *s;
    double hx = b.size[0] / 2, hy = b.size[1] / 2, hz = b.size[2] / 2;
    if (b.kind == 1) {
        s = new btSphereShape((btScalar)hx);
    } else if (b.kind == 2) {
        s = new btCylinderShape(btVector3((btScalar)hx, (btScalar)hy, (btScalar)hz));
    } else if (b.kind == 3) {
        btConvexHullShape *h = new btConvexHullShape();
        const double pts[6][3] = {{-hx, -hy, -hz}, {hx, -hy, -hz}, {-hx, -hy, hz}, {hx, -hy, hz}, {-hx, hy, hz}, {hx, hy, hz}};
        for (const auto &p : pts) h->addPoint(btVector3((btScalar)p[0], (btScalar)p[1], (btScalar)p[2]), false);
        h->recalcLocalAabb();
        s = h;
    } else {
        s = new btBoxShape(btVector3((btScalar)hx, (btScalar)hy, (btScalar)hz));
    }
    s->setMargin(0.01f);
    return s;
}

btTransform raw_pose(const BrickSpec &b)
{
    btTransform t;
    t.setIdentity();
    t.setOrigin(btVector3((btScalar)b.pos[0], (btScalar)b.pos[1], (btScalar)b.pos[2]));
    t.setRotation(btQuaternion(btVector3(0, 1, 0), (btScalar)(b.rot_y * 3.14159265358979 / 180.0)));
    return t;
}

struct RawBodies {
    rawbench::RawWorld lib;
    std::vector<btCollisionShape *> shapes;
    std::vector<btRigidBody *> bodies;
    void add(btCollisionShape *shape, btScalar mass, const btTransform &at)
    {
        shapes.push_back(shape);
        btVector3 inertia(0, 0, 0);
        if (mass > 0) shape->calculateLocalInertia(mass, inertia);
        btRigidBody::btRigidBodyConstructionInfo ci(mass, nullptr, shape, inertia);
        ci.m_startWorldTransform = at;
        ci.m_friction = 0.8f;
        ci.m_restitution = 0.3f;
        btRigidBody *rb = new btRigidBody(ci);
        lib.world->addRigidBody(rb);
        bodies.push_back(rb);
    }
    void clear()
    {
        for (btRigidBody *rb : bodies) {
            lib.world->removeRigidBody(rb);
            delete rb;
        }
        for (btCollisionShape *s : shapes) delete s;
        bodies.clear();
        shapes.clear();
    }
};

// One weld group's bricks as one compound body about their mean position.
void raw_add_compound(RawBodies &r, const std::vector<const BrickSpec *> &members)
{
    btVector3 centre(0, 0, 0);
    for (const BrickSpec *b : members) centre += raw_pose(*b).getOrigin();
    centre /= (btScalar)members.size();
    btCompoundShape *c = new btCompoundShape(true, (int)members.size());
    for (const BrickSpec *b : members) {
        btCollisionShape *child = raw_shape(*b);
        r.shapes.push_back(child);
        btTransform t = raw_pose(*b);
        t.setOrigin(t.getOrigin() - centre);
        c->addChildShape(t, child);
    }
    btTransform at;
    at.setIdentity();
    at.setOrigin(centre);
    r.add(c, (btScalar)members.size(), at);
}

void raw_add_single(RawBodies &r, const BrickSpec &b)
{
    r.add(raw_shape(b), b.anchored ? 0 : (btScalar)(b.size[0] * b.size[1] * b.size[2]), raw_pose(b));
}

// The same bodies made from values known beforehand: one each, or one compound a weld group.
void raw_create(RawBodies &r, const std::vector<BrickSpec> &s, const std::vector<int> &order, int group)
{
    if (group == 0) {
        for (const BrickSpec &b : s) raw_add_single(r, b);
        return;
    }
    std::vector<const BrickSpec *> members;
    for (size_t g = 0; g < order.size(); g += (size_t)group) {
        members.clear();
        for (size_t i = g; i < std::min(order.size(), g + (size_t)group); i++) members.push_back(&s[(size_t)order[i]]);
        raw_add_compound(r, members);
    }
}

// The baseline's reading: each brick's kind, pose, size and anchoring and each
// weld from the parsed document, by name through the library's accessors, the
// bricks in the world's body order; the weld groups by union-find.
struct ReadPlace {
    std::vector<BrickSpec> bricks;   // in body order: boxes, spheres, cylinders, wedges
    std::vector<int> group;          // each brick's group: the root of its welds
};

int group_root(std::vector<int> &g, int i)
{
    while (g[(size_t)i] != i) i = g[(size_t)i] = g[(size_t)g[(size_t)i]];
    return i;
}

void raw_read(const pugi::xml_document &doc, ReadPlace *out)
{
    static const char *const kinds[4] = {"brick", "sphere-brick", "cylinder-brick", "wedge-brick"};
    pugi::xml_node place = doc.child("place");
    std::vector<BrickSpec> of_kind[4];
    for (pugi::xml_node o : place.children("object")) {
        int kind = 0;
        while (kind < 4 && std::strcmp(o.attribute("type").value(), kinds[kind]) != 0) kind++;
        if (kind == 4) continue;
        BrickSpec b{};
        b.kind = kind;
        pugi::xml_node p = o.child("position"), r = o.child("rotation"), z = o.child("size");
        b.pos[0] = p.child("x").text().as_double(), b.pos[1] = p.child("y").text().as_double();
        b.pos[2] = p.child("z").text().as_double();
        b.rot_y = r.child("y").text().as_double();
        if (kind == 1) {
            b.size[0] = b.size[1] = b.size[2] = 2 * z.child("r").text().as_double();
        } else if (kind == 2) {
            b.size[0] = b.size[2] = 2 * z.child("r").text().as_double();
            b.size[1] = z.child("l").text().as_double();
        } else {
            b.size[0] = z.child("w").text().as_double(), b.size[1] = z.child("h").text().as_double();
            b.size[2] = z.child("l").text().as_double();
        }
        b.anchored = o.child("anchored").text().as_bool();
        of_kind[kind].push_back(b);
    }
    out->bricks.clear();
    for (const std::vector<BrickSpec> &k : of_kind) out->bricks.insert(out->bricks.end(), k.begin(), k.end());
    int n = (int)out->bricks.size();
    out->group.resize((size_t)n);
    for (int i = 0; i < n; i++) out->group[(size_t)i] = i;
    for (pugi::xml_node c : place.children("connector")) {
        if (std::strcmp(c.attribute("type").value(), "weld") != 0) continue;
        int a = c.child("a").text().as_int(-1), b = c.child("b").text().as_int(-1);
        if (a < 0 || b < 0 || a >= n || b >= n) continue;
        out->group[(size_t)group_root(out->group, a)] = group_root(out->group, b);
    }
    for (int i = 0; i < n; i++) out->group[(size_t)i] = group_root(out->group, i);
}

// The read place's bodies: a brick welded to none alone, a group as one compound.
void raw_create_read(RawBodies &r, const ReadPlace &p)
{
    int n = (int)p.bricks.size();
    std::vector<int> size((size_t)n, 0);
    for (int i = 0; i < n; i++) size[(size_t)p.group[(size_t)i]]++;
    std::vector<std::vector<const BrickSpec *>> members((size_t)n);   // only groups of two or more fill theirs
    for (int i = 0; i < n; i++) {
        int g = p.group[(size_t)i];
        if (size[(size_t)g] == 1) raw_add_single(r, p.bricks[(size_t)i]);
        else members[(size_t)g].push_back(&p.bricks[(size_t)i]);
    }
    for (const std::vector<const BrickSpec *> &m : members)
        if (!m.empty()) raw_add_compound(r, m);
}

// The baseline's parse and reading run on the worker, as the load's do, so that both
// are timed on the same thread.
struct BaseRead {
    const std::string *text;
    pugi::xml_document doc;
    ReadPlace got;
    double parse, read;   // the worker's processor time for each
    bool ok, done;
};

void base_read_work(void *job)
{
    BaseRead *b = (BaseRead *)job;
    double t = rawbench::thread_ms();
    b->ok = (bool)b->doc.load_buffer(b->text->data(), b->text->size(), pugi::parse_default, pugi::encoding_utf8);
    double parsed = rawbench::thread_ms();
    raw_read(b->doc, &b->got);
    b->parse = (parsed - t) / 1000.0;
    b->read = (rawbench::thread_ms() - parsed) / 1000.0;
}

void base_read_finish(void *job) { ((BaseRead *)job)->done = true; }

// ---- the load --------------------------------------------------------------------------------

void empty_world(EntityPool *pool, PhysicsWorld *world)
{
    physics_joints_clear(world);
    for (int i = 0; i < ENTITY_MAX; i++)
        if (pool->slots[i].in_use && pool->slots[i].body) physics_body_destroy(world, pool->slots[i].body);
    std::memset(pool, 0, sizeof *pool);
}

// Work is timed in this thread's processor time, as the physics benchmarks do: a
// step preempted by another process on this shared machine is not charged the wait.
double cpu_now() { return rawbench::thread_ms() / 1000.0; }
// A frame's cap holds on the wall clock: what the player waits for, blocked or not.
double wall_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct LoadRun {
    double work;             // the worker's reading and every frame's load work
    double read;             // the worker's part
    double longest;          // the most load work one frame did
    double longest_wall;     // the longest load frame by the wall clock
    double start;            // the frame the text arrives in: its hand-over to the worker
    int frames;
    int build_frames;        // of them, the frames that built (not those waiting on the worker's reading)
    int32_t bricks;
    bool ok;
};

// One game load, a step a frame; the frames between steps are not load work.
LoadRun game_load(const std::string &text, EntityPool *pool, PhysicsWorld *world)
{
    LoadRun run{};
    // the download's body, as the HTTP client's thread leaves it: the game takes it over
    char *body = (char *)std::malloc(text.size());
    if (!body) return run;
    std::memcpy(body, text.data(), text.size());
    double w = wall_now(), t = cpu_now();
    run.ok = place_load_take(body, text.size());
    run.start = run.longest = run.work = cpu_now() - t;
    run.longest_wall = wall_now() - w;
    run.frames = 1;
    PlaceLoadState st = place_load_state();
    while (run.ok && (st == PLACE_LOAD_READING || st == PLACE_LOAD_BUILDING)) {
        w = wall_now(), t = cpu_now();
        worker_pump();   // as the game's frame does: the worker's finished jobs
        bool building = st == PLACE_LOAD_BUILDING;
        st = place_load_step(pool, world);
        double d = cpu_now() - t;
        run.build_frames += building || st == PLACE_LOAD_DONE;
        run.longest_wall = std::max(run.longest_wall, wall_now() - w);
        run.work += d;
        run.longest = std::max(run.longest, d);
        run.frames++;
        // A frame of the game goes by while the worker reads: a millisecond, far less
        // than a frame, yet few enough polls that the timer's own cost is not what
        // the load is charged for (each reading of a thread's processor time is a
        // system call, and yielding alone made thousands of frames).
        if (st == PLACE_LOAD_READING) {
            timespec ms = {0, 1000000};
            nanosleep(&ms, nullptr);
        }
    }
    run.ok = run.ok && st == PLACE_LOAD_DONE;
    run.read = place_load_read_seconds();
    run.work += run.read;
    run.bricks = place_load_bricks();
    place_load_cancel(world);
    return run;
}

// The frames a build of the place fills, each at its budget: 10 plain, 2 welded when set.
constexpr int kBuildFramesCap = 12;
// The worker's reading against the baseline's parse and reading.
constexpr double kReadGoal = 1.25;

void place_load(benchmark::State &state, int group)
{
    static EntityPool *pool = new EntityPool();
    static InstanceStore *store = new InstanceStore();
    std::vector<BrickSpec> s = specs(group);
    std::vector<int> order = list_order(s);
    std::string text = place_text(s, group);
    PhysicsWorld *world = physics_world_create({0, rawbench::kGravity, 0});
    if (!world) {
        state.SkipWithError("no physics world");
        return;
    }
    world_bind(pool, world, store, nullptr);
    RawBodies raw;
    raw.lib = rawbench::raw_world_create(false);
    double longest = 0, longest_wall = 0, read = 0, parse = 0, start = 0;
    int loads = 0, parses = 0, frames = 0, build_frames = 0;
    int32_t bricks = 0;
    bool ok = true;
    BenchRounds rounds = {};
    double reading = 0, unread_base[BENCH_ROUNDS_MAX] = {};
    double read_ours[BENCH_ROUNDS_MAX] = {}, read_base[BENCH_ROUNDS_MAX] = {};
    int rounds_seen = 0;
    bool read_ok = true;
    for (auto _ : state) {
        // A load (its work) and the baseline (the parse and the bodies made directly)
        // in alternated rounds; the frames are the longest any round saw.
        rounds = bench_rounds_run(
            BENCH_ROUNDS_DEFAULT,
            [&] {
                empty_world(pool, world);
                LoadRun run = game_load(text, pool, world);
                ok = ok && run.ok;
                read += run.read;
                longest = std::max(longest, run.longest);
                longest_wall = std::max(longest_wall, run.longest_wall);
                bench_note_load(state);
                start = std::max(start, run.start);
                frames = run.frames;
                build_frames = std::max(build_frames, run.build_frames);
                bricks = run.bricks;
                read_ours[loads % BENCH_ROUNDS_MAX] = run.read;
                loads++;
                return run.work;
            },
            [&] {
                BaseRead job;
                job.text = &text;
                job.ok = job.done = false;
                if (!worker_submit(base_read_work, base_read_finish, nullptr, &job)) {
                    read_ok = false;
                    return 1.0;
                }
                while (!job.done) {
                    timespec ms = {0, 1000000};
                    nanosleep(&ms, nullptr);
                    worker_pump();
                }
                double t = cpu_now();
                raw_create_read(raw, job.got);
                double took = job.parse + job.read + (cpu_now() - t);
                parse += job.parse;
                reading += job.read;
                read_base[parses % BENCH_ROUNDS_MAX] = job.parse + job.read;
                raw.clear();
                parses++;
                read_ok = read_ok && job.ok && job.got.bricks.size() == s.size();
                // the same bodies from values known beforehand, without the reading
                double k = cpu_now();
                raw_create(raw, s, order, group);
                unread_base[rounds_seen++ % BENCH_ROUNDS_MAX] = job.parse + (cpu_now() - k);
                raw.clear();
                return took;
            });
    }
    BenchRounds unread = {};
    for (int i = 0; i < rounds.n; i++) bench_rounds_add(&unread, rounds.ours[i], unread_base[i]);
    BenchRounds reads = {};   // the worker's reading of each round against the baseline's parse and reading
    for (int i = 0; i < rounds.n; i++) bench_rounds_add(&reads, read_ours[i], read_base[i]);
    if (!read_ok) state.SkipWithError("the baseline read another place");
    if (!ok) state.SkipWithError("the place did not load");
    const PlaceExtras *x = place_xml_extras();
    state.counters["bricks"] = bricks;
    state.counters["joints"] = x->joints_made;
    state.counters["frames"] = frames;
    // the frames the build filled at its budget (the wall clock's, so the load moves them)
    state.counters["build_frames_figure_frames"] = build_frames;
    state.counters["build_frames_goal_figure"] = kBuildFramesCap;
    state.counters["read_ms"] = loads ? read / loads * 1000.0 : 0;
    state.counters["parse_ms"] = parses ? parse / parses * 1000.0 : 0;
    state.counters["baseline_read_ms"] = parses ? reading / parses * 1000.0 : 0;
    bench_rounds_report(state, &rounds, "", "ms", 1000.0);   // ratio, figure_ms, baseline_ms: medians
    bench_rounds_report(state, &unread, "unread", "ms", 1000.0);
    bench_rounds_report(state, &reads, "read", "ms", 1000.0);
    state.counters["read_goal"] = kReadGoal;
    state.counters["goal"] = 1.5;
    state.counters["longest_frame_ms"] = longest_wall * 1000.0;   // the wall clock: the cap holds on it
    state.counters["longest_frame_goal_figure"] = 8.0;
    state.counters["cpu_longest_frame_ms"] = longest * 1000.0;
    state.counters["start_frame_ms"] = start * 1000.0;   // the longest of the frames the text arrived in
    state.SetBytesProcessed((int64_t)loads * (int64_t)text.size());
    empty_world(pool, world);
    raw.clear();
    rawbench::raw_world_destroy(raw.lib);
    world_bind(nullptr, nullptr, nullptr, nullptr);
    physics_world_destroy(world);
}

void BM_PlaceLoad_plain(benchmark::State &state) { place_load(state, 0); }
void BM_PlaceLoad_welded(benchmark::State &state) { place_load(state, kGroup); }
void BM_PlaceLoad_one_group(benchmark::State &state) { place_load(state, kBricks); }

} // namespace

BENCHMARK(BM_PlaceLoad_plain)->Name("BM_PlaceLoad/plain")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlaceLoad_welded)->Name("BM_PlaceLoad/welded")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlaceLoad_one_group)->Name("BM_PlaceLoad/one_group")->Unit(benchmark::kMillisecond)->Iterations(1);
