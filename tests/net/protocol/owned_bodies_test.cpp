// Client-owned bodies on an injected clock: the speed clamp by size, what a
// frame reports of 70 moving bricks, the interest list's cursor, the rate
// limits of interest and drive input, and the ownership messages' rules.
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/protocol/owned_bodies.h"
#include "net/protocol/wire.h"
#include "tests/support/game_peer.h"
#include "tests/support/world_fixture.h"
#include "avatar/character.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <unistd.h>

namespace {

// The client is player 5 at protocol level 2 with quality 3, the setting in which it may own
// bricks. Tests feed server messages in with send(), move the clock with test_clock_set() and read
// what the client wrote with sent().
struct OwnedTest : ::testing::Test {
    WorldFixture world{true};
    std::unique_ptr<GameState> g{new GameState()};
    NetContext net = game_net_of(g.get());
    int fd = -1;
    void SetUp() override
    {
        // Takes no argument, so what it clears lives outside g and would otherwise carry over from
        // the test before.
        owned_bodies_reset();
        GameSession &s = g->session;
        s.online = 1;
        s.protocol_level = 2;
        s.local_player_id = 5;
        g->settings.gfx_quality = 3;
        world_set_loaded(true);
        // Level and quality are held both in the game state and in the world's host record; the
        // two are set to the same values here.
        WorldHost &h = world_ctx()->host;
        test_world_online(true);
        h.ownership_allowed = 1;
        h.quality = 3;
        h.protocol_level = 2;
        *character_local() = CharacterController{};
        fd = game_peer_pair(&g->connection);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        net_close(&g->connection);
        if (fd >= 0) close(fd);
    }
    // Plays the server's side: the payload goes to the handlers as an incoming message, without
    // framing.
    void send(uint8_t type, const std::string &p) { net_dispatch(&net, type, (const uint8_t *)p.data(), (uint32_t)p.size()); }
    // Frames the client sent since the last call: a marker frame ends them.
    std::vector<GamePeerFrame> sent()
    {
        // The marker lets an empty result be told at once from a frame that is still on its way.
        net_send(&g->connection, 0xEE, "", 0);
        std::vector<GamePeerFrame> out;
        while (true) {
            auto got = game_peer_read_frames(fd, 1);
            if (got.empty()) return out;
            for (const GamePeerFrame &f : got) {
                if (f.type == 0xEE) return out;
                out.push_back(f);
            }
        }
    }
    // Adds an unanchored cube that this client simulates from the start; the default size 2 gives
    // it volume 8. The result is the index in the brick table, not the id, and it goes stale when
    // a removal moves bricks.
    int32_t owned_brick(int32_t id, float x, float size = 2)
    {
        int32_t i = world.add_brick(id, "", CONTAINER_ROOT, false, size, size, size);
        entity_get(world.pool, world.store->bricks[i].entity)->position[0] = x;
        brick_make_dynamic(i, 1);
        return i;
    }
    int body(int32_t index) { return entity_get(world.pool, world.store->bricks[index].entity)->body; }
};

// The payload is a 16-bit count followed by records of OWNED_RECORD_SIZE bytes, each starting with
// its brick id, so record i begins at 2 + OWNED_RECORD_SIZE * i.
std::vector<int32_t> record_ids(const GamePeerFrame &f)
{
    std::vector<int32_t> ids;
    const uint8_t *p = (const uint8_t *)f.payload.data();
    uint16_t n = net_get_u16(p);
    for (int i = 0; i < n; i++) ids.push_back(net_get_i32(p + 2 + OWNED_RECORD_SIZE * i));
    return ids;
}

TEST(OwnedRules, SpeedClampFollowsTheBrickVolume)
{
    struct Case { double volume; Vec3 in; Vec3 out; };
    const double s8 = 42.0 * std::sqrt(2.0);   // 59.4
    // Horizontal speed is limited by its length to 1.35 times the base speed, falling speed to the
    // base speed itself. The base is 42 for small volumes, which gives 56.7 sideways: (60, 0, 80)
    // has length 100 and is scaled by 0.567. Volumes above 250 count as 250.
    const Case cases[] = {
        {8, {100, 0, 0}, {1.35 * s8, 0, 0}},        // 80.2
        {8, {0, -70, 0}, {0, -s8, 0}},
        {8, {30, 40, 0}, {30, 40, 0}},              // within the limits, rising is never cut
        {0.5, {0, 0, 100}, {0, 0, 56.7}},
        {0, {60, 0, 80}, {0.6 * 56.7, 0, 0.8 * 56.7}},   // direction kept
        {1000, {0, -500, 0}, {0, -owned_base_speed(250), 0}},
    };
    for (const Case &c : cases) {
        Vec3 v = owned_clamp_velocity(c.in, c.volume);
        EXPECT_NEAR(v.x, c.out.x, 0.05) << c.volume;
        EXPECT_NEAR(v.y, c.out.y, 0.05) << c.volume;
        EXPECT_NEAR(v.z, c.out.z, 0.05) << c.volume;
    }
    EXPECT_NEAR(owned_base_speed(8) * 1.35, 80.2, 0.05);
    EXPECT_DOUBLE_EQ(owned_base_speed(1000), owned_base_speed(250));
    // A volume that is not a number falls back to the smallest base speed, so the limit still
    // works.
    EXPECT_DOUBLE_EQ(owned_base_speed(NAN), 42.0);
    EXPECT_LE(owned_base_speed(1e9), 95.0);
}

TEST_F(OwnedTest, SeventyMovingBricksReportTheFirstSixtyFourEachFrame)
{
    std::vector<int32_t> idx;
    for (int i = 0; i < 70; i++) idx.push_back(owned_brick(i + 1, 10.0f * i));
    for (int32_t i : idx) ASSERT_NE(body(i), 0);
    net_send_owned_bodies(&net);
    auto f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].type, 0x86);
    // A frame holds at most 64 records, and they are taken in table order, which here is the order
    // of the ids.
    EXPECT_EQ(f[0].payload.size(), 2u + 64 * OWNED_RECORD_SIZE);
    auto ids = record_ids(f[0]);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 64);

    // all move again: the same 64 take the frame
    test_clock_set(100.01);
    // A new velocity makes each of the 70 bodies worth reporting again, so the first 64 fill the
    // frame and ids 65 to 70 go on waiting.
    for (int32_t i : idx) physics_set_linear_velocity(world.physics, body(i), {0, 0, 1});
    net_send_owned_bodies(&net);
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(record_ids(f[0]).back(), 64);

    // nothing before them changes: the last six get their turn
    test_clock_set(100.02);
    // Bodies 1 to 64 have not changed since their last report and use up no records, which leaves
    // room for the six behind them.
    net_send_owned_bodies(&net);
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    ids = record_ids(f[0]);
    ASSERT_EQ(ids.size(), 6u);
    EXPECT_EQ(ids.front(), 65);

    // unchanged bodies wait for the 0.25 s resend
    test_clock_set(100.2);
    // The last reports are 0.19 s old for the first 64 and 0.18 s for the other six, both short of
    // 0.25 s.
    net_send_owned_bodies(&net);
    EXPECT_TRUE(sent().empty());
    test_clock_set(100.3);
    // Now 0.29 s and 0.28 s have passed, so all 70 are due and the limit of 64 applies again.
    net_send_owned_bodies(&net);
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(record_ids(f[0]).size(), 64u);
}

// Removal moves the last brick into the hole: reports follow the table as it now stands.
TEST_F(OwnedTest, RemovalWhileSimulatedHereKeepsReportsInTableOrder)
{
    for (int32_t id : {1, 2, 3}) owned_brick(id, 10.0f * id);
    world.add_brick(4, "", CONTAINER_ROOT, false);   // loose, not simulated here
    owned_brick(5, 50);
    // The table starts as 1 2 3 4 5. Removing 2 gives 1 5 3 4, removing 1 gives 4 5 3, removing 3
    // gives 4 5, and removing 5 leaves 4, which is not simulated here and so is not reported.
    struct Step { int32_t removed; std::vector<int32_t> reported; } steps[] = {
        {2, {1, 5, 3}},   // a simulated brick moves into the hole
        {1, {5, 3}},      // one that is not simulated here moves into it
        {3, {5}},         // the last brick: nothing moves
        {5, {}},
    };
    double now = 100.0;
    for (const Step &st : steps) {
        SCOPED_TRACE(st.removed);
        world_remove_brick(st.removed);
        // Steps of 0.3 s exceed the 0.25 s resend time, so bodies that did not move are due in
        // each round.
        test_clock_set(now += 0.3);
        net_send_owned_bodies(&net);
        auto f = sent();
        if (st.reported.empty()) {
            EXPECT_TRUE(f.empty());
            continue;
        }
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(record_ids(f[0]), st.reported);
    }
}

TEST_F(OwnedTest, RecordsCarryTheClampedVelocityAndWriteItBack)
{
    int32_t i = owned_brick(9, 0, 2);   // volume 8
    // Breaks both limits at once; they apply separately, so 100 sideways becomes 80.2 and the fall
    // of 70 becomes 59.4.
    physics_set_linear_velocity(world.physics, body(i), {100, -70, 0});
    net_send_owned_bodies(&net);
    auto f = sent();
    ASSERT_EQ(f.size(), 1u);
    // Skips the 2-byte count. Within a record the velocity's x lies at offset 28 and its y at
    // offset 32.
    const uint8_t *rec = (const uint8_t *)f[0].payload.data() + 2;
    EXPECT_NEAR(net_get_f32(rec + 28), 80.2, 0.05);
    EXPECT_NEAR(net_get_f32(rec + 32), -59.4, 0.05);
    // The body itself has the clamped velocity too, so the simulation here goes on with the
    // numbers that were reported.
    Vec3 v = physics_get_linear_velocity(world.physics, body(i));
    EXPECT_NEAR(v.x, 80.2, 0.05);
    EXPECT_NEAR(v.y, -59.4, 0.05);
}

TEST_F(OwnedTest, NothingIsSentOrTakenAtLevelOneOrWithoutOwnership)
{
    int32_t i = owned_brick(3, 0);
    int32_t loose = world.add_brick(4, "", CONTAINER_ROOT, false);
    g->session.protocol_level = 1;
    // Brick 3 is already simulated here, so there is something to report and it is the level that
    // holds it back.
    net_send_owned_bodies(&net);
    net_send_interest_tick(&net);
    net_send_drive_input(&net, 3, 1, 0);
    // The payload is a count and then pairs of brick id and owner. It offers brick 4 to this
    // player, which level 1 ignores.
    send(0x1C, peer_le16(1) + peer_le32(4) + peer_le32(5));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(world.store->bricks[loose].simulated_here, 0);

    g->session.protocol_level = 2;
    // Back at level 2, the lower quality alone has to stop both the reports and the taking of
    // bricks.
    g->settings.gfx_quality = 2;   // this client takes no ownership
    net_send_owned_bodies(&net);
    EXPECT_TRUE(sent().empty());
    send(0x1C, peer_le16(1) + peer_le32(4) + peer_le32(5));
    EXPECT_EQ(world.store->bricks[loose].simulated_here, 0);
    (void)i;
}

TEST_F(OwnedTest, BricksMadeDynamicNeedEveryEntryAndSpareAnchoredBricks)
{
    int32_t anchored = world.add_brick(1, "", CONTAINER_ROOT, true);
    int32_t loose = world.add_brick(2, "", CONTAINER_ROOT, false);
    int32_t other = world.add_brick(3, "", CONTAINER_ROOT, false);
    // two entries announced, one present: nothing happens
    send(0x1C, peer_le16(2) + peer_le32(2) + peer_le32(5));
    EXPECT_EQ(world.store->bricks[loose].simulated_here, 0);
    // One message with three outcomes: brick 1 is offered to this player but anchored, brick 2 is
    // offered and loose, and brick 3 goes to player 8. A refused entry does not stop those after
    // it.
    send(0x1C, peer_le16(3) + peer_le32(1) + peer_le32(5) + peer_le32(2) + peer_le32(5) + peer_le32(3) + peer_le32(8));
    EXPECT_EQ(world.store->bricks[anchored].simulated_here, 0);
    EXPECT_EQ(world.store->bricks[anchored].anchored, 1);
    EXPECT_EQ(world.store->bricks[loose].simulated_here, 1);
    EXPECT_EQ(world.store->bricks[other].simulated_here, 0) << "owned by another player";
    // The count is read as signed, so FF FF is -1 and the message changes nothing.
    send(0x1C, std::string("\xFF\xFF", 2));   // negative count
    EXPECT_EQ(world.store->bricks[loose].simulated_here, 1);
    // handed to another player: no longer simulated here
    send(0x1C, peer_le16(1) + peer_le32(2) + peer_le32(8));
    EXPECT_EQ(world.store->bricks[loose].simulated_here, 0);
}

// A full update that anchors a brick simulated here stops its body, whoever the
// update names as the owner: the body stays where it was through the frames after.
TEST_F(OwnedTest, AFullUpdateThatAnchorsABrickHoldsItsBodyStill)
{
    // The cases cover owner 0, another player and this client itself, which has id 5.
    for (int32_t owner : {0, 8, 5}) {
        SCOPED_TRACE(owner);
        int32_t id = 20 + owner;
        int32_t i = world.add_brick(id, "", CONTAINER_ROOT, false, 2, 2, 2);
        entity_get(world.pool, world.store->bricks[i].entity)->position[1] = 50;
        brick_make_dynamic(i, 1);
        ASSERT_EQ(world.store->bricks[i].simulated_here, 1);
        ASSERT_TRUE(physics_is_dynamic(world.physics, body(i)));
        // The explicit length 3 keeps the leading zero byte, which would otherwise end the string.
        // The second of the three bytes anchors the brick, and y = 50 repeats the height it
        // already has.
        send(0x1E, peer_le16(1) + peer_le32((uint32_t)id) + "\x01" + std::string("\x00\x01\x01", 3) +
                       peer_f32s({0, 50, 0, 0, 0, 0, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0}) + peer_le32((uint32_t)owner));
        // One second of simulation: a body that was still dynamic would fall much further than the
        // 1e-3 allowed below.
        for (int step = 0; step < 60; step++) {
            world_physics_update();
            physics_step(world.physics, 1.0f / 60);
        }
        // Looked up again by id, so the checks do not depend on the brick having kept its index.
        i = brick_index_of(id);
        EXPECT_EQ(world.store->bricks[i].simulated_here, 0);
        EXPECT_FALSE(physics_is_dynamic(world.physics, body(i)));
        EXPECT_NEAR(physics_get_position(world.physics, body(i)).y, 50.0, 1e-3);
    }
}

TEST_F(OwnedTest, ReleaseEndsReportsAndBlocksRetakingForTwoAndAHalfSeconds)
{
    int32_t i = owned_brick(7, 0);
    world.store->bricks[i].welded_to_anchored = 0;
    net_send_owned_bodies(&net);
    ASSERT_EQ(sent().size(), 1u);
    // The release carries a count, the id and a velocity; the four bytes after the announced entry
    // are ignored.
    send(0x07, peer_le16(1) + peer_le32(7) + peer_f32s({1, 2, 3}) + "junk");
    // A reference into the brick table, which holds as long as no brick is added or removed in
    // between.
    const Brick &b = world.store->bricks[i];
    EXPECT_EQ(b.simulated_here, 0);
    EXPECT_NE(b.released_at, 0u);
    test_clock_set(100.5);
    net_send_owned_bodies(&net);
    EXPECT_TRUE(sent().empty()) << "a released brick is not reported";
    send(0x1C, peer_le16(1) + peer_le32(7) + peer_le32(5));
    EXPECT_EQ(b.simulated_here, 0) << "1 s after the release";
    // By now the 2.5 s are over, so the same message that was refused above takes the brick again.
    test_clock_set(103.0);
    send(0x1C, peer_le16(1) + peer_le32(7) + peer_le32(5));
    EXPECT_EQ(b.simulated_here, 1);
    // a non-finite velocity never reaches the body
    send(0x07, peer_le16(1) + peer_le32(7) + peer_f32s({NAN, 0, 0}));
    Vec3 v = physics_get_linear_velocity(world.physics, body(i));
    EXPECT_TRUE(std::isfinite(v.x));
}

// A release throws the brick on here: the server's poses for it wait until it is
// simulated here again and an update hands it over with keep-simulation 0.
TEST_F(OwnedTest, ReleasedBrickIgnoresServerPosesUntilHandedBackWithKeepZero)
{
    int32_t i = owned_brick(7, 0);
    world.store->bricks[i].welded_to_anchored = 0;
    send(0x07, peer_le16(1) + peer_le32(7) + peer_f32s({4, 0, 0}));
    const Brick &b = world.store->bricks[i];
    // Finds the record by entity, not by brick id; a negative result means there is none. Its
    // released mark is what holds the server's poses back.
    int32_t l = loose_brick_find(b.entity);
    ASSERT_GE(l, 0);
    EXPECT_EQ(world.store->loose[l].released, 1);
    // Builds a pose update for one brick. Flag 0x01 announces the position and 0x10 a
    // keep-simulation byte, which the caller adds as the tail.
    auto update = [](uint8_t flags, float x, const std::string &tail) {
        return peer_le16(1) + peer_le32(7) + std::string(1, (char)flags) + peer_f32s({x, 0, 0}) + tail;
    };
    const double before = b.smooth.target_pos[0];
    send(0x28, update(0x01, 3, ""));   // no keep-simulation byte
    EXPECT_EQ(b.smooth.target_pos[0], before) << "a released brick keeps flying";
    // Keep-simulation 0 is not enough by itself: the brick has to be simulated here when it
    // arrives, so the mark stays set.
    send(0x28, update(0x11, 3, std::string(1, '\0')));   // keep 0, but not simulated here
    EXPECT_EQ(b.smooth.target_pos[0], before);
    EXPECT_EQ(world.store->loose[l].released, 1);
    test_clock_set(103.0);
    send(0x1C, peer_le16(1) + peer_le32(7) + peer_le32(5));
    ASSERT_EQ(b.simulated_here, 1);
    send(0x28, update(0x11, 3, std::string(1, '\1')));   // a simulated brick ignores keep 1
    EXPECT_EQ(b.smooth.target_pos[0], before);
    // The update that hands the brick over also sets its pose and clears the mark, so the next one
    // needs no further condition.
    send(0x28, update(0x11, 5, std::string(1, '\0')));
    EXPECT_EQ(b.smooth.target_pos[0], 5.0) << "handed back: the update goes on";
    EXPECT_EQ(world.store->loose[l].released, 0);
    send(0x28, update(0x11, 6, std::string(1, '\0')));
    EXPECT_EQ(b.smooth.target_pos[0], 6.0);
}

TEST_F(OwnedTest, InterestListTakesNearbyBricksThenTheRotatingCursor)
{
    character_local()->position[0] = 0;
    for (int i = 0; i < 40; i++) {
        int32_t k = world.add_brick(100 + i, "", CONTAINER_ROOT, i % 2 == 1);   // odd ones anchored
        // Bricks 100 to 129 stand next to the character and 130 to 139 far away. Fifteen of the
        // near ones are unanchored, more than the twelve the nearby part takes.
        entity_get(world.pool, world.store->bricks[k].entity)->position[0] = i < 30 ? 1.0 : 500.0;
    }
    net_send_interest_tick(&net);
    auto f = sent();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].type, 0x87);
    const uint8_t *p = (const uint8_t *)f[0].payload.data();
    // Twelve nearby ids and twelve from the cursor. The first part takes 100, 102 and so on to
    // 122, so the cursor passes those and adds 101, 103 and so on to 123.
    ASSERT_EQ(net_get_u16(p), 24);
    for (int i = 0; i < 12; i++) EXPECT_EQ(net_get_i32(p + 2 + 4 * i), 100 + 2 * i) << "nearby unanchored first";
    EXPECT_EQ(net_get_i32(p + 2 + 4 * 12), 101) << "then the cursor from the start, skipping listed ids";

    test_clock_set(100.05);
    net_send_interest_tick(&net);
    EXPECT_TRUE(sent().empty()) << "at most every 0.08 s";
    test_clock_set(100.09);
    // The refused call at 100.05 did not restart the interval, or this one would come too early as
    // well.
    net_send_interest_tick(&net);
    f = sent();
    ASSERT_EQ(f.size(), 1u);
    p = (const uint8_t *)f[0].payload.data();
    // The nearby part again ends at 122, so brick 124, where the cursor stopped, is not listed yet
    // and comes first.
    EXPECT_EQ(net_get_i32(p + 2 + 4 * 12), 124) << "the cursor went on past the bricks it looked at";
}

// The nearby part of the list walks only the unanchored bricks: a tick over a
// place of anchored bricks looks at none of them, and a brick the server lets
// loose (0x1E) or anchors is walked or passed from then on.
TEST_F(OwnedTest, InterestListWalksOnlyTheUnanchoredBricks)
{
    character_local()->position[0] = 0;
    for (int i = 0; i < 500; i++) world.add_brick(100 + i, "", CONTAINER_ROOT, true);
    int32_t loose = world.add_brick(700, "", CONTAINER_ROOT, false);
    // Returns how many bricks the tick visited and the first id it listed, or -1 if no frame went
    // out. Calls need times more than 0.08 s apart, or the rate limit holds the frame back.
    auto tick = [&](double at) {
        test_clock_set(at);
        int64_t before = bricks_visited();
        net_send_interest_tick(&net);
        auto f = sent();
        EXPECT_EQ(f.size(), 1u);
        return std::make_pair(bricks_visited() - before, f.empty() ? -1 : net_get_i32((const uint8_t *)f[0].payload.data() + 2));
    };
    // Of 501 bricks one is visited, the loose one, and although it was added last it leads the
    // list.
    EXPECT_EQ(tick(100.0), std::make_pair((int64_t)1, (int32_t)700));
    // A full update for one brick in which just the anchored byte varies. The zero bytes need
    // strings with an explicit length.
    auto full = [](int32_t id, bool anchored) {
        return peer_le16(1) + peer_le32(id) + "\x01" + std::string("\x00", 1) + std::string(1, anchored ? '\x01' : '\x00') +
               "\x01" + peer_f32s({0, 0, 0, 0, 0, 0, 4, 1, 2, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0}) + peer_le32(0);
    };
    send(0x1E, full(150, false));
    send(0x1E, full(700, true));
    // Still a single visit, now to brick 150: the updates put it among the unanchored bricks and
    // took 700 out.
    EXPECT_EQ(tick(100.2), std::make_pair((int64_t)1, (int32_t)150));
    EXPECT_EQ(world.store->bricks[loose].anchored, 1);
}

TEST_F(OwnedTest, DriveInputRepeatsOnlyAfterATenthOfASecondAndStopsOnce)
{
    net_send_drive_input(&net, 0, 0, 0);
    EXPECT_TRUE(sent().empty()) << "not driving: nothing to stop";
    // The first input for a brick goes out at once.
    net_send_drive_input(&net, 12, 1, 0);
    test_clock_set(100.05);
    // Dropped, not queued: three frames are expected in the end, and the next call has to pass the
    // direction again.
    net_send_drive_input(&net, 12, 0, 1);   // same brick, new direction, within 0.1 s
    test_clock_set(100.11);
    net_send_drive_input(&net, 12, 0, 1);
    // A stop does not wait for the tenth of a second, since it goes out at the same clock time as
    // the input before it. The second stop finds nothing being driven and sends nothing.
    net_send_drive_input(&net, 0, 0, 0);
    net_send_drive_input(&net, 0, 0, 0);
    auto f = sent();
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(net_get_i32((const uint8_t *)f[0].payload.data()), 12);
    // The payload is the brick id followed by two floats, so offset 8 holds the last argument,
    // here the new direction sent at 100.11.
    EXPECT_EQ(net_get_f32((const uint8_t *)f[1].payload.data() + 8), 1.0f);
    EXPECT_EQ(net_get_i32((const uint8_t *)f[2].payload.data()), 0);
}

}  // namespace
