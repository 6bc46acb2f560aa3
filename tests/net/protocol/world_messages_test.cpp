// World and effect messages against a bound world: welds during and after the
// build, explosions, markers, the tool list, teleports, the sky, connectors,
// the LocalScript queue, health and the per-entry fallbacks of appearance and
// decals, with hostile counts and numbers that are not finite.
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/protocol/owned_bodies.h"
#include "net/protocol/wire.h"
#include "net/protocol/world_messages.h"
#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "script/engine.h"
#include "tests/support/game_peer.h"
#include "tests/support/world_fixture.h"
#include "ui/hotbar.h"
#include "world/brick_mesh.h"
#include "world/world_lookups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// Feeds messages straight into net_dispatch, with no socket or frame header, and then reads the
// world, character and toolbar state they changed. The members are built in declaration order, so
// g must stand before net, which is made from its pointer.
struct WorldMessagesTest : ::testing::Test {
    WorldFixture world{true};
    std::unique_ptr<GameState> g{new GameState()};
    NetContext net = game_net_of(g.get());
    void SetUp() override
    {
        // The message state, the local character and the toolbar are reached through free
        // functions and not through the fixture, so values from an earlier test would still be
        // there. SetUp clears them before anything is sent.
        world_messages_reset();
        world_ctx()->scripts = script_engine_create(world.pool);
        *character_local() = CharacterController{};
        character_local()->health = 100;
        std::memset(toolbar(), 0, sizeof *toolbar());
        world_set_loaded(true);
        g->session.protocol_level = 2;
        // Connectors depend on this value: the ownership test below lowers it to 2 and sees them
        // refused, then puts 3 back and sees them stored.
        g->settings.gfx_quality = 3;
    }
    void TearDown() override
    {
        world_messages_reset();
        tool_meshes_reset();   // the tool lists' mesh slots
        script_engine_destroy(world_ctx()->scripts);
        // Cleared after the destroy so that the world context, which outlives the test, does not
        // keep a pointer to a freed engine.
        world_ctx()->scripts = nullptr;
    }
    // The length goes along with the data, so zero bytes inside a payload are delivered like the
    // rest.
    void send(uint8_t type, const std::string &p) { net_dispatch(&net, type, (const uint8_t *)p.data(), (uint32_t)p.size()); }
    void send(uint8_t type, const std::vector<uint8_t> &p) { send(type, std::string(p.begin(), p.end())); }
    // The index is used unchecked, so the id must belong to a brick that is already in the store.
    // Call it again after a build instead of keeping the reference.
    Brick &brick(int32_t id) { return world.store->bricks[brick_index_of(id)]; }
};

// Starts from a blank WorldHost, so the three fields must be set after that assignment or they
// would be wiped. It does not touch g: a test that also needs the session online sets that itself.
void go_online()
{
    WorldHost &h = world_ctx()->host;
    h = WorldHost{};
    test_world_online(true);
    h.ownership_allowed = 1;
    h.quality = 3;
    h.protocol_level = 2;
}

// Builds one length byte followed by the text, so "Tool5" becomes 5 and five characters. The
// length has to fit in one byte, which limits s to 255 characters.
std::string name_entry(const std::string &s) { return std::string(1, (char)s.size()) + s; }

TEST_F(WorldMessagesTest, WeldPairsWaitForTheBuildAndNeverRepeatAPair)
{
    RecordSpec a, b;
    a.id = 1;
    b.id = 2;
    b.anchored = 0;
    send(0x01, snapshot_chunk(2, {a, b}));
    // The weld arrives while its bricks are still waiting to be built, so it has to be kept until
    // run_build creates them.
    send(0x05, links_payload(1, {{2, 1}}));
    ASSERT_EQ(world.store->brick_count, 0) << "the build has not run yet";
    world.run_build();
    ASSERT_EQ(world.store->brick_count, 2);
    EXPECT_EQ(brick(2).welded_to_anchored, 1) << "applied in the build's link phase";

    // Cleared by hand, so that a 1 seen further down must come from the next weld message and not
    // from the build.
    brick(2).welded_to_anchored = 0;
    world.add_brick(3, "", CONTAINER_ROOT, false);
    // Four pairs hold two distinct welds, 1-2 and 2-3. The first was already sent before the
    // build, and the list must still end at 2.
    send(0x05, links_payload(4, {{1, 2}, {2, 1}, {3, 2}, {2, 3}}));
    EXPECT_EQ(net_link_list()->count, 2) << "a pair in either order counts once";
    EXPECT_EQ(brick(2).welded_to_anchored, 1);
    EXPECT_EQ(brick(3).welded_to_anchored, 1) << "welded to an anchored brick through brick 2";
    send(0x05, links_payload(-5, {{1, 3}}));   // a negative count reads nothing
    // The explicit length of 2 keeps the zero byte, which would otherwise end the literal. The
    // payload stops before any pair, and the call just has to return.
    send(0x05, std::string("\x01\x00", 2));
}

TEST_F(WorldMessagesTest, ExplosionBreaksJointsInItsRadiusAndPushesTheCharacter)
{
    go_online();
    int32_t i = world.add_brick(1, "", CONTAINER_ROOT, false);
    int32_t j = world.add_brick(2, "", CONTAINER_ROOT, false);
    // Brick 2 is moved to x = 2 before it becomes dynamic, and the hinge point below is at x = 1.
    // The body ids are read after both bricks are dynamic, because the joint is made between
    // bodies.
    entity_get(world.pool, world.store->bricks[j].entity)->position[0] = 2;
    brick_make_dynamic(i, 1);
    brick_make_dynamic(j, 1);
    int ba = entity_get(world.pool, world.store->bricks[i].entity)->body;
    int bb = entity_get(world.pool, world.store->bricks[j].entity)->body;
    ConnectorDesc hinge = {};
    hinge.kind = PHYS_JOINT_HINGE;
    hinge.has_point = 1;
    hinge.point[0] = 1;
    hinge.axis[1] = 1;
    int joint = physics_joint_create(world.physics, ba, bb, &hinge);
    ASSERT_NE(joint, 0);
    // Four floats give the centre and the radius. From x = 100 a radius of 5 ends at 95, far from
    // the hinge at x = 1.
    send(0x06, peer_f32s({100, 0, 0, 5}));
    EXPECT_TRUE(physics_joint_exists(world.physics, joint)) << "out of the radius";
    CharacterController *c = character_local();
    // Set by hand so that the push further down can be seen to clear it.
    c->grounded = 1;
    // Three more floats carry the push, and the extra byte brings the payload to 29 bytes. Both
    // the blast and the push must be dropped when the centre is not finite, hence the check of the
    // velocity too.
    send(0x06, peer_f32s({NAN, 0, 0, 50, 0, 10, 0}) + "x");
    EXPECT_TRUE(physics_joint_exists(world.physics, joint)) << "a point that is not a number is ignored";
    EXPECT_EQ(c->velocity[1], 0.0);
    send(0x06, peer_f32s({1, 0, 0, 5, 0, 10, 0}) + "x");
    EXPECT_FALSE(physics_joint_exists(world.physics, joint));
    EXPECT_EQ(c->velocity[1], 10.0);
    EXPECT_EQ(c->grounded, 0);
    // The joint is already broken, so this looks at the push alone: one infinite component must
    // leave the velocity at 10.
    send(0x06, peer_f32s({1, 0, 0, 5, 0, INFINITY, 0}) + "x");
    EXPECT_EQ(c->velocity[1], 10.0);
    send(0x06, peer_f32s({1, 0, 0, 5, 0, 10, 0}));   // 28 bytes: no push
    EXPECT_EQ(c->velocity[1], 10.0);
    // A float ends near 3.4e38, so two pushes of 3e38 would overflow if they were summed as
    // floats. The clamp must hold on each axis, with its sign, and leave the untouched z at 0.
    for (int i = 0; i < 2; i++) send(0x06, peer_f32s({1, 0, 0, 5, -3e38f, 3e38f, 0}) + "x");
    EXPECT_EQ(c->velocity[0], -PHYS_MAX_SPEED) << "held by the bodies' speed clamp, push after push";
    EXPECT_EQ(c->velocity[1], PHYS_MAX_SPEED);
    EXPECT_EQ(c->velocity[2], 0.0);
}

TEST_F(WorldMessagesTest, MarkersAndRaysFillTheirSlotsAndSkipBadNumbers)
{
    std::string markers = "\x0A";
    for (int i = 0; i < 10; i++) markers += peer_f32s({(float)i, i == 2 ? NAN : 1.0f, 0});
    // Markers close up over a skipped position. Of the ten sent, 0 to 7 are read and number 2 is
    // dropped, so slot 2 holds the position with x = 3 and seven slots are active.
    send(0x08, markers);
    int active = 0;
    for (int i = 0; i < WORLD_MARKERS; i++) active += world_markers()[i].active;
    EXPECT_EQ(active, 7) << "8 slots read, one not finite";
    EXPECT_EQ(world_markers()[2].position[0], 3.0);
    // The count says 5, but 14 bytes follow it and a position takes 12, so one is read and two
    // bytes are left over. Slot 1 going inactive shows that a new message replaces the old
    // markers.
    send(0x08, std::string("\x05", 1) + peer_f32s({1, 2, 3}) + "xx");   // one position fits
    EXPECT_EQ(world_markers()[0].active, 1);
    EXPECT_EQ(world_markers()[1].active, 0);

    std::string rays = "\x14";
    // A ray takes 25 bytes: three floats of origin, three of direction and one flag byte. Twenty
    // are sent to fill every slot with some to spare.
    for (int i = 0; i < 20; i++) rays += peer_f32s({(float)i, 0, 0, 0, 1, 0}) + "\x01";
    send(0x0F, rays);
    for (int i = 0; i < RAY_MARKERS; i++) EXPECT_EQ(ray_markers()[i].active, 1);
    // The first ray has an infinite direction and is skipped, so the second, with origin x = 5,
    // lands in slot 0. The zero flag is built with a count because a "\0" literal would append
    // nothing.
    send(0x0F, std::string("\x02", 1) + peer_f32s({0, 0, 0, INFINITY, 1, 0}) + std::string(1, '\0') + peer_f32s({5, 0, 0, 0, 1, 0}) + "\x01");
    EXPECT_EQ(ray_markers()[0].origin[0], 5.0f);
    EXPECT_EQ(ray_markers()[1].active, 0);
}

// Each ray is a line 12 studs along its unit direction: blue when flagged, red otherwise.
TEST_F(WorldMessagesTest, RayLinesRunTwelveStudsAlongTheUnitDirection)
{
    send(0x0F, std::string("\x03", 1) + peer_f32s({1, 2, 3, 0, 0, -5}) + "\x01" + peer_f32s({0, 0, 0, 3, 4, 0}) +
                   std::string(1, '\0') + peer_f32s({7, 7, 7, 0, 0, 0}) + "\x01");
    // The ends follow from normalising the direction. For slot 0, (0, 0, -5) becomes (0, 0, -1),
    // so z runs from 3 to 3 - 12 = -9. For slot 1, (3, 4, 0) has length 5 and becomes (0.6, 0.8,
    // 0), which times 12 gives (7.2, 9.6, 0).
    struct Case { int slot; bool drawn; double end[3], colour[3]; };
    const Case cases[] = {
        {0, true, {1, 2, -9}, {0.35, 0.7, 1.4}},
        {1, true, {7.2, 9.6, 0}, {1.4, 0.18, 0.1}},
        {2, false, {}, {}},   // no direction: no line
        {3, false, {}, {}},   // an empty slot
    };
    for (const Case &c : cases) {
        double a[3], b[3], colour[3];
        ASSERT_EQ(ray_marker_line(&ray_markers()[c.slot], a, b, colour), c.drawn) << c.slot;
        // Without a line there are no end points or colour to compare, and the three local arrays
        // may still be unset.
        if (!c.drawn) continue;
        for (int k = 0; k < 3; k++) {
            EXPECT_DOUBLE_EQ(a[k], ray_markers()[c.slot].origin[k]) << c.slot;
            EXPECT_NEAR(b[k], c.end[k], 1e-9) << c.slot << " " << k;
            EXPECT_DOUBLE_EQ(colour[k], c.colour[k]) << c.slot << " " << k;
        }
    }
}

TEST_F(WorldMessagesTest, ToolListKeepsStateAndSelectionByName)
{
    std::string list = std::string(1, (char)40);
    // More names than the toolbar has room for: 40 are sent, 32 are kept, and the last one kept is
    // Tool31. This list ends after its names, with none of the later arrays.
    for (int i = 0; i < 40; i++) list += name_entry("Tool" + std::to_string(i));
    send(0x09, list);
    Toolbar *tb = toolbar();
    EXPECT_EQ(tb->count, 32);
    EXPECT_STREQ(tb->slots[31].name, "Tool31");
    tb->slots[5].cooldown = 3;
    // The selection counts from 1, so 6 means slots[5], and 0 means nothing is selected.
    tb->selected = 6;   // Tool5
    // The stored name is cut to 31 characters, but the reader must still step over all 40 bytes,
    // or the next length byte would be read from the middle of this name.
    std::string longer = std::string(40, 'L');
    // After the names come one byte for each tool and then a pair of ids for each tool, icon
    // before mesh. The third pair, 31 and 32, therefore belongs to slots[2].
    std::string next = std::string("\x03", 1) + name_entry(longer) + name_entry("Tool5") + name_entry("New") + "TA\x01" +
                       peer_le32(11) + peer_le32(12) + peer_le32(21) + peer_le32(22) + peer_le32(31) + peer_le32(32);
    send(0x09, next);
    EXPECT_EQ(tb->count, 3);
    EXPECT_EQ(std::strlen(tb->slots[0].name), 31u);
    EXPECT_STREQ(tb->slots[1].name, "Tool5");
    EXPECT_EQ(tb->slots[1].cooldown, 3.0f) << "state kept by name";
    EXPECT_EQ(tb->selected, 2) << "selection follows the name";
    EXPECT_EQ(tb->slots[2].icon_id, 31);
    EXPECT_EQ(tb->slots[2].mesh_id, 32);
    // This slot held Tool3 from the first list, so slots beyond the new count must be emptied.
    EXPECT_EQ(tb->slots[3].present, 0);
    // The second name claims 0x50 = 80 bytes and 5 are there. The complete name before it is kept,
    // and since Tool5 is no longer in the list the selection falls to 0.
    send(0x09, std::string("\x02", 1) + name_entry("A") + std::string("\x50", 1) + "short");   // second name overruns
    EXPECT_EQ(tb->count, 1);
    EXPECT_EQ(tb->selected, 0);
}

TEST_F(WorldMessagesTest, TeleportPlacesTheCharacterEntityAndCamera)
{
    CharacterController *c = character_local();
    // The entity comes from g->pool, which is also where the check below looks it up, and not from
    // the fixture's world.pool.
    c->entity = entity_alloc(&g->pool);
    c->velocity[0] = 5;
    c->grounded = 1;
    send(0x0A, peer_f32s({10, 20, 30}));
    EXPECT_EQ(c->position[1], 20.0);
    EXPECT_EQ(c->velocity[0], 0.0);
    EXPECT_EQ(c->grounded, 0);
    // The entity sits 2.625 below the character's position and the camera aims 2 above it: a
    // teleport to height 20 gives 17.375 and 22.
    EXPECT_DOUBLE_EQ(entity_get(&g->pool, c->entity)->position[1], 20 - 2.625);
    EXPECT_DOUBLE_EQ(camera_main()->target[1], 22.0);
    send(0x0A, peer_f32s({1, NAN, 3}));
    EXPECT_EQ(c->position[0], 10.0) << "a point that is not a number is ignored";
    send(0x0A, peer_f32s({3e38f, -3e38f, 30}));   // held like the spawn's, for the character, camera and hold alike
    EXPECT_EQ(c->position[0], PHYS_MAX_COORD);
    EXPECT_EQ(c->position[1], -PHYS_MAX_COORD);
    EXPECT_DOUBLE_EQ(camera_main()->target[0], PHYS_MAX_COORD);
    EXPECT_EQ(g->effects.teleport_position[1], -PHYS_MAX_COORD);
}

TEST_F(WorldMessagesTest, TimeOfDayTakesTheDefaultYawFromFourBytes)
{
    send(0x0E, peer_f32s({6, 30}));
    EXPECT_FLOAT_EQ(g->sky.time, 6.0f);
    EXPECT_FLOAT_EQ(g->sky.yaw, 30.0f);
    // With the yaw left out, the default replaces the 30 set just before; the old yaw is not kept.
    send(0x0E, peer_f32s({7}));
    EXPECT_FLOAT_EQ(g->sky.yaw, 124.6f);
    send(0x0E, peer_f32s({NAN, 10}));
    // One bad number refuses the whole message. The time is finite here, yet it must stay at 7 and
    // not become 8.
    send(0x0E, peer_f32s({8, INFINITY}));
    EXPECT_FLOAT_EQ(g->sky.time, 7.0f);
    EXPECT_FLOAT_EQ(g->sky.yaw, 124.6f);
}

// Builds a record of 4 + 4 + 2 + 48 = 58 bytes: the two brick ids, with zeros in the rest.
std::string connector(int32_t a, int32_t b)
{
    std::string r = peer_le32((uint32_t)a) + peer_le32((uint32_t)b) + std::string(2, '\0');
    return r + std::string(48, '\0');
}

TEST_F(WorldMessagesTest, ConnectorsAreStoredOnlyWhenThisClientTakesOwnership)
{
    g->session.online = 1;
    go_online();
    g->settings.gfx_quality = 2;
    send(0x1D, peer_le16(1) + connector(1, 2));
    EXPECT_EQ(world.store->connector_count, 0);
    g->settings.gfx_quality = 3;
    // Connectors are taken whole or not at all: a count of 2 with one record stores nothing,
    // unlike markers and tools, where the entries that fit are kept.
    send(0x1D, peer_le16(2) + connector(1, 2));   // one record short
    EXPECT_EQ(world.store->connector_count, 0);
    send(0x1D, peer_le16(2) + connector(1, 2) + connector(3, 4));
    EXPECT_EQ(world.store->connector_count, 2);
}

// The LocalScripts the engine runs, in slot order: owner and the source's mark
// (each test source sets the global v in its own environment at its first tick).
struct Started {
    int32_t part, instance;
    std::string v;
};
// Ticks the engine before looking, because a script sets v when it first runs. Calling this
// therefore advances the scripts, and the step of 0 seconds leaves the long waits pending.
std::vector<Started> started_scripts()
{
    ScriptEngine *e = world_ctx()->scripts;
    script_engine_tick(e, 0.0f);
    std::vector<Started> out;
    for (const LocalScriptSlot &s : e->local_scripts) {
        // A zero id marks a free slot, so the result has no gaps and its indexes match slot
        // numbers only while the slots before them are taken.
        if (!s.script_id) continue;
        std::string v;
        if (s.env_ref != SCRIPT_NO_REF) {
            lua_rawgeti(e->state, LUA_REGISTRYINDEX, s.env_ref);
            lua_getfield(e->state, -1, "v");
            // The text is copied before the pop, as Lua guarantees the pointer only while the
            // value is on the stack. A script that has not set v gives null here and an empty
            // mark.
            if (const char *t = lua_tostring(e->state, -1)) v = t;
            // Removes both the environment table and the field, so the Lua stack is as deep as
            // before.
            lua_pop(e->state, 2);
        }
        out.push_back({s.part, s.instance, v});
    }
    return out;
}

// The long wait keeps the script alive, so it still occupies its slot when the tests count them.
std::string script_text(const std::string &mark) { return "v = '" + mark + "' wait(1e9)"; }

// Returns what f wrote to stderr. GoogleTest allows one stderr capture at a time, so f must not
// start another.
template <typename F> std::string stderr_of_call(F f)
{
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}

TEST_F(WorldMessagesTest, LocalScriptsStartWhenTheirBrickExistsAndRefusedOnesStayQueued)
{
    send(0x20, peer_le32(42) + script_text("first"));
    ASSERT_EQ(local_script_queue_count(), 1);
    for (int frame = 0; frame < 30; frame++) local_script_queue_step();
    EXPECT_EQ(started_scripts().size(), 0u);
    // Each step with the brick still missing counts as one attempt, so 30 frames give 30.
    EXPECT_EQ(local_script_queue_entry(0)->attempts, 30);
    int32_t b = world.add_brick(42);
    local_script_queue_step();
    std::vector<Started> s = started_scripts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].part, world.store->bricks[b].entity);
    EXPECT_EQ(s[0].v, "first");

    send(0x20, peer_le32(42) + script_text("now"));
    EXPECT_EQ(started_scripts().size(), 2u) << "a resolved reference starts at once";
    // The top bit marks a container instead of a brick: 0x80000005 without that bit is 5, which
    // ends up in instance, while part stays -1.
    send(0x20, peer_le32(0x80000005u) + script_text("container"));
    s = started_scripts();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[2].instance, 5);
    EXPECT_EQ(s[2].part, -1);

    // a missing brick gives up after 120 put-backs and starts unparented
    send(0x20, peer_le32(77) + script_text("late"));
    // The loop runs one step more than the limit, because the start itself comes on the step after
    // the last put-back.
    for (int frame = 0; frame <= LOCAL_SCRIPT_PUT_BACKS; frame++) local_script_queue_step();
    s = started_scripts();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[3].part, -1);
    EXPECT_EQ(s[3].instance, -1);

    // refused starts (all 64 LocalScripts run) stay queued; the queue holds 64
    ScriptEngine *e = world_ctx()->scripts;
    // Begins at 4 because four LocalScripts already run; this fills the remaining slots.
    for (int i = 4; i < SCRIPT_LOCAL_MAX; i++) ASSERT_NE(script_engine_start_local_script(e, -1, -1, "wait(1e9)"), 0);
    // The brick exists, so these wait for a free slot alone. Of the 70 sent, s0 to s63 are queued
    // and the last six find no room.
    for (int i = 0; i < 70; i++) send(0x20, peer_le32(42) + script_text("s" + std::to_string(i)));
    EXPECT_EQ(local_script_queue_count(), LOCAL_SCRIPT_QUEUE_MAX);
    // Each refused start moves from the front of the queue to its back. Ten steps send s0 to s9
    // round and leave s10 in front, which is why s10 takes the freed slot below.
    for (int frame = 0; frame < 10; frame++) local_script_queue_step();
    EXPECT_EQ(local_script_queue_count(), LOCAL_SCRIPT_QUEUE_MAX);
    script_local_end(e, 1);
    local_script_queue_step();
    EXPECT_EQ(local_script_queue_count(), LOCAL_SCRIPT_QUEUE_MAX - 1) << "one start per frame";
    EXPECT_EQ(started_scripts()[1].v, "s10");
}

// A LocalScript that finds the scripts' heap full says so and stays queued,
// tried again only once memory was freed; then it starts.
TEST_F(WorldMessagesTest, AScriptRefusedForMemoryWaitsForRoom)
{
    script_engine_destroy(world_ctx()->scripts);
    // The cap is set just around the creation of this engine, which keeps it afterwards. It goes
    // back to 0 at once so that engines made by later tests are not limited.
    script_set_memory_cap(4u << 20);
    world_ctx()->scripts = script_engine_create(world.pool);
    script_set_memory_cap(0);
    ScriptEngine *e = world_ctx()->scripts;
    lua_State *L = e->state;
    // Fills the heap with tables that the global keep holds on to, so the collector cannot free
    // them, until an allocation fails. The error message left on the stack is popped next.
    ASSERT_NE(luaL_dostring(L, "keep = {} while true do keep[#keep + 1] = {} end"), LUA_OK);
    lua_pop(L, 1);
    world.add_brick(42);
    for (const char *mark : {"late", "later"}) {
        std::string err = stderr_of_call([&] { send(0x20, peer_le32(42) + script_text(mark)); });
        EXPECT_NE(err.find("LocalScript refused: not enough memory"), std::string::npos) << mark << ": " << err;
    }
    EXPECT_EQ(local_script_queue_count(), 2);
    std::string err = stderr_of_call([&] { for (int frame = 0; frame < 30; frame++) local_script_queue_step(); });
    EXPECT_EQ(err, "") << "no try while the heap is as full";
    EXPECT_EQ(local_script_queue_count(), 2);
    // Dropping the global makes the tables garbage, and the full collection really frees them,
    // which is what lets the queue try again.
    lua_pushnil(L);
    lua_setglobal(L, "keep");
    lua_gc(L, LUA_GCCOLLECT);
    // Two steps for two scripts, since a step starts one at most. They start in the order they
    // were sent.
    local_script_queue_step();
    local_script_queue_step();
    EXPECT_EQ(local_script_queue_count(), 0);
    std::vector<Started> s = started_scripts();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].v, "late");
    EXPECT_EQ(s[1].v, "later");
}

// A LocalScript that does not compile is reported once and dropped, queued
// or not; the queue keeps its room for the scripts that do.
TEST_F(WorldMessagesTest, ScriptsThatDoNotCompileAreReportedOnceAndDropped)
{
    ::testing::internal::CaptureStderr();
    send(0x20, peer_le32(42) + "this is not lua");
    EXPECT_EQ(local_script_queue_count(), 1) << "its brick is missing: queued";
    int32_t b = world.add_brick(42);
    // As many bad scripts as there are slots: if a failed compile kept its slot, no script could
    // start afterwards.
    for (int i = 0; i < SCRIPT_LOCAL_MAX; i++) send(0x20, peer_le32(42) + "local = = " + std::to_string(i));
    // Far more steps than the put-back limit, so a bad script that stayed queued would report
    // itself again and spoil the line count.
    for (int frame = 0; frame < 500; frame++) local_script_queue_step();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(local_script_queue_count(), 0);
    size_t lines = 0;
    for (size_t at = err.find("LocalScript error"); at != std::string::npos; at = err.find("LocalScript error", at + 1))
        lines++;
    // The extra one is the script that was queued before its brick existed.
    EXPECT_EQ(lines, (size_t)SCRIPT_LOCAL_MAX + 1) << "one line for each bad script, once";
    for (int i = 0; i < LOCAL_SCRIPT_QUEUE_MAX; i++) send(0x20, peer_le32(77) + script_text("good" + std::to_string(i)));
    EXPECT_EQ(local_script_queue_count(), LOCAL_SCRIPT_QUEUE_MAX) << "the bad ones left all the room";
    // Its brick exists, so it starts at once although the queue is full of scripts waiting for
    // brick 77.
    send(0x20, peer_le32(42) + script_text("now"));
    std::vector<Started> s = started_scripts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].part, world.store->bricks[b].entity);
    EXPECT_EQ(s[0].v, "now");
}

TEST_F(WorldMessagesTest, DeathWhileConnectedSendsPlayerDiedOnceAndRevivalShowsTheForceField)
{
    int fd = game_peer_pair(&g->connection);
    ASSERT_GE(fd, 0);
    g->session.online = 1;
    send(0x21, peer_le32(10));
    send(0x21, peer_le32(0));
    // A second zero while already dead must not send another PlayerDied.
    send(0x21, peer_le32(0));
    EXPECT_EQ(character_local()->dead, 1);
    // Cleared so that the 2.0 below can come from the revival alone.
    g->effects.forcefield_time_local = 0;
    send(0x21, peer_le32(100));
    EXPECT_EQ(g->effects.forcefield_time_local, 2.0f);
    send(0x21, peer_le32((uint32_t)-4));   // below zero counts as dead
    EXPECT_EQ(character_local()->dead, 1);
    // An end mark sent by the test itself. If a repeated death had sent one more PlayerDied, the
    // third frame read would be that one and not 0xEE.
    net_send(&g->connection, 0xEE, "", 0);
    std::vector<GamePeerFrame> frames = game_peer_read_frames(fd, 3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].type, 0x82);
    // The first byte is the length of the name, 0x0A = 10.
    EXPECT_EQ(frames[0].payload, std::string("\x0APlayerDied"));
    EXPECT_EQ(frames[1].type, 0x82) << "a second death after the revival";
    EXPECT_EQ(frames[2].type, 0xEE);
    net_close(&g->connection);
    close(fd);
}

TEST_F(WorldMessagesTest, AppearanceEntriesFallBackWhenLaterArraysAreShort)
{
    world.add_brick(1);
    world.add_brick(2);
    // two entries, both option bytes, no flag bytes: flags read as set
    send(0x25, peer_le32(2) + peer_le32(1) + peer_le32(500) + peer_le32(2) + peer_le32(600) + std::string("\x02\x03", 2));
    EXPECT_EQ(brick(1).mesh_id, 500);
    // The option bytes follow the whole list of id and mesh pairs, one for each entry in the same
    // order: 2 for brick 1 and 3 for brick 2.
    EXPECT_EQ(brick(1).collision_mode, 2);
    EXPECT_EQ(brick(2).collision_mode, 3);
    EXPECT_EQ(brick(1).textured, 1);
    // whole arrays: the textured byte and the three integer texture ids apply
    send(0x25, peer_le32(1) + peer_le32(1) + peer_le32(501) + std::string("\x01\x00", 2) + peer_le32(11) + peer_le32(22) +
                   peer_le32(33));
    EXPECT_EQ(brick(1).textured, 0);
    EXPECT_EQ(brick(1).texture_ids[0], 11);
    EXPECT_EQ(brick(1).texture_ids[1], 22);
    EXPECT_EQ(brick(1).texture_ids[2], 33);
    // hostile counts
    send(0x25, peer_le32(0xFFFFFFF0u) + peer_le32(1) + peer_le32(502));
    // As a signed number 0xFFFFFFF0 is -16, so the mesh id from the message before must remain.
    EXPECT_EQ(brick(1).mesh_id, 501) << "a negative count is refused";
    // At 8 bytes an entry, this count would need more than 17 billion bytes, beyond 32 bits, so
    // the reading has to be bounded by the payload's size.
    send(0x25, peer_le32(0x7FFFFFFF) + peer_le32(2) + peer_le32(503));
    EXPECT_EQ(brick(2).mesh_id, 503) << "a huge count reads the entries present";
    send(0x26, peer_le32(0x7FFFFFFF) + peer_le32(2) + peer_le32(9) + "\x01\x00");
    send(0x26, peer_le32(0xFFFFFFFFu) + peer_le32(2));
}


// Each 10-byte record gives the mode at byte 8 and the face at byte 9; the repeats
// and the second and third textures follow in arrays of their own.
TEST_F(WorldMessagesTest, DecalRecordsGiveModeBeforeFace)
{
    world.add_brick(31);
    world.add_brick(32);
    auto rec = [](uint32_t id, uint32_t decal, char mode, char face) {
        // The braces make a string of exactly two characters, even when the mode is zero.
        return peer_le32(id) + peer_le32(decal) + std::string{mode, face};
    };
    // The repeats come as a u, v pair for each record, so brick 31 gets 2 x 3 and brick 32 gets
    // 0.5 x 4. The four zeros are two arrays of two ids, the second and third textures.
    send(0x26, peer_le32(2) + rec(31, 70, 1, 4) + rec(32, 71, 0, 2) + peer_f32s({2, 3, 0.5f, 4}) + peer_le32(0) +
                   peer_le32(0) + peer_le32(0) + peer_le32(0));
    const DecalPlacement *a = decal_placement_find(31, 4), *b = decal_placement_find(32, 2);
    ASSERT_NE(a, nullptr) << "face 4 of brick 31";
    ASSERT_NE(b, nullptr) << "face 2 of brick 32";
    // Brick 31 was sent with mode 1 and face 4; reading the two bytes in the wrong order would
    // place its decal on face 1.
    EXPECT_EQ(decal_placement_find(31, 1), nullptr) << "the mode byte is not a face";
    EXPECT_EQ(a->decal_id, 70);
    EXPECT_EQ(a->mode, 1);
    EXPECT_EQ(b->mode, 0);
    EXPECT_FLOAT_EQ(a->repeat_u, 2);
    EXPECT_FLOAT_EQ(a->repeat_v, 3);
    EXPECT_FLOAT_EQ(b->repeat_u, 0.5f);
    EXPECT_FLOAT_EQ(b->repeat_v, 4);
    // Records only: the repeats fall back to 1 x 1.
    send(0x26, peer_le32(1) + rec(32, 72, 1, 5));
    const DecalPlacement *c = decal_placement_find(32, 5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mode, 1);
    EXPECT_FLOAT_EQ(c->repeat_u, 1);
    EXPECT_FLOAT_EQ(c->repeat_v, 1);
}

}  // namespace
