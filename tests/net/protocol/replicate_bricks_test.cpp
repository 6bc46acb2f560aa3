// Brick replication against a bound world: values that arrive before their
// brick, compact and single updates with their smoothing rule, bounded
// counts, and snapshot chunks; a colour given to a textured mesh brick shows
// white under its texture from the next frame.
#include "avatar/avatar.h"
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "world/brick_mesh.h"
#include "world/gpu.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/game_peer.h"
#include "tests/support/shown_decals.h"
#include "tests/support/world_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

std::string f32s(std::initializer_list<float> v) { return peer_f32s(v); }

struct ReplicateTest : ::testing::Test {
    WorldFixture world;
    std::unique_ptr<GameState> g{new GameState()};
    NetContext net = game_net_of(g.get());
    void send(uint8_t type, const std::string &p)
    {
        net_dispatch(&net, type, (const uint8_t *)p.data(), (uint32_t)p.size());
    }
    void send(uint8_t type, const std::vector<uint8_t> &p) { send(type, std::string(p.begin(), p.end())); }
    SceneEntity *entity(int32_t id)
    {
        Brick *b = brick_get(brick_index_of(id));
        return b ? entity_get(world.pool, b->entity) : nullptr;
    }
};

TEST_F(ReplicateTest, ValuesSentBeforeTheBrickAreAppliedWhenItArrives)
{
    send(0x29, std::string("\x01") + peer_le32(1) + peer_le32(42) + peer_le32(7) + "\x28" + std::string(40, 'n'));
    send(0x17, peer_le32(42) + std::string(1, '\0'));
    send(0x19, peer_le32(42) + "\x01");
    send(0x1A, peer_le32(1) + peer_le32(42) + "\x05");
    std::vector<uint8_t> rec;
    RecordSpec r;
    r.id = 42;
    put_record(rec, r);
    send(0x02, rec);
    Brick *b = brick_get(brick_index_of(42));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b->name), std::string(31, 'n'));
    EXPECT_EQ(b->parent, 7);
    EXPECT_EQ(b->physical, 0);
    EXPECT_EQ(b->clickable, 1);
    EXPECT_EQ(entity(42)->material, 5);
    send(0x17, peer_le32(42) + "\x01");
    EXPECT_EQ(b->physical, 1);
    send(0x1A, peer_le32(1) + peer_le32(42) + "\x0D");   // 13 and above read as 0
    EXPECT_EQ(entity(42)->material, 0);
}

TEST_F(ReplicateTest, CompactUpdatesGlideNearSnapFarAndKeepValidSizes)
{
    world.add_brick(5, "", CONTAINER_ROOT, true, 4, 1, 2);
    world.add_brick(6);
    entity(5)->colour[0] = 0.25;
    auto record = [](int32_t id, uint8_t flags, const std::string &fields) { return peer_le32(id) + std::string(1, (char)flags) + fields; };
    // brick 5 moves 10 studs and gets a size with a zero component; brick 6 moves 20 studs
    std::string p = peer_le16(3) + record(5, 0x09, f32s({10, 0, 0, 0, 3, 3})) + record(6, 0x01, f32s({20, 0, 0})) +
                    record(5, 0x04, f32s({1, 0}));    // cut short: ends the list
    send(0x28, p);
    SceneEntity *e5 = entity(5), *e6 = entity(6);
    Brick *b5 = brick_get(brick_index_of(5)), *b6 = brick_get(brick_index_of(6));
    EXPECT_EQ(e5->position[0], 0);                      // gliding: not there yet
    EXPECT_EQ(b5->smooth.target_pos[0], 10);
    EXPECT_EQ(b5->smooth.progress, 0);
    EXPECT_EQ(e5->size[1], 1);                          // zero size component: size kept
    EXPECT_EQ(e6->position[0], 20);                     // snapped
    EXPECT_EQ(b6->smooth.progress, 1);
    EXPECT_EQ(e5->colour[0], 0.25);                     // the cut record changed nothing
    send(0x28, peer_le16((uint16_t)-2) + record(5, 0x04, f32s({1, 1, 1})));   // negative count: nothing
    EXPECT_EQ(e5->colour[0], 0.25);
    send(0x28, peer_le16(1) + record(5, 0x04, f32s({1, 1, 1})));
    EXPECT_EQ(e5->colour[0], 1.0);
    // single form of exactly 40 bytes: position, rotation and colour, keep-simulation 1
    send(0x03, peer_le32(6) + f32s({21, 0, 0, 0, 90, 0, 1, 0, 0}));
    EXPECT_EQ(b6->smooth.target_pos[0], 21);
    EXPECT_EQ(b6->smooth.target_rot[1], 90);
    EXPECT_EQ(e6->colour[0], 1);
    // huge or non-finite positions are never applied
    send(0x03, peer_le32(6) + f32s({1e16f, 0, 0, 0, 0, 0}));
    EXPECT_EQ(b6->smooth.target_pos[0], 21);
}

// Size updates are held as snapshot sizes are, so the brick, its entity and its body
// agree: one no body can have is refused and the body stays; a huge one is held at
// the body's largest; a physical brick left without its body gets one with the size.
TEST(ReplicateSizes, SizeUpdatesAreHeldAsSnapshotSizesAndKeepTheBody)
{
    WorldFixture f(true);
    std::unique_ptr<GameState> g{new GameState()};
    NetContext net = game_net_of(g.get());
    int32_t i = f.add_brick(5, "", CONTAINER_ROOT, true, 2, 2, 2);
    brick_body_create(i);
    SceneEntity *e = entity_get(f.pool, f.store->bricks[i].entity);
    ASSERT_NE(e->body, 0);
    struct Case { const char *what; float size; double held; bool body_dropped_before; } cases[] = {
        {"below a body's least size: refused", 0.01f, 2, false},
        {"huge: held at the body's largest", 1e30f, 2 * PHYS_MAX_SIZE, false},
        {"ordinary", 3, 3, false},
        {"a brick left without its body", 4, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.body_dropped_before) {
            world_remove_brick_physics(i);
            ASSERT_EQ(e->body, 0);
        }
        std::string p = peer_le16(1) + peer_le32(5) + "\x08" + f32s({c.size, c.size, c.size});
        net_dispatch(&net, 0x28, (const uint8_t *)p.data(), (uint32_t)p.size());
        EXPECT_DOUBLE_EQ(e->size[0], c.held);
        EXPECT_DOUBLE_EQ(f.store->bricks[i].size[0], c.held);
        ASSERT_NE(e->body, 0);
        EXPECT_EQ(f.store->bricks[i].has_body, 1);
        EXPECT_NEAR(physics_body_info(f.physics, e->body).half_extents[0], c.held / 2, c.held * 1e-6);
    }
}

// A stand-in GPU whose uploads succeed, so that the primitive meshes are built and
// a brick's drawn shape can be told from its mesh.
bool upload_any(const Mesh *, GpuMesh *g)
{
    std::memset(g, 0, sizeof *g);
    g->index_count = 3;
    return true;
}
bool upload_prepared_any(const Mesh *, const Mesh *, GpuMesh *, GpuMesh *g) { return upload_any(nullptr, g); }
int32_t no_budget() { return 0; }
void free_mesh(GpuMesh *g) { std::memset(g, 0, sizeof *g); }
uint32_t no_texture(const unsigned char *, int, int, int) { return 0; }
uint32_t no_clamped(const unsigned char *, int, int) { return 0; }
void no_setting(uint32_t) {}
void forget_name(uint32_t *id) { *id = 0; }

// A shape sent by the server is the shape drawn and the shape simulated: each pair
// remakes the brick's mesh and its body (with the size the same message sends), anchored or not.
TEST(ReplicateShapes, AShapeChangeRemakesTheMeshAndTheBody)
{
    const WorldGpu saved = *world_gpu();
    const bool ready = world_gpu_ready();
    const WorldGpu uploads = {upload_any, upload_any, upload_prepared_any, no_budget, free_mesh, no_texture,
                              no_texture, no_clamped, no_setting, no_setting, forget_name};
    world_set_gpu(&uploads);
    ASSERT_TRUE(primitive_meshes_build());
    struct Case { const char *what; uint8_t from, to; bool anchored; float size, sent; int32_t body_kind; } cases[] = {
        {"box to sphere of the same size", 0, 1, false, 2, 2, PHYS_SPHERE},
        {"sphere to box", 1, 0, false, 2, 2, PHYS_BOX},
        {"box to cylinder, anchored", 0, 2, true, 2, 2, PHYS_CYLINDER},
        {"box to wedge with a size change", 0, 3, false, 2, 3, PHYS_HULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WorldFixture f(true);
        std::unique_ptr<GameState> g{new GameState()};
        NetContext net = game_net_of(g.get());
        int32_t i = f.add_brick(5, "", CONTAINER_ROOT, c.anchored, c.size, c.size, c.size);
        f.store->bricks[i].shape = c.from;
        SceneEntity *e = entity_get(f.pool, f.store->bricks[i].entity);
        e->mesh = primitive_mesh_get(c.from);
        brick_body_create(i);
        ASSERT_NE(e->body, 0);
        std::string p = peer_le16(1) + peer_le32(5) + "\x01" + std::string(1, (char)c.to) +
                        std::string(1, c.anchored ? '\x01' : '\x00') + "\x01" +
                        f32s({0, 0, 0, 0, 0, 0, c.sent, c.sent, c.sent, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0}) + peer_le32(0);
        net_dispatch(&net, 0x1E, (const uint8_t *)p.data(), (uint32_t)p.size());
        EXPECT_EQ(f.store->bricks[i].shape, c.to);
        EXPECT_EQ(e->mesh, primitive_mesh_get(c.to)) << "the drawn mesh";
        ASSERT_NE(e->body, 0);
        BodyInfo info = physics_body_info(f.physics, e->body);
        EXPECT_EQ(info.shape_kind, c.body_kind) << "the simulated shape";
        EXPECT_NEAR(info.half_extents[1], c.sent / 2, 1e-4);
    }
    world_set_gpu(ready ? &saved : nullptr);
}

// The messages that carry a colour for brick 5 (the batch one for 6 as well).
std::string colour_compact(float r, float g, float b) { return peer_le16(1) + peer_le32(5) + "\x04" + f32s({r, g, b}); }
std::string colour_single(float r, float g, float b) { return peer_le32(5) + f32s({0, 0, 0, 0, 0, 0, r, g, b}); }
std::string colour_batch(float r, float g, float b)
{
    std::string p = peer_le16(2);
    for (int32_t id : {5, 6}) p += peer_le32((uint32_t)id) + f32s({0, 0, 0, 0, 0, 0, r, g, b, 4, 1, 2}) + "\x01";
    return p;
}
std::string colour_full(float r, float g, float b)
{
    return peer_le16(1) + peer_le32(5) + "\x01" + std::string("\x00\x01\x00", 3) +
           f32s({0, 0, 0, 0, 0, 0, 4, 1, 2, r, g, b, 0, 0, 0, 0, 0, 0}) + peer_le32(0);
}
struct ColourVia { const char *name; uint8_t type; std::string (*message)(float, float, float); };
const ColourVia kColourVias[] = {{"0x28 compact", 0x28, colour_compact}, {"0x03 single", 0x03, colour_single},
                                 {"0x03 batch", 0x03, colour_batch}, {"0x1E full", 0x1E, colour_full}};

// A colour that is no number is dropped at the door as a bad position is: every
// message that carries one leaves the brick's colour as it was, and a finite one
// still applies; a brick added with such a colour or glow shows white and gives no light.
TEST_F(ReplicateTest, ColoursThatAreNoNumbersNeverReachTheScene)
{
    const float nan = std::nanf(""), inf = INFINITY;
    world.add_brick(5);
    world.add_brick(6);
    const float bad[][3] = {{nan, 0.5f, 0.5f}, {0.5f, inf, 0.5f}, {0.5f, 0.5f, -inf}};
    for (const ColourVia &v : kColourVias) {
        SCOPED_TRACE(v.name);
        SceneEntity *e = entity(5);
        e->colour[0] = 0.25, e->colour[1] = 0.5, e->colour[2] = 0.75;
        for (const float *c : bad) {
            send(v.type, v.message(c[0], c[1], c[2]));
            EXPECT_EQ(e->colour[0], 0.25);
            EXPECT_EQ(e->colour[1], 0.5);
            EXPECT_EQ(e->colour[2], 0.75);
        }
        send(v.type, v.message(0.125f, 0.375f, 0.625f));
        EXPECT_EQ(e->colour[0], 0.125);
        EXPECT_EQ(e->colour[2], 0.625);
    }

    std::vector<uint8_t> rec;
    RecordSpec r;
    r.id = 42;
    r.colour[1] = nan;
    r.glow = inf;
    put_record(rec, r);
    send(0x02, rec);
    ASSERT_NE(entity(42), nullptr);
    EXPECT_EQ(entity(42)->colour[1], 1.0);
    EXPECT_EQ(entity(42)->glow, 0.0f);
}

// A colour that any message gives a textured mesh brick shows white under its
// texture from the next frame on, as the brick showed before; an untextured mesh
// brick shows the colour.
TEST_F(ReplicateTest, AColouredTexturedMeshBrickShowsItsTextureWhiteFromTheNextFrame)
{
    WorldCallbacks saved = *world_callbacks(), calls = saved;
    calls.fetch = record_fetch;
    world_set_callbacks(&calls);
    fetch_recorder_install();
    shown_decals_begin();
    ASSERT_NE(shown_decal_load(21), 0u);
    world.add_brick(5);
    world.add_brick(6);
    appearance_assign(5, 12, 0, 1, 21, 0, 0);
    appearance_assign(6, 12, 0, 0, 0, 0, 0);
    for (const ColourVia &v : kColourVias) {
        SCOPED_TRACE(v.name);
        bricks_apply_appearance();
        ASSERT_NE(entity(5)->texture, 0);
        send(v.type, v.message(0.125f, 0.375f, 0.625f));
        EXPECT_EQ(entity(5)->colour[0], 0.125) << "the message applies";
        bricks_apply_appearance();
        EXPECT_EQ(entity(5)->colour[0], 1.0);
        EXPECT_EQ(entity(5)->colour[2], 1.0);
        if (v.message == colour_batch) EXPECT_EQ(entity(6)->colour[0], 0.125);
    }
    appearance_clear();
    brick_mesh_cache_clear();
    shown_decals_end();
    fetch_recorder_remove();
    world_set_callbacks(&saved);
}

TEST_F(ReplicateTest, CountsAreBoundedByThePayload)
{
    world.add_brick(8);
    send(0x1A, peer_le32(0x7FFFFFFF) + peer_le32(8) + "\x03" + peer_le32(9));   // one whole entry
    EXPECT_EQ(entity(8)->material, 3);
    send(0x1A, peer_le32((uint32_t)-1) + peer_le32(8) + "\x04");
    EXPECT_EQ(entity(8)->material, 3);
    send(0x29, std::string("\x00", 1) + peer_le32((uint32_t)-3) + peer_le32(2) + peer_le32(-1) + "\x01g");
    EXPECT_EQ(world.store->groups[2].in_use, 0);
    send(0x29, std::string("\x00", 1) + peer_le32(0x7FFFFFFF) + peer_le32(2) + peer_le32((uint32_t)-1) + "\x05Model" +
                   peer_le32(4000) + peer_le32(0) + "\x01x");
    EXPECT_STREQ(world.store->groups[2].name, "Model");
    EXPECT_EQ(world.store->group_count, 3);
}

TEST_F(ReplicateTest, SnapshotChunksWithOneTotalAppend)
{
    std::vector<RecordSpec> recs(3);
    for (int i = 0; i < 3; i++) recs[i].id = (uint32_t)i + 1;
    send(0x01, snapshot_chunk(6, recs));
    for (int i = 0; i < 3; i++) recs[i].id = (uint32_t)i + 4;
    send(0x01, snapshot_chunk(6, recs));
    EXPECT_EQ(world.stream.record_count, 6);
    EXPECT_EQ(world.stream.size, 4u + 6 * WORLD_RECORD_SIZE);
    send(0x01, snapshot_chunk(-1, recs));
    EXPECT_EQ(world.stream.size, 4u + 6 * WORLD_RECORD_SIZE);
    world.run_build();
    EXPECT_EQ(world.store->brick_count, 6);
}


// Tool bricks of one tool, or accessory bricks of one accessory, whose model is
// loaded: however the server names them, each brick gets one body from the
// model, and the bricks already there keep theirs.
int g_bodies_shaped;   // tool and accessory bodies built from the model's box
bool count_model_corners(int32_t, double[8][3])
{
    g_bodies_shaped++;
    return false;   // a plain box
}

constexpr int32_t kHat = 77;   // the accessory that accessory bricks show

struct ModelBricks {
    WorldFixture world{true};
    std::unique_ptr<GameState> g{new GameState()};
    NetContext net = game_net_of(g.get());
    WorldCallbacks calls = {};
    bool accessory;   // the bricks show accessory kHat, else the tool "Blade"
    explicit ModelBricks(bool accessory = false) : accessory(accessory)
    {
        tool_meshes_reset();
        accessory_cache_reset();
        fetch_recorder_install();
        calls.tool_brick = tool_brick_register;
        calls.accessory_shown = accessory_brick_shown;
        calls.model_corners = count_model_corners;
        world_set_callbacks(&calls);
        tool_mesh_request("Blade");
        if (ToolMeshSlot *s = tool_mesh_find("Blade")) s->model.loaded = 1;
        accessory_model_request(kHat);
        if (AccessoryModelCacheEntry *e = accessory_cache_entry(avatar_slot_find(kHat, false)))
            e->model.loaded = e->placement_computed = 1;
    }
    ~ModelBricks()
    {
        world_set_callbacks(nullptr);
        tool_meshes_reset();
        accessory_cache_reset();
        fetch_recorder_remove();
    }
    // count bricks of the kind with ids first.., each with its body
    void add(int32_t first, int count)
    {
        for (int i = 0; i < count; i++) {
            int32_t index = world.add_brick(first + i, "Blade");
            Brick *b = brick_get(index);
            if (accessory) b->accessory = 1, b->mesh_id = kHat;
            else b->tool = 1;
            brick_physics_refresh(index);
        }
    }
    void send(uint8_t type, const std::string &p) { net_dispatch(&net, type, (const uint8_t *)p.data(), (uint32_t)p.size()); }
    // 0x29 naming count bricks "Blade"
    static std::string names_of(int32_t first, int count)
    {
        std::string names = std::string("\x01") + peer_le32(count);
        for (int i = 0; i < count; i++) names += peer_le32(first + i) + peer_le32(CONTAINER_ROOT) + "\x05" + "Blade";
        return names;
    }
    // 0x25: count pairs {id, asset}, count options, count flags, count texture triples;
    // all tools (asset 0) or all showing accessory kHat
    static std::string looks_of(int32_t first, int count, bool accessory = false)
    {
        std::string looks = peer_le32(count);
        for (int i = 0; i < count; i++) looks += peer_le32(first + i) + peer_le32(accessory ? kHat : 0);
        std::string flags(count, accessory ? '\x80' : '\x40');
        return looks + flags + std::string(count, '\x01') + std::string(12 * count, '\0');
    }
    bool has_body(int32_t id)
    {
        const Brick *b = brick_get(brick_index_of(id));
        const SceneEntity *e = b ? entity_get(world.pool, b->entity) : nullptr;
        if (!e || e->body == 0) return false;
        return accessory ? b->accessory && b->mesh_id == kHat : b->tool && std::strcmp(b->name, "Blade") == 0;
    }
};

TEST(ReplicateToolBricks, AMessageNamingManyBuildsEachBodyOnce)
{
    ModelBricks t;
    const int K = 6;
    t.add(100, K);
    for (int i = 0; i < K; i++) ASSERT_TRUE(t.has_body(100 + i));
    g_bodies_shaped = 0;
    t.send(0x29, ModelBricks::names_of(100, K));
    EXPECT_EQ(g_bodies_shaped, K);
    g_bodies_shaped = 0;
    t.send(0x25, ModelBricks::looks_of(100, K));
    EXPECT_EQ(g_bodies_shaped, K);
    for (int i = 0; i < K; i++) EXPECT_TRUE(t.has_body(100 + i));
    // Names and looks held for K tool bricks still to come, then a snapshot bringing
    // them: the build's step registers each, which has no body yet, and the bodies
    // of the name already there are left alone; the build's body phase then makes
    // the K new ones, one each.
    t.send(0x29, ModelBricks::names_of(200, K));
    t.send(0x25, ModelBricks::looks_of(200, K));
    std::vector<RecordSpec> records(K);
    for (int i = 0; i < K; i++) {
        records[i].id = 200 + i;
        records[i].pos[0] = 10.0f * (float)i;
    }
    std::vector<uint8_t> chunk = snapshot_chunk(K, records);
    t.send(0x01, std::string(chunk.begin(), chunk.end()));
    g_bodies_shaped = 0;
    world_stream_step();   // the clock stands still: one step takes every record
    EXPECT_EQ(t.world.stream.records_done, K);
    for (int i = 0; i < K; i++) {
        const Brick *b = brick_get(brick_index_of(200 + i));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->tool, 1);
        EXPECT_STREQ(b->name, "Blade");
    }
    EXPECT_EQ(g_bodies_shaped, 0);
    t.world.stream.spawn_received = 1;   // the bodies phase makes every body
    t.world.run_build();
    EXPECT_EQ(g_bodies_shaped, K);
    for (int i = 0; i < 2 * K; i++) EXPECT_TRUE(t.has_body(i < K ? 100 + i : 200 + i - K)) << i;
}

// Many bricks of the tool or accessory there, then bricks named one message at a
// time (as a server's messages come, many a frame, over several frames), one
// message naming them all, or names and looks sent ahead of bricks that each come
// in a 0x02: every brick named builds its own body once, and none of the others
// is built again.
constexpr int kBricksNamed = 12;

void expect_one_body_a_brick_named(bool accessory)
{
    const int THERE = 24, NAMED = kBricksNamed;
    struct Road {
        const char *what;
        void (*run)(ModelBricks &t);
        int32_t added;     // first id the road adds
        bool tools_only;   // names only: no accessory road
    };
    const Road roads[] = {
        {"0x29 of one entry a brick",
         [](ModelBricks &t) { for (int i = 0; i < kBricksNamed; i++) t.send(0x29, ModelBricks::names_of(100 + i, 1)); },
         0, true},
        {"0x25 of one entry a brick",
         [](ModelBricks &t) {
             for (int i = 0; i < kBricksNamed; i++) t.send(0x25, ModelBricks::looks_of(100 + i, 1, t.accessory));
         },
         0, false},
        {"one 0x25 naming every brick",
         [](ModelBricks &t) { t.send(0x25, ModelBricks::looks_of(100, kBricksNamed, t.accessory)); },
         0, false},
        {"names and looks ahead, then a 0x02 a brick",
         [](ModelBricks &t) {
             t.send(0x29, ModelBricks::names_of(500, kBricksNamed));
             t.send(0x25, ModelBricks::looks_of(500, kBricksNamed, t.accessory));
             for (int i = 0; i < kBricksNamed; i++) {
                 std::vector<uint8_t> rec;
                 RecordSpec r;
                 r.id = 500 + i;
                 r.pos[0] = 8.0f * (float)i, r.pos[2] = 40;
                 put_record(rec, r);
                 t.send(0x02, std::string(rec.begin(), rec.end()));
             }
         },
         500, false},
    };
    for (const Road &road : roads) {
        if (accessory && road.tools_only) continue;
        SCOPED_TRACE(road.what);
        ModelBricks t(accessory);
        t.add(100, THERE);
        g_bodies_shaped = 0;
        road.run(t);
        EXPECT_EQ(g_bodies_shaped, NAMED) << "bodies built, one a brick named";
        for (int i = 0; i < THERE; i++) EXPECT_TRUE(t.has_body(100 + i)) << i;
        for (int i = 0; road.added && i < NAMED; i++) EXPECT_TRUE(t.has_body(road.added + i)) << i;
    }
}

TEST(ReplicateToolBricks, OneMessageABrickBuildsOnlyThatBricksBody) { expect_one_body_a_brick_named(false); }

TEST(ReplicateAccessoryBricks, OneMessageABrickBuildsOnlyThatBricksBody) { expect_one_body_a_brick_named(true); }

// A brick added while the brick table is full is no brick, but it still stands
// in the world as something the player collides with; one the server said is
// not physical stays without a body.
TEST(ReplicateFullTable, AnAddedBrickThatFindsNoRowStillCollides)
{
    WorldFixture world(true);
    std::unique_ptr<GameState> g{new GameState()};
    NetContext net = game_net_of(g.get());
    world.store->brick_count = BRICK_MAX;   // every row taken
    auto added = [&](uint32_t id, float x) {
        std::vector<uint8_t> rec;
        RecordSpec r;
        r.id = id;
        r.pos[0] = x;
        put_record(rec, r);
        net_dispatch(&net, 0x02, rec.data(), (uint32_t)rec.size());
        for (int i = 0; i < ENTITY_MAX; i++) {
            SceneEntity *e = entity_get(world.pool, i);
            if (e && e->in_use && e->position[0] == x) return e;
        }
        return (SceneEntity *)nullptr;
    };
    SceneEntity *e = added(42, 30);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(world.store->brick_count, BRICK_MAX);
    ASSERT_NE(e->body, 0);
    EXPECT_NEAR(physics_get_position(world.physics, e->body).x, 30.0, 1e-6);
    std::string off = peer_le32(43) + std::string(1, '\0');
    net_dispatch(&net, 0x17, (const uint8_t *)off.data(), (uint32_t)off.size());
    SceneEntity *plain = added(43, 60);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->body, 0) << "cleared early: no body";
}

}  // namespace
