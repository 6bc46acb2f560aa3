// Brick replication messages whose work grows with the bricks they name:
//   BM_ToolBricksOfOneName   one 0x29 naming 800 tool bricks of one tool whose model is
//                            loaded, in one frame: longest_frame_ms (goal 8 ms),
//                            rebuild_ratio against rebuilding those 800 bodies once each
//                            (goal 1.3), and the bodies built against the bricks (equal)
//   BM_ToolBrickMessagesInOneFrame  8,000 tool bricks of one name, then a frame of 512
//                            one-entry 0x29 naming 512 of them: longest_frame_ms (goal
//                            8 ms) and the bodies built against the bricks named (equal);
//                            and 4,000 new tool bricks of the name, their names and looks
//                            sent ahead, then one 0x02 a brick, 512 a frame:
//                            added_longest_frame_ms (goal 8 ms) and added_bodies (equal)
//   BM_RemoveWeldedBricks    4,000 dynamic bricks welded in groups of 20 removed by 4,000
//                            0x04 messages (and the assembly pass the frame then runs), and
//                            by a world reset, against the rigid-body library removing the
//                            same 200 compounds of 20 boxes directly (each body out of its
//                            world, then the body, the compound and its boxes freed):
//                            messages_ratio and reset_ratio (goals below, medians of
//                            alternated rounds); messages_unwelded_ratio and
//                            reset_unwelded_ratio (no goal) the same removals of welded
//                            bricks against the same 4,000 bricks unwelded
#include "avatar/avatar.h"
#include "net/game.h"
#include "net/protocol/dispatch.h"
#include "net/protocol/wire.h"
#include "net/world_reset.h"
#include "physics/physics.h"
#include "world/instance.h"
#include "world/world_build.h"

#include "bench/physics/raw_bullet.h"
#include "bench/support/bench_rounds.h"
#include "bench/support/bench_world.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ---- tool bricks of one name ----------------------------------------------------------------

static const int kToolBricks = 800;

static void fetch_nothing(const char *, HttpCallback, void *) {}

// Bodies built from the tool model's box.
static int g_shaped;
static bool counted_model_corners(int32_t index, double out[8][3])
{
    g_shaped++;
    return brick_model_corners(index, out);
}

struct ToolBench {
    EntityPool *pool;
    InstanceStore *store;
    WorldStreamState stream;
    PhysicsWorld *physics;
    std::string names;   // the 0x29 payload
};

// 800 anchored tool bricks named "Sword" with bodies, the tool's model loaded (a
// handle of a few faces), and the 0x29 of kind 1 that names every one of them.
static void tool_callbacks(bool on);

static void put_i32(std::string *out, int32_t v)
{
    uint8_t u[4];
    net_put_i32(u, v);
    out->append((const char *)u, 4);
}

static void put_f32(std::string *out, double v)
{
    uint8_t u[4];
    net_put_f32(u, v);
    out->append((const char *)u, 4);
}

// The 0x29 of kind 1 naming the count bricks "Sword" from id first on.
static std::string sword_names(int32_t first, int count)
{
    std::string names(1, '\x01');
    put_i32(&names, count);
    for (int i = 0; i < count; i++) {
        put_i32(&names, first + i);
        put_i32(&names, CONTAINER_ROOT);
        names += "\x05Sword";
    }
    return names;
}

// The 0x25 making the count bricks from id first on tool bricks (asset 0, flag 0x40).
static std::string sword_looks(int32_t first, int count)
{
    std::string looks;
    put_i32(&looks, count);
    for (int i = 0; i < count; i++) {
        put_i32(&looks, first + i);
        put_i32(&looks, 0);
    }
    return looks + std::string(count, '\x40') + std::string(count, '\x01') + std::string(12 * (size_t)count, '\0');
}

// The 0x02 of an anchored 1 x 1 x 1 brick at (x, 0, z).
static std::string brick_added(int32_t id, double x, double z)
{
    std::string r;
    put_i32(&r, id);
    r += std::string("\x00\x01", 2);   // shape 0, anchored
    for (double v : {x, 0.0, z, 1.0, 1.0, 1.0, 0.5, 0.5, 0.5}) put_f32(&r, v);
    r += std::string(6, '\0');          // surfaces
    for (double v : {0.0, 0.0, 0.0, 0.0, 1.0}) put_f32(&r, v);   // rotation, glow, opacity
    return r;
}

// The tool "Sword" with its model loaded (a handle of a few faces), downloads answered by nothing.
static void sword_model_loaded()
{
    avatar_look_set_fetch(fetch_nothing);
    tool_meshes_reset();
    tool_mesh_request("Sword");
    ToolMeshSlot *s = tool_mesh_find("Sword");
    static const char model[] = "o Handle\nv 0 0 0\nv 1 0 0\nv 0 3 0\nv 0 0 0.5\nf 1 2 3\nf 1 3 4\nf 1 4 2\n";
    if (s) attachment_model_parse_obj(&s->model, model, sizeof model - 1);
}

// count anchored tool bricks "Sword" (ids 1..count) in the bound world, 40 a row, with
// their bodies built from the loaded model, as in play.
static void add_sword_bricks(EntityPool *pool, int count)
{
    tool_callbacks(true);
    for (int i = 0; i < count; i++) {
        int32_t e = entity_alloc(pool);
        SceneEntity *se = entity_get(pool, e);
        se->position[0] = (i % 40) * 4.0, se->position[2] = (i / 40) * 4.0;
        Brick b = {};
        b.object_id = i + 1;
        b.entity = e;
        b.anchored = 1;
        b.physical = 1;
        b.tool = 1;
        std::snprintf(b.name, sizeof b.name, "Sword");
        for (int k = 0; k < 3; k++) b.size[k] = se->size[k] = 1;
        brick_body_create(brick_append(&b));
    }
    tool_callbacks(false);
}

static ToolBench *tool_bench_make(int bricks)
{
    ToolBench *t = new ToolBench();
    t->pool = new EntityPool();
    t->store = new InstanceStore();
    instance_store_clear(t->store);
    t->physics = physics_world_create({0, -39.24, 0});
    world_bind(t->pool, t->physics, t->store, &t->stream);
    sword_model_loaded();
    add_sword_bricks(t->pool, bricks);
    return t;
}

static void tool_bench_free(ToolBench *t)
{
    world_bind(nullptr, nullptr, nullptr, nullptr);
    physics_world_destroy(t->physics);
    delete t->store;
    delete t->pool;
    delete t;
}

static ToolBench *tool_bench()
{
    static ToolBench *t = nullptr;
    if (t) {
        world_bind(t->pool, t->physics, t->store, &t->stream);
        sword_model_loaded();
        return t;
    }
    t = tool_bench_make(kToolBricks);
    t->names = sword_names(1, kToolBricks);
    return t;
}

static void tool_callbacks(bool on)
{
    static WorldCallbacks saved;
    if (!on) {
        world_set_callbacks(&saved);
        return;
    }
    saved = *world_callbacks();
    WorldCallbacks c = saved;
    c.tool_brick = tool_brick_register;
    c.model_corners = counted_model_corners;
    world_set_callbacks(&c);
}

// A count's row of the bench table: the bodies built (figure) against the bricks that
// needed one (baseline), which must be equal; no load changes it.
static void count_row(benchmark::State &state, const std::string &key, int built, int bricks)
{
    state.counters[key + "_figure_bodies"] = built;
    state.counters[key + "_baseline_bodies"] = bricks;
    state.counters[key + "_goal_equal"] = 1;
}

static void BM_ToolBricksOfOneName(benchmark::State &state)
{
    ToolBench *t = tool_bench();
    tool_callbacks(true);
    GameState *g = new GameState();
    NetContext net = game_net_of(g);
    double longest = 0;
    int shaped = 0;
    for (auto _ : state) {
        BenchRounds r = bench_rounds_run(
            BENCH_ROUNDS_DEFAULT,
            [&] {
                g_shaped = 0;
                auto t0 = std::chrono::steady_clock::now();
                net_dispatch(&net, 0x29, (const uint8_t *)t->names.data(), (uint32_t)t->names.size());
                double s = seconds_since(t0);
                if (s > longest) longest = s;
                shaped = g_shaped;
                return s;
            },
            [&] {
                auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < kToolBricks; i++) brick_physics_rebuild(i);
                return seconds_since(t0);
            });
        bench_rounds_report(state, &r, "rebuild", "ms", 1e3);
    }
    state.counters["bricks"] = kToolBricks;
    state.counters["rebuild_goal"] = 1.3;
    count_row(state, "bodies", shaped, kToolBricks);   // per message: one per brick
    state.counters["longest_frame_ms"] = longest * 1e3;
    state.counters["longest_frame_goal_figure"] = 8;
    tool_callbacks(false);
    delete g;
    world_bind(nullptr, nullptr, nullptr, nullptr);
}
BENCHMARK(BM_ToolBricksOfOneName)->Unit(benchmark::kMillisecond)->Iterations(1);

static const int kFrameBricks = 8000, kFrameMessages = 512, kAddedBricks = 4000;

// Messages read in frames of kFrameMessages (what the client reads in a frame of
// play): the longest frame's seconds.
static double longest_frame_of(NetContext *net, uint8_t type, const std::vector<std::string> &messages)
{
    double longest = 0;
    for (size_t at = 0; at < messages.size(); at += kFrameMessages) {
        auto t0 = std::chrono::steady_clock::now();
        for (size_t i = at; i < at + kFrameMessages && i < messages.size(); i++)
            net_dispatch(net, type, (const uint8_t *)messages[i].data(), (uint32_t)messages[i].size());
        double s = seconds_since(t0);
        if (s > longest) longest = s;
    }
    return longest;
}

static void BM_ToolBrickMessagesInOneFrame(benchmark::State &state)
{
    GameState *g = new GameState();
    NetContext net = game_net_of(g);
    double named_longest = 0, added_longest = 0;
    int named_shaped = 0, added_shaped = 0, added_bodies = 0;
    std::vector<std::string> names, added;
    for (int i = 0; i < kFrameMessages; i++) names.push_back(sword_names(1 + i * (kFrameBricks / kFrameMessages), 1));
    for (int i = 0; i < kAddedBricks; i++) added.push_back(brick_added(kFrameBricks + 1 + i, (i % 40) * 4.0, 400.0 + (i / 40) * 4.0));
    for (auto _ : state) {
        // 8,000 bricks of the name, then a frame naming 512 of them a message each.
        ToolBench *t = tool_bench_make(kFrameBricks);
        tool_callbacks(true);
        g_shaped = 0;
        named_longest = longest_frame_of(&net, 0x29, names);
        named_shaped = g_shaped;
        // 4,000 more named and made tool bricks ahead, then a 0x02 for each.
        std::string ahead_names = sword_names(kFrameBricks + 1, kAddedBricks);
        std::string ahead_looks = sword_looks(kFrameBricks + 1, kAddedBricks);
        tool_callbacks(false);
        tool_bench_free(t);
        t = tool_bench_make(0);
        tool_callbacks(true);
        net_dispatch(&net, 0x29, (const uint8_t *)ahead_names.data(), (uint32_t)ahead_names.size());
        net_dispatch(&net, 0x25, (const uint8_t *)ahead_looks.data(), (uint32_t)ahead_looks.size());
        g_shaped = 0;
        added_longest = longest_frame_of(&net, 0x02, added);
        added_shaped = g_shaped;
        added_bodies = 0;
        for (int32_t i = 0; i < t->store->brick_count; i++) {
            const SceneEntity *e = entity_get(t->pool, t->store->bricks[i].entity);
            added_bodies += t->store->bricks[i].tool && e && e->body;
        }
        tool_callbacks(false);
        tool_bench_free(t);
    }
    bench_note_load(state);
    state.counters["bricks"] = kFrameBricks;
    state.counters["longest_frame_ms"] = named_longest * 1e3;
    state.counters["longest_frame_goal_figure"] = 8;
    count_row(state, "bodies", named_shaped, kFrameMessages);   // one a brick named
    state.counters["added_longest_frame_ms"] = added_longest * 1e3;
    state.counters["added_longest_frame_goal_figure"] = 8;
    count_row(state, "added_bodies", added_shaped, kAddedBricks);
    state.counters["added_tool_bodies"] = added_bodies;   // the added bricks with their body: all
    delete g;
}
BENCHMARK(BM_ToolBrickMessagesInOneFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- welded bricks removed ----------------------------------------------------------------

static const int kRemoved = 4000, kGroup = 20;
static const double kRemoveGoal = 25;   // against the library removing the same compounds

// The game's own world state, emptied by a reset: bound to a physics world.
static void removal_world()
{
    static bool up = false;
    if (!up) {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        g_game.physics = physics_world_create({0, -39.24, 0});
        up = true;
    }
    world_bind(&g_game.pool, g_game.physics, &g_game.store, &g_game.stream);
    world_reset();
}

// kRemoved dynamic 2 x 1 x 2 bricks (ids 1..kRemoved) in 5 x 4 groups, a unit apart so
// that no two touch (the unwelded ones would otherwise pay the broad phase's pairs of
// neighbours at every removal, which the welded ones, merged, have none of), each
// group welded into one assembly when asked for.
static void fill_bricks(bool welded)
{
    removal_world();
    PhysicsWorld *w = g_game.physics;
    int32_t bodies[kRemoved];
    for (int i = 0; i < kRemoved; i++) {
        int g = i / kGroup, k = i % kGroup;
        int32_t e = entity_alloc(&g_game.pool);
        SceneEntity *se = entity_get(&g_game.pool, e);
        se->position[0] = (g % 20) * 20.0 + (k % 5) * 3.0;
        se->position[1] = 20.0;
        se->position[2] = (g / 20) * 20.0 + (k / 5) * 3.0;
        se->size[0] = se->size[2] = 2, se->size[1] = 1;
        Brick b = {};
        b.object_id = i + 1;
        b.entity = e;
        b.physical = 1;
        for (int a = 0; a < 3; a++) b.size[a] = se->size[a];
        brick_body_create(brick_append(&b));
        bodies[i] = se->body;
        physics_make_dynamic(w, se->body, 0);
    }
    if (!welded) return;
    physics_batch_begin(w);
    for (int i = 0; i < kRemoved; i++)
        if (i % kGroup) physics_joint_create(w, bodies[i - 1], bodies[i], nullptr);
    physics_batch_end(w);
}

static double remove_by_messages(bool welded)
{
    fill_bricks(welded);
    NetContext net = game_net_of(&g_game);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRemoved; i++) {
        uint8_t id[4];
        net_put_i32(id, i + 1);
        net_dispatch(&net, 0x04, id, 4);
    }
    physics_apply_pending_assemblies(g_game.physics);   // what the frame's step runs first
    return seconds_since(t0);
}

static double remove_by_reset(bool welded)
{
    fill_bricks(welded);
    auto t0 = std::chrono::steady_clock::now();
    world_reset();
    return seconds_since(t0);
}

// The library's side: the same 200 groups of 20 boxes, each one compound body about
// its group's centre (made untimed), then every compound removed: the body out of the
// world and freed, with its compound and boxes.
static double remove_raw_compounds()
{
    using namespace rawbench;
    RawWorld lib = raw_world_create(false);
    std::vector<btRigidBody *> bodies;
    for (int g = 0; g < kRemoved / kGroup; g++) {
        double origin[3] = {(g % 20) * 20.0 + 6.0, 20.0, (g / 20) * 20.0 + 4.5};
        btCompoundShape *c = new btCompoundShape(true, kGroup);
        for (int k = 0; k < kGroup; k++) {
            btBoxShape *box = new btBoxShape(btVector3(1, 0.5f, 1));
            box->setMargin(0.01f);
            btTransform t;
            t.setIdentity();
            t.setOrigin(btVector3((btScalar)((k % 5) * 3.0 - 6.0), 0, (btScalar)((k / 5) * 3.0 - 4.5)));
            c->addChildShape(t, box);
        }
        btVector3 inertia(0, 0, 0);
        c->calculateLocalInertia((btScalar)kGroup, inertia);
        btRigidBody::btRigidBodyConstructionInfo ci((btScalar)kGroup, nullptr, c, inertia);
        ci.m_startWorldTransform.setIdentity();
        ci.m_startWorldTransform.setOrigin(btVector3((btScalar)origin[0], (btScalar)origin[1], (btScalar)origin[2]));
        btRigidBody *rb = new btRigidBody(ci);
        lib.world->addRigidBody(rb);
        bodies.push_back(rb);
    }
    auto t0 = std::chrono::steady_clock::now();
    for (btRigidBody *rb : bodies) {
        lib.world->removeRigidBody(rb);
        btCompoundShape *c = (btCompoundShape *)rb->getCollisionShape();
        delete rb;
        for (int k = 0; k < c->getNumChildShapes(); k++) delete c->getChildShape(k);
        delete c;
    }
    double t = seconds_since(t0);
    raw_world_destroy(lib);
    return t;
}

static void BM_RemoveWeldedBricks(benchmark::State &state)
{
    int left = -1, compounds = 0;
    for (auto _ : state) {
        fill_bricks(true);
        for (int h = 1; h < PHYS_MAX_BODIES; h++) {
            const PhysicsBodySlot *s = physics_slot(g_game.physics, h);
            compounds += s && s->assembly_anchor;
        }
        BenchRounds m = bench_rounds_run(5, [] { return remove_by_messages(true); }, remove_raw_compounds);
        left = g_game.store.brick_count;
        BenchRounds r = bench_rounds_run(5, [] { return remove_by_reset(true); }, remove_raw_compounds);
        bench_rounds_report(state, &m, "messages", "ms", 1e3);
        bench_rounds_report(state, &r, "reset", "ms", 1e3);
        BenchRounds mu = bench_rounds_run(5, [] { return remove_by_messages(true); }, [] { return remove_by_messages(false); });
        BenchRounds ru = bench_rounds_run(5, [] { return remove_by_reset(true); }, [] { return remove_by_reset(false); });
        bench_rounds_report(state, &mu, "messages_unwelded", "ms", 1e3);
        bench_rounds_report(state, &ru, "reset_unwelded", "ms", 1e3);
    }
    state.counters["bricks"] = kRemoved;
    state.counters["assemblies"] = compounds;    // welded groups merged before the removal
    state.counters["bricks_left"] = left;        // after the messages: none
    state.counters["messages_goal"] = kRemoveGoal;
    state.counters["reset_goal"] = kRemoveGoal;
    removal_world();
    world_bind(nullptr, nullptr, nullptr, nullptr);
}
BENCHMARK(BM_RemoveWeldedBricks)->Unit(benchmark::kMillisecond)->Iterations(1);
