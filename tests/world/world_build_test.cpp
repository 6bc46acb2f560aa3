// Online world build: snapshot streams written byte by byte go through the real
// build with an injected clock (budget per record, record decoding, limits,
// links, spawn), and malformed streams never read past what arrived.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "world/world_lookups.h"
#include "world/world_build.h"
#include "world/streaming.h"
#include "physics/physics.h"
#include "render/renderer.h"
#include "tests/support/world_fixture.h"

static std::vector<RecordSpec> numbered(int n, uint32_t first_id = 1)
{
    std::vector<RecordSpec> v(n);
    for (int i = 0; i < n; i++) v[i].id = first_id + i;
    return v;
}

static void start(WorldFixture &f, const std::vector<uint8_t> &chunk)
{
    ASSERT_TRUE(world_snapshot_starts_new(chunk.data(), chunk.size()));
    world_snapshot_start(chunk.data(), chunk.size());
}

// n loose bricks with ids 1..n, the first anchored, with weld links kept; the records are built.
static void start_linked(WorldFixture &f, int n, const std::vector<std::pair<uint16_t, uint16_t>> &pairs)
{
    std::vector<RecordSpec> recs = numbered(n);
    for (auto &r : recs) r.anchored = 0;
    recs[0].anchored = 1;
    start(f, snapshot_chunk(n, recs));
    auto links = links_payload((int32_t)pairs.size(), pairs);
    world_stream_keep_links(links.data(), links.size());
    test_clock_set(0.0);
    world_stream_step();  // records
}

TEST(WorldBuild, BudgetIsCheckedBeforeEveryRecord)
{
    WorldFixture f;
    start(f, snapshot_chunk(10, numbered(10)));
    // every clock read advances 1/512 s: three records fit in 6 ms, the fourth check stops
    test_clock_set(50.0, 1.0 / 512);
    const int expected[] = {3, 6, 9, 10};
    for (int frame = 0; frame < 4; frame++) {
        world_stream_step();
        EXPECT_EQ(f.stream.records_done, expected[frame]) << "frame " << frame;
        EXPECT_EQ(f.store->brick_count, expected[frame]);
    }
    EXPECT_EQ(f.stream.building, 0);
    EXPECT_EQ(f.stream.bodies_phase, 1);
    EXPECT_EQ(f.stream.buffer, nullptr);

    // a frozen clock builds a whole snapshot in one frame
    WorldFixture g;
    start(g, snapshot_chunk(40, numbered(40)));
    test_clock_set(50.0);
    world_stream_step();
    EXPECT_EQ(g.store->brick_count, 40);
}

TEST(WorldBuild, RecordsAreDecodedAsSent)
{
    struct Case {
        const char *what;
        float size[3];
        uint8_t shape_byte;
        uint8_t pending_material;  // 0 none
        float opacity;
        bool built;
        uint8_t shape, material;
        float opacity_out;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"half size 0.005 is skipped", {0.01f, 5, 5}, 0, 0, 1, false, 0, 0, 1},
        {"half size 0.01 is built", {0.02f, 5, 5}, 0, 0, 1, true, 0, 0, 1},
        {"non-finite size is skipped", {nan, 5, 5}, 0, 0, 1, false, 0, 0, 1},
        {"combined byte 0x2B: wedge of wood", {4, 1, 2}, 0x2B, 0, 1, true, 3, 5, 1},
        {"pending material wins over the byte", {4, 1, 2}, 0x2B, 7, 1, true, 3, 7, 1},
        {"plain shape byte is plastic", {4, 1, 2}, 3, 0, 1, true, 3, 0, 1},
        {"plain shape byte takes the pending material", {4, 1, 2}, 2, 9, 1, true, 2, 9, 1},
        {"material above 12 reads as plastic", {4, 1, 2}, 7 | 13 << 3, 0, 1, true, 7, 0, 1},
        {"opacity 1.5 becomes 1", {4, 1, 2}, 0, 0, 1.5f, true, 0, 0, 1},
        {"opacity -0.1 becomes 1", {4, 1, 2}, 0, 0, -0.1f, true, 0, 0, 1},
        {"NaN opacity becomes 1", {4, 1, 2}, 0, 0, nan, true, 0, 0, 1},
        {"opacity 0.25 stays", {4, 1, 2}, 0, 0, 0.25f, true, 0, 0, 0.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorldFixture f;
        RecordSpec r;
        r.id = 77;
        memcpy(r.size, c.size, sizeof r.size);
        r.shape_byte = c.shape_byte;
        r.opacity = c.opacity;
        r.pos[0] = 1; r.pos[1] = 2; r.pos[2] = -3;
        r.rot[1] = 45;
        r.surface[0] = 1; r.surface[5] = 2;
        if (c.pending_material) pending_material_store(77, c.pending_material);
        start(f, snapshot_chunk(1, {r}));
        world_stream_step();
        EXPECT_EQ(f.stream.records_done, 1);
        ASSERT_EQ(f.store->brick_count, c.built ? 1 : 0);
        EXPECT_EQ(net_take_pending_flag(77), 0) << "the pending material is consumed";
        if (!c.built) continue;
        const Brick &b = f.store->bricks[0];
        const SceneEntity *e = entity_get(f.pool, b.entity);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(b.shape, c.shape);
        EXPECT_EQ(e->material, c.material);
        EXPECT_FLOAT_EQ(e->opacity, c.opacity_out);
        EXPECT_DOUBLE_EQ(e->position[2], -3.0);
        EXPECT_DOUBLE_EQ(e->rotation[1], 45.0);
        EXPECT_EQ(e->surface[0], 1);
        EXPECT_EQ(e->surface[5], 2);
        EXPECT_FLOAT_EQ(b.size[0], c.size[0]);
        EXPECT_EQ(b.object_id, 77);
        EXPECT_EQ(b.parent, CONTAINER_ROOT);
    }
}

// A colour or glow that is no number never reaches the renderer: a record whose
// colour has such a channel leaves the brick the entity's white, and such a glow
// gives no light (a NaN glow would pass the lamp test and blacken its neighbours);
// a glow past any lamp's is held, so that no lamp's colour or range is infinite.
TEST(WorldBuild, ColourAndGlowThatAreNoNumbersAreNotTaken)
{
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case { const char *what; float colour[3], glow; double colour_out[3]; float glow_out; };
    const Case cases[] = {
        {"as sent", {0.25f, 0.5f, 0.75f}, 2.5f, {0.25, 0.5, 0.75}, 2.5f},
        {"NaN glow", {0.25f, 0.5f, 0.75f}, nan, {0.25, 0.5, 0.75}, 0},
        {"infinite glow", {0.25f, 0.5f, 0.75f}, inf, {0.25, 0.5, 0.75}, 0},
        {"the largest glow", {0.25f, 0.5f, 0.75f}, 3e38f, {0.25, 0.5, 0.75}, WORLD_GLOW_MAX},
        {"a glow below none", {0.25f, 0.5f, 0.75f}, -3e38f, {0.25, 0.5, 0.75}, 0},
        {"NaN red", {nan, 0.5f, 0.75f}, 1, {1, 1, 1}, 1},
        {"infinite green", {0.25f, inf, 0.75f}, 0, {1, 1, 1}, 0},
        {"minus infinite blue", {0.25f, 0.5f, -inf}, 0, {1, 1, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorldFixture f;
        RecordSpec r;
        memcpy(r.colour, c.colour, sizeof r.colour);
        r.glow = c.glow;
        start(f, snapshot_chunk(1, {r}));
        world_stream_step();
        ASSERT_EQ(f.store->brick_count, 1);
        const SceneEntity *e = entity_get(f.pool, f.store->bricks[0].entity);
        for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(e->colour[k], c.colour_out[k]) << k;
        EXPECT_FLOAT_EQ(e->glow, c.glow_out);
        float lamp[3];
        render_lamp_colour(e->colour, e->glow, lamp);
        for (float v : lamp) EXPECT_TRUE(std::isfinite(v));
        EXPECT_TRUE(std::isfinite(render_lamp_range(e->glow, 2 * (float)PHYS_MAX_SIZE, 0, 32)));
    }
}

static bool g_joining, g_cpu_due;
static int g_prompts;

// While a join is under way a machine too loaded to go on is asked first: the
// prompt is raised and nothing is built in that step. Outside a join the same
// load only counts when the step runs out of its budget.
TEST(WorldBuild, ALoadedMachineIsAskedBeforeTheJoinBuildsOn)
{
    WorldCallbacks saved = *world_callbacks(), calls = saved;
    calls.joining = [] { return g_joining; };
    calls.cpu_limit_due = [] { return g_cpu_due; };
    calls.cpu_prompt_raise = [] { g_prompts++; };
    world_set_callbacks(&calls);
    struct Case { const char *what; bool joining, due; int prompts, built; };
    const Case cases[] = {
        {"joining, over the limit", true, true, 1, 0},
        {"joining, within the limit", true, false, 0, 5},
        {"not joining, over the limit", false, true, 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorldFixture f;
        g_joining = c.joining, g_cpu_due = c.due, g_prompts = 0;
        start(f, snapshot_chunk(5, numbered(5)));
        test_clock_set(0.0);
        world_stream_step();
        EXPECT_EQ(g_prompts, c.prompts);
        EXPECT_EQ(f.stream.records_done, c.built);
    }
    world_set_callbacks(&saved);
}

// A record's numbers no body can hold: the entity is held by the same clamps as
// its body (coordinates, half sizes), and a rotation that is not finite reads 0.
TEST(WorldBuild, EntitiesAreHeldByTheBodiesClamps)
{
    WorldFixture f;
    RecordSpec r;
    r.pos[0] = 3e38f, r.pos[1] = -2e6f, r.pos[2] = 4;
    r.size[0] = 3e38f;
    r.rot[1] = std::nanf("");
    start(f, snapshot_chunk(1, {r}));
    world_stream_step();
    ASSERT_EQ(f.store->brick_count, 1);
    const SceneEntity *e = entity_get(f.pool, f.store->bricks[0].entity);
    ASSERT_NE(e, nullptr);
    EXPECT_DOUBLE_EQ(e->position[0], PHYS_MAX_COORD);
    EXPECT_DOUBLE_EQ(e->position[1], -PHYS_MAX_COORD);
    EXPECT_DOUBLE_EQ(e->position[2], 4.0);
    EXPECT_DOUBLE_EQ(e->size[0], 2 * PHYS_MAX_SIZE);
    EXPECT_DOUBLE_EQ(f.store->bricks[0].size[0], 2 * PHYS_MAX_SIZE) << "the brick's size mirrors its entity's";
    EXPECT_DOUBLE_EQ(e->rotation[1], 0.0);
}

TEST(WorldBuild, EarlyListsAreAppliedToTheirBrick)
{
    WorldFixture f;
    f.store->pending_nonphysical[f.store->pending_nonphysical_count++] = 5;
    f.store->pending_clickable[f.store->pending_clickable_count++] = 6;
    pending_hierarchy_store(6, 12, "Door");
    std::vector<RecordSpec> recs = numbered(3, 5);
    recs[2].anchored = 0;
    start(f, snapshot_chunk(3, recs));
    f.run_build();
    ASSERT_EQ(f.store->brick_count, 3);
    const Brick *b5 = brick_get(brick_index_of(5)), *b6 = brick_get(brick_index_of(6));
    EXPECT_EQ(b5->physical, 0);
    EXPECT_EQ(b5->has_body, 0);
    EXPECT_EQ(b6->physical, 1);
    EXPECT_EQ(b6->clickable, 1);
    EXPECT_EQ(b6->parent, 12);
    EXPECT_STREQ(b6->name, "Door");
    EXPECT_EQ(f.store->pending_nonphysical_count, 0);
    EXPECT_EQ(f.store->pending_clickable_count, 0);
    // the loose brick joins the loose list; anchored primitives are static candidates
    ASSERT_EQ(f.store->loose_count, 1);
    EXPECT_EQ(f.store->loose[0].object_id, 7);
    EXPECT_EQ(entity_get(f.pool, b5->entity)->is_static, 1);
}

// Each list of values held for bricks still to come, filled to its room: a later
// value for an id replaces the held one, one id more is refused, and every id
// taken (in an order unlike the one they came in, so that entries move into the
// holes others leave) gives its own value once; the emptied list has its room again.
TEST(WorldBuild, HeldValuesAreFoundByTheirIdWhateverTheirOrder)
{
    WorldFixture f;
    int32_t brick = f.add_brick(1);
    struct List {
        const char *what;
        int max;
        bool (*store)(int32_t id, int32_t value);
        int32_t (*take)(int32_t id);   // the value held, -1 none
    } lists[] = {
        {"looks", PENDING_APPEARANCE_MAX,
         [](int32_t id, int32_t v) { const int32_t t[3] = {v, 0, 0}; return pending_appearance_store(id, v, 0, 0, t); },
         [](int32_t id) {
             int32_t asset, t1, t2, t3;
             uint8_t flags, textured;
             return net_take_pending_spawn_state(id, &asset, &flags, &textured, &t1, &t2, &t3) ? asset : -1;
         }},
        {"materials", PENDING_MATERIAL_MAX, [](int32_t id, int32_t v) { return pending_material_store(id, (uint8_t)v); },
         [](int32_t id) { int32_t m = net_take_pending_flag(id); return m ? m : -1; }},
        {"names and parents", PENDING_HIERARCHY_MAX,
         [](int32_t id, int32_t v) { return pending_hierarchy_store(id, v, "n"); },
         [](int32_t id) {
             Brick *b = brick_get(0);
             b->parent = -1;
             net_apply_pending_hierarchy(id, 0);
             return b->parent;
         }},
    };
    auto id_of = [](int i) { return (int32_t)(i * 40503 + 9); };
    auto value_of = [](int i) { return 1 + i % 12; };   // a material byte fits
    for (const List &l : lists) {
        SCOPED_TRACE(l.what);
        for (int i = 0; i < l.max; i++) ASSERT_TRUE(l.store(id_of(i), i % 12 == 0 ? 12 : 1));
        for (int i = 0; i < l.max; i++) ASSERT_TRUE(l.store(id_of(i), value_of(i))) << "a later value replaces";
        EXPECT_FALSE(l.store(id_of(l.max), 1)) << "full";
        EXPECT_EQ(l.take(id_of(l.max)), -1);
        for (int pass = 0; pass < 2; pass++)
            for (int i = l.max - 1 - pass; i >= 0; i -= 2) EXPECT_EQ(l.take(id_of(i)), value_of(i)) << i;
        for (int i = 0; i < l.max; i += 97) EXPECT_EQ(l.take(id_of(i)), -1) << "taken once";
        EXPECT_TRUE(l.store(id_of(l.max), 3));
        EXPECT_EQ(l.take(id_of(l.max)), 3);
    }
    EXPECT_STREQ(f.store->bricks[brick].name, "n");
}

// A snapshot larger than the brick table loads: every chunk after the first,
// announcing the same total, carries on the one snapshot (never a new one), the
// build fills the table up to the last free entity (the local character holds
// one), skips every further record and still finishes. The buffer holds only
// the records that came ahead of the build.
TEST(WorldBuild, ASnapshotLargerThanTheTableBuildsToTheLastEntityAndFinishes)
{
    struct Case { const char *name; int total, chunk; bool build_between; };
    const Case cases[] = {
        {"one chunk of 8,300", 8300, 8300, false},
        {"20,000 in chunks of 1,000, built as they come", 20000, 1000, true},
        {"9,000 in chunks of 900, all before the build", 9000, 900, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WorldFixture f;
        ASSERT_EQ(entity_alloc(f.pool), 0);  // the local character holds one entity
        test_clock_set(0.0);
        for (int first = 0; first < c.total; first += c.chunk) {
            int n = std::min(c.chunk, c.total - first);
            std::vector<uint8_t> chunk = snapshot_chunk(c.total, numbered(n, (uint32_t)first + 1));
            if (first == 0) {
                start(f, chunk);
            } else {
                ASSERT_FALSE(world_snapshot_starts_new(chunk.data(), chunk.size())) << "chunk at record " << first;
                world_snapshot_append(chunk.data(), chunk.size());
                if (c.build_between)
                    EXPECT_EQ(f.stream.size, 4u + (uint64_t)n * WORLD_RECORD_SIZE) << "built records are let go";
            }
            EXPECT_EQ(f.stream.record_count, c.total);
            if (c.build_between) {
                world_stream_step();
                EXPECT_EQ(f.stream.records_done, first + n);
            }
        }
        f.run_build();
        EXPECT_EQ(f.stream.records_done, c.total);
        EXPECT_EQ(f.store->brick_count, 8191);
        EXPECT_EQ(f.stream.built, 1);
        EXPECT_EQ(f.stream.buffer, nullptr);
        EXPECT_EQ(brick_index_of(1), 0);
        EXPECT_EQ(brick_index_of(8191), 8190);
        EXPECT_EQ(brick_index_of(8192), -1);
    }
}

TEST(WorldBuild, LinksMarkBricksWeldedToAnchored)
{
    WorldFixture f;
    std::vector<RecordSpec> recs(6);
    const uint32_t ids[] = {10, 11, 12, 13, 21, 30};
    for (int i = 0; i < 6; i++) { recs[i].id = ids[i]; recs[i].anchored = 0; }
    recs[0].anchored = 1;  // 10 anchored
    start(f, snapshot_chunk(6, recs));
    // 11 and 12 chain to 10 (one pair repeated reversed); network id 20 names no brick (never 21);
    // 13 and 30 are welded to each other only; the announced count overstates the pairs sent
    auto links = links_payload(50, {{10, 11}, {12, 11}, {11, 12}, {20, 10}, {13, 30}});
    links.push_back(0xAB);  // a stray byte after the last whole pair
    world_stream_keep_links(links.data(), links.size());
    f.run_build();
    EXPECT_EQ(f.stream.built, 1);
    EXPECT_EQ(f.stream.links_buffer, nullptr);
    const NetLinkList *list = net_link_list();
    EXPECT_EQ(list->count, 4) << "the reversed duplicate is skipped";
    const struct { uint32_t id; uint8_t welded; } expect[] = {{10, 0}, {11, 1}, {12, 1}, {13, 0}, {21, 0}, {30, 0}};
    for (auto &e : expect)
        EXPECT_EQ(brick_get(brick_index_of((int32_t)e.id))->welded_to_anchored, e.welded) << "brick " << e.id;
}

TEST(WorldBuild, LinkPhaseKeepsToTheBudget)
{
    WorldFixture f;
    start_linked(f, 8, {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}});
    test_clock_set(0.0, 1.0 / 512);
    int frames = 0;
    while (!f.stream.built && frames < 20) { world_stream_step(); frames++; }
    EXPECT_GT(frames, 2) << "bodies and 8 link indices cannot fit one 6 ms frame at 2 ms a check";
    for (int i = 1; i < 8; i++) EXPECT_EQ(f.store->bricks[i].welded_to_anchored, 1) << i;
}

// Without a spawn the bodies come after the first pass, every physical brick's,
// and then the broad phase is refined: both a share a frame within the budget,
// not all in the frame that ends the pass. A reset in the middle forgets the rest.
TEST(WorldBuild, WithoutASpawnEveryBodyComesWithinTheBudget)
{
    WorldFixture f(true);
    std::vector<RecordSpec> recs = numbered(40);
    for (int i = 0; i < 40; i++) recs[i].pos[0] = (float)i * 6;
    start(f, snapshot_chunk(40, recs));
    test_clock_set(0.0);
    world_stream_step();   // every record in one frame
    ASSERT_EQ(f.store->brick_count, 40);
    f.store->bricks[5].physical = 0;
    test_clock_set(0.0, 1.0 / 512);   // three checks a frame
    bool partial = false;
    int frames = 0;
    while (!f.stream.built && frames < 200) {
        world_stream_step();
        frames++;
        int bodies = 0;
        for (int i = 0; i < 40; i++) bodies += entity_get(f.pool, f.store->bricks[i].entity)->body != 0;
        if (bodies > 0 && bodies < 39) partial = true;
    }
    EXPECT_TRUE(f.stream.built);
    EXPECT_TRUE(partial) << "the bodies were made in one frame";
    EXPECT_GT(frames, 40 / 3);
    for (int i = 0; i < 40; i++) {
        const SceneEntity *e = entity_get(f.pool, f.store->bricks[i].entity);
        EXPECT_EQ(e->body != 0, i != 5) << i;
        EXPECT_EQ(f.store->bricks[i].has_body, i != 5) << i;
    }
    EXPECT_EQ(f.stream.bodies_phase, 0);
    EXPECT_EQ(f.stream.refine_passes, 0);

    WorldFixture g(true);
    start(g, snapshot_chunk(40, numbered(40)));
    test_clock_set(0.0);
    world_stream_step();
    test_clock_set(0.0, 1.0 / 512);
    for (int i = 0; i < 30 && g.stream.bodies_phase != 2; i++) world_stream_step();
    ASSERT_EQ(g.stream.bodies_phase, 2);
    world_free_stream_buffers();
    EXPECT_EQ(g.stream.bodies_phase, 0);
    EXPECT_EQ(g.stream.refine_passes, 0);
}

static int g_spawns;
static double g_spawn_y;

static void note_spawn(double, double y, double)
{
    g_spawns++;
    g_spawn_y = y;
}

TEST(WorldBuild, PendingSpawnWaitsForTheEndOfTheBuild)
{
    WorldFixture f;
    WorldCallbacks saved = *world_callbacks(), calls = saved;
    calls.spawn = note_spawn;   // the game's spawn, which ends its join
    world_set_callbacks(&calls);
    g_spawns = 0;
    start(f, snapshot_chunk(6, numbered(6)));
    test_clock_set(0.0, 1.0 / 512);
    world_stream_step();
    // the spawn message arrives while the build runs
    f.stream.spawn_received = 1;
    f.stream.spawn_pending = 1;
    f.stream.spawn[1] = 12;
    while (!f.stream.built) {
        EXPECT_FALSE(world_is_loaded());
        EXPECT_EQ(g_spawns, 0);
        world_stream_step();
    }
    EXPECT_TRUE(world_is_loaded());
    EXPECT_EQ(g_spawns, 1);
    EXPECT_EQ(g_spawn_y, 12.0);
    EXPECT_EQ(f.stream.spawn_pending, 0);
    world_set_callbacks(&saved);
}

static int g_bodies_at_spawn;

static void count_bodies_at_spawn(double, double, double)
{
    g_spawns++;
    g_bodies_at_spawn = 0;
    const InstanceStore *st = world_ctx()->store;
    for (int32_t i = 0; i < st->brick_count; i++)
        g_bodies_at_spawn += entity_get(world_ctx()->pool, st->bricks[i].entity)->body != 0;
}

// The spawn message arrives in the middle of a bodies pass that walks the table
// (there was no spawn when it began): body streaming asked for meanwhile (the
// spawn wait's) leaves the bodies to the build, the pass starts again nearest
// the spawn first, and when the build applies the spawn every brick has its body.
TEST(WorldBuild, ASpawnDuringTheBodiesPhaseIsAppliedWithEveryBodyMade)
{
    WorldFixture f(true);
    test_world_online(true);
    WorldCallbacks saved = *world_callbacks(), calls = saved;
    calls.spawn = count_bodies_at_spawn;
    world_set_callbacks(&calls);
    g_spawns = 0;
    std::vector<RecordSpec> recs = numbered(60);
    for (int i = 0; i < 60; i++) recs[i].pos[0] = (float)i * 6;
    start(f, snapshot_chunk(60, recs));
    test_clock_set(0.0);
    world_stream_step();   // every record in one frame
    test_clock_set(0.0, 1.0 / 512);
    world_stream_step();   // a share of the pass in table order
    ASSERT_EQ(f.stream.bodies_phase, 1);
    ASSERT_GT(f.stream.body_index, 0);
    f.stream.spawn_received = 1;
    f.stream.spawn_pending = 1;
    f.stream.spawn[0] = 354, f.stream.spawn[1] = 5;
    world_stream_bodies();
    int bodies = 0;
    for (int i = 0; i < 60; i++) bodies += entity_get(f.pool, f.store->bricks[i].entity)->body != 0;
    EXPECT_EQ(bodies, 0) << "the build makes them";
    for (int frames = 0; !f.stream.built && frames < 400; frames++) world_stream_step();
    EXPECT_EQ(g_spawns, 1);
    EXPECT_EQ(g_bodies_at_spawn, 60);
    world_set_callbacks(&saved);
    test_world_online(false);
}

TEST(WorldBuild, TruncatedAndOversizedStreamsStayInBounds)
{
    // 2 whole records and 30 bytes of a third, announcing 1000: builds 2, then waits
    {
        WorldFixture f;
        std::vector<uint8_t> chunk = snapshot_chunk(1000, numbered(3));
        chunk.resize(4 + 2 * 68 + 30);
        start(f, chunk);
        EXPECT_EQ(f.stream.size, 4u + 2 * 68);
        EXPECT_EQ(f.stream.record_count, 1000);
        for (int i = 0; i < 5; i++) world_stream_step();
        EXPECT_EQ(f.stream.records_done, 2);
        EXPECT_EQ(f.stream.building, 1);
        // the rest arrives as a chunk announcing its own count
        std::vector<uint8_t> more = snapshot_chunk(1, numbered(1, 50));
        EXPECT_FALSE(world_snapshot_starts_new(more.data(), more.size()));
        world_snapshot_append(more.data(), more.size());
        world_stream_step();
        EXPECT_EQ(f.stream.records_done, 3);
        EXPECT_EQ(brick_index_of(50), 2);
        // a chunk with the same total and no records changes nothing: the phase
        // under way goes on
        f.stream.building = 0, f.stream.bodies_phase = 1;
        std::vector<uint8_t> empty = snapshot_chunk(f.stream.record_count, {});
        ASSERT_FALSE(world_snapshot_starts_new(empty.data(), empty.size()));
        world_snapshot_append(empty.data(), empty.size());
        EXPECT_EQ(f.stream.building, 0);
        EXPECT_EQ(f.stream.bodies_phase, 1);
    }
    // a damaged state (offset past the end) reads nothing
    {
        WorldFixture f;
        start(f, snapshot_chunk(2, numbered(2)));
        f.stream.read_offset = f.stream.size + 4;
        world_stream_step();
        EXPECT_EQ(f.stream.records_done, 0);
    }
    // payloads shorter than the total, and links shorter than their header
    {
        WorldFixture f;
        const uint8_t tiny[3] = {1, 0, 0};
        EXPECT_FALSE(world_snapshot_starts_new(tiny, sizeof tiny));
        EXPECT_FALSE(net_read_part_links(tiny, sizeof tiny));
        std::vector<uint8_t> negative = links_payload(-5, {{1, 2}});
        f.add_brick(1);
        f.add_brick(2);
        EXPECT_FALSE(net_read_part_links(negative.data(), negative.size()));
        std::vector<uint8_t> huge = links_payload(INT32_MAX, {{1, 2}});
        EXPECT_TRUE(net_read_part_links(huge.data(), huge.size()));
        EXPECT_EQ(net_link_list()->count, 1);
    }
}

TEST(WorldBuild, RemovalDuringTheBuildKeepsLinksRight)
{
    WorldFixture f;
    start_linked(f, 5, {{1, 5}});
    test_clock_set(0.0, 1.0 / 512);
    while (!f.stream.link_phase_active && !f.stream.built) world_stream_step();
    ASSERT_EQ(f.stream.link_phase_active, 1);
    // brick 3 goes: brick 5 moves into its index while the link phase holds indices
    world_remove_brick(3);
    f.run_build();
    EXPECT_EQ(brick_index_of(5), 2);
    EXPECT_EQ(brick_get(brick_index_of(5))->welded_to_anchored, 1);
    EXPECT_EQ(brick_get(brick_index_of(2))->welded_to_anchored, 0);
    EXPECT_EQ(brick_get(brick_index_of(4))->welded_to_anchored, 0);
}
