// Player replication through the real dispatcher: a remote player joining,
// moving with interpolation and leaving, the local state's send rule, player
// records whose length fits two layouts, and messages one byte too short.
#include "avatar/character.h"
#include "avatar/ragdoll.h"
#include "avatar/session_view.h"
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/protocol/players.h"
#include "tests/support/game_peer.h"
#include "tests/support/player_records.h"
#include "tests/support/world_fixture.h"
#include "ui/hotbar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

std::string be32(uint32_t v) { return peer_be32(v); }

std::string f32s(std::initializer_list<float> v) { return peer_f32s(v); }

// Drops the request and never calls the callback, so a look that asks for its assets stays without
// them and no test reaches the network.
void no_fetch(const char *, HttpCallback, void *) {}

// Record head: id, colour, shirt 11, pants 12, head 13, style/package word.
std::string record_head(int32_t id, const char *colour = "#ff8000", uint32_t style_word = 8 * 7 + 3)
{
    PeerLook look;
    look.colour = colour;
    look.style_word = style_word;
    return peer_player_head(id, look);
}

std::string body103(int32_t id) { return peer_player_body103(id); }

std::string bob_record(int32_t id, int32_t user_id) { return peer_player_record(id, "Bob", user_id); }

std::string state_msg(int32_t id, float x, float y, float z, float heading, uint8_t anim = 1)
{
    // 21 bytes: id 4, four floats 16, animation 1. Tests append the optional tool part behind
    // this.
    return peer_le32((uint32_t)id) + f32s({x, y, z, heading}) + std::string(1, (char)anim);
}

// Runs the game's global state against one end of a socket pair. fd is the server's end, so what a
// test writes there is what the client reads in its next network step.
struct PlayersTest : ::testing::Test {
    WorldFixture world;
    int fd = -1;
    void SetUp() override
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        avatar_look_set_fetch(no_fetch);
        players_reset();
        // After the memset the socket would be 0, which is a valid descriptor; -1 marks it as not
        // open until the pair is made.
        g_game.connection.socket = -1;
        g_game.session.protocol_level = 1;
        g_game.session.hello_sent = 1;
        g_game.session.local_player_id = 1;
        world_set_loaded(true);
        // Has to follow the memset, which would wipe the connection's socket.
        fd = game_peer_pair(&g_game.connection);
        ASSERT_GE(fd, 0);
        *character_local() = CharacterController{};
        *toolbar() = Toolbar{};
        ragdoll_destroy(ragdoll_local());
        // The clock moves only when a test sets it; the times in the tests count on from 100.
        test_clock_set(100.0);
    }
    void TearDown() override
    {
        players_reset();
        tool_meshes_reset();
        *toolbar() = Toolbar{};
        avatar_look_set_fetch(nullptr);
        net_close(&g_game.connection);
        if (fd >= 0) close(fd);
    }
    // One server message through the socket and the frame's network step.
    void server(uint8_t type, const std::string &payload)
    {
        // The step that reads this message can also send the local state, so frames from the
        // client may gather unread at fd.
        std::string f = peer_frame(type, payload);
        ASSERT_EQ(write(fd, f.data(), f.size()), (ssize_t)f.size());
        net_frame_step(game_net());
    }
    bool client_silent()
    {
        // A timeout of 0 asks only whether bytes are waiting already, so call this after the
        // network step that might have sent them.
        pollfd pf = {fd, POLLIN, 0};
        return poll(&pf, 1, 0) == 0;
    }
    PlayerRecord *find(int32_t id) { return player_get(player_find(id)); }
    // Dereferences the record unchecked: the id must belong to a player who is present.
    SceneEntity *entity(int32_t id) { return entity_get(world.pool, find(id)->entity); }
};

TEST_F(PlayersTest, BobJoinsMovesWithInterpolationAndLeaves)
{
    server(0x10, bob_record(7, 4242));
    PlayerRecord *bob = find(7);
    ASSERT_NE(bob, nullptr);
    EXPECT_STREQ(bob->name, "Bob");
    EXPECT_EQ(bob->user_id, 4242);
    EXPECT_EQ(bob->look.shirt, 11);
    EXPECT_EQ(bob->look.head, 13);
    // The default style word is 8 * 7 + 3 = 59: the remainder by 8 is the style, 3, and the
    // quotient is the package, 7.
    EXPECT_EQ(bob->look.style, 3);
    EXPECT_EQ(bob->look.package, 7);
    EXPECT_EQ(bob->look.gears[10], 510);
    EXPECT_EQ(bob->look.emotes[7], 907);
    // The green part of #ff8000 is 0x80, which is 128 of 255.
    EXPECT_NEAR(bob->look.colour[1], 128 / 255.0, 1e-9);
    EXPECT_EQ(player_count(), 1);
    // The one slot number indexes the session view, the remote avatars and the ragdolls. It is
    // kept because the id no longer finds it once Bob has left.
    int slot = player_find(7);
    EXPECT_TRUE(session_view()->players[slot].in_use);
    EXPECT_EQ(avatar_remote(slot)->entity, bob->entity);

    test_clock_set(101.0);
    server(0x11, state_msg(7, 0, 10, 0, 0));   // first update: placed at once
    // The entity stands 2.625 below the height sent, and heading 0 shows as a rotation of 270.
    EXPECT_DOUBLE_EQ(entity(7)->position[1], 10 - 2.625);
    EXPECT_FLOAT_EQ((float)entity(7)->rotation[1], 270.0f);

    test_clock_set(101.1);
    server(0x11, state_msg(7, 2, 10, 0, 0));
    EXPECT_FLOAT_EQ(bob->step, 0.105f);          // 0.1 s apart, times 1.05
    // The message only sets the target; the entity moves when the interpolation runs. 0.0525 s is
    // half of the 0.105 s step, so it gets from 0 to 1 of 2 studs, and a far longer frame stops at
    // the target.
    EXPECT_DOUBLE_EQ(entity(7)->position[0], 0.0);
    remote_players_interpolate(0.0525f);
    EXPECT_NEAR(entity(7)->position[0], 1.0, 1e-6);
    remote_players_interpolate(1.0f);
    EXPECT_DOUBLE_EQ(entity(7)->position[0], 2.0);

    double moving[3] = {bob->velocity[0], bob->velocity[1], bob->velocity[2]};
    EXPECT_NEAR(moving[0], 20.0, 1e-6) << "2 studs in 0.1 s";
    test_clock_set(101.2);
    // 0.1 stud and 1 degree from the last target is too little to count as a move. The receive
    // time stays at 101.1 as well.
    server(0x11, state_msg(7, 2.1f, 10, 0, 1));   // a repeat: the move is not restarted
    EXPECT_FLOAT_EQ(bob->progress, 1.0f);
    EXPECT_DOUBLE_EQ(bob->last_receive, 101.1);
    for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(bob->velocity[k], moving[k]) << "nor the velocity estimate " << k;

    // A laser hit holds the move until its time has run out.
    test_clock_set(101.3);
    server(0x11, state_msg(7, 4, 10, 0, 0));
    // Each frame interpolates before it counts down. The first leaves 0.04 s, so the second is
    // still held and then ends at 0, not below. Counting down first would let the second frame
    // move Bob.
    bob->laser_hit = 0.1f;
    for (int i = 0; i < 2; i++) {
        remote_players_interpolate(0.06f);
        remote_players_count_down(0.06f);
    }
    EXPECT_DOUBLE_EQ(entity(7)->position[0], 2.0);
    EXPECT_FLOAT_EQ(bob->laser_hit, 0.0f);
    remote_players_interpolate(1.0f);
    EXPECT_DOUBLE_EQ(entity(7)->position[0], 4.0);

    // Death starts the ragdoll once; reviving ends it and places Bob at once.
    Ragdoll *rd = ragdoll_remote(slot);
    server(0x11, state_msg(7, 2, 10, 0, 0, 6));
    EXPECT_TRUE(rd->active);
    // Running a second off changes the lifetime, so a ragdoll started over by the repeated death
    // message would not read 3.0 below.
    ragdoll_update(rd, true, 1.0f);
    server(0x11, state_msg(7, 2, 10, 0, 0, 6));
    EXPECT_TRUE(bob->dead);
    EXPECT_FLOAT_EQ(rd->lifetime, 3.0f);
    test_clock_set(101.4);
    // Any animation but 6 from a dead player revives him, here with 0. The 48 studs are not
    // glided: progress is 1 straight away.
    server(0x11, state_msg(7, 50, 10, 0, 0, 0));
    EXPECT_FALSE(bob->dead);
    EXPECT_FALSE(rd->active);
    EXPECT_DOUBLE_EQ(entity(7)->position[0], 50.0);
    EXPECT_FLOAT_EQ(bob->progress, 1.0f);
    EXPECT_DOUBLE_EQ(bob->last_receive, 101.4);

    // A held tool is stored and its mesh asked for.
    server(0x11, state_msg(7, 50, 10, 0, 0, 1) + peer_le32(0) + "\x05" + "Sword");
    EXPECT_STREQ(bob->tool_name, "Sword");
    EXPECT_NE(tool_mesh_find("Sword"), nullptr);
    server(0x11, state_msg(7, 2, 10, 0, 0, 6));   // dead again as he leaves

    // Copied now, because the record is given up when Bob leaves and must not be read afterwards.
    int32_t e = bob->entity;
    EXPECT_TRUE(rd->active);
    server(0x12, peer_le32(7));
    EXPECT_FALSE(rd->active);
    EXPECT_EQ(player_find(7), -1);
    EXPECT_EQ(player_count(), 0);
    EXPECT_EQ(entity_get(world.pool, e), nullptr);
    EXPECT_FALSE(session_view()->players[slot].in_use);
}

TEST_F(PlayersTest, RejoinUnderANewIdReplacesTheOldRecord)
{
    server(0x10, bob_record(7, 4242));
    // The user id 4242 is what ties the two joins together; the player ids differ.
    server(0x10, bob_record(8, 4242));
    EXPECT_EQ(player_find(7), -1);
    ASSERT_NE(find(8), nullptr);
    EXPECT_EQ(player_count(), 1);
}

TEST_F(PlayersTest, LocalStateIsSentOnChangeAndEvery015Seconds)
{
    CharacterController *c = character_local();
    c->position[0] = 3;
    c->position[1] = 4;
    c->facing_yaw = 300;
    net_frame_step(game_net());
    std::vector<GamePeerFrame> f = game_peer_read_frames(fd, 1);
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0].type, 0x81);
    ASSERT_EQ(f[0].payload.size(), 34u);
    // The position goes out as it is, without the 2.625 offset, while yaw 300 goes out as heading
    // 30: a quarter turn on, wrapped at 360.
    EXPECT_EQ(f[0].payload.substr(0, 16), f32s({3, 4, 0, 30}));

    test_clock_set(100.1);   // standing still: nothing yet
    net_frame_step(game_net());
    EXPECT_TRUE(client_silent());
    test_clock_set(100.15);
    net_frame_step(game_net());
    ASSERT_EQ(game_peer_read_frames(fd, 1).size(), 1u);

    // The clock still stands at 100.15, so only the change of position can cause this frame.
    c->position[0] = 3.5;   // a move goes out at once
    net_frame_step(game_net());
    f = game_peer_read_frames(fd, 1);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].payload.substr(0, 4), f32s({3.5f}));

    // The equipped tool goes out with its name.
    Toolbar *t = toolbar();
    std::snprintf(t->slots[0].name, sizeof t->slots[0].name, "Sword");
    t->slots[0].present = 1;
    // The selection counts from 1, so 1 means slots[0].
    t->count = t->selected = 1;
    net_frame_step(game_net());
    f = game_peer_read_frames(fd, 1);
    ASSERT_EQ(f.size(), 1u);
    // The five letters of the name make 34 into 39. Its length byte comes right after the 21 bytes
    // of position, heading and animation.
    ASSERT_EQ(f[0].payload.size(), 39u);
    EXPECT_EQ(f[0].payload.substr(21, 6), "\x05Sword");

    c->dead = 1;
    // 0.85 s after the last frame one would be long due, so the silence comes from the death
    // alone.
    test_clock_set(101.0);
    net_frame_step(game_net());
    EXPECT_TRUE(client_silent());
}

// Tails after the record head; gear bytes are zero unless the case sets byte 31.
TEST_F(PlayersTest, RecordLayoutAndNameByLength)
{
    // layout is the offset at which the name part starts. The head is 27 bytes, so one more word
    // makes 31 and three make 39. The Tom record is 31 + 1 + 3 + 4 = 39 bytes, as long as a
    // nameless layout 39, but its length byte fits exactly and 31 wins.
    struct Case {
        const char *what;
        std::string record;
        int layout;
        const char *name;
        int32_t user_id;
    } cases[] = {
        {"31 bytes, no name", record_head(1) + be32(5), 31, "", 0},
        {"layout 31, 3-byte name fits 39 too", record_head(1) + be32(5) + "\x03Tom" + peer_le32(77), 31, "Tom", 77},
        {"layout 39, no name", record_head(1) + be32(5) + be32(6) + be32(7), 39, "", 0},
        {"layout 39, 8-byte name and id", record_head(1) + std::string(12, '\0') + "\x08" + "Kimberly" +
                                               peer_le32(99), 39, "Kimberly", 99},
        {"raw name Tom", record_head(1) + be32(5) + "Tom", 31, "Tom", 0},
        {"raw name with id", body103(1) + "Tomas" + peer_le32(0x01000000), 103, "Tomas", 0x01000000},
        {"raw printable tail is all name", body103(1) + "Tomas", 103, "Tomas", 0},
        {"layout 103", bob_record(1, 5), 103, "Bob", 5},
        {"a malformed name is repaired", record_head(1) + be32(5) + "\x04T\xC3m\x1b" + peer_le32(77), 31,
         "T\xEF\xBF\xBDm\x1b", 77},
    };
    for (const Case &k : cases) {
        const uint8_t *p = (const uint8_t *)k.record.data();
        uint32_t n = (uint32_t)k.record.size();
        EXPECT_EQ(player_record_name_offset(p, n), k.layout) << k.what;
        char name[32];
        // Starts at -1 so that an expected 0 shows that the call wrote it.
        int32_t uid = -1;
        player_record_name(p, n, name, &uid);
        EXPECT_STREQ(name, k.name) << k.what;
        EXPECT_EQ(uid, k.user_id) << k.what;
    }
    // 31 characters and the terminator fill the 32-byte buffer.
    std::string raw = body103(1) + std::string(40, 'x');   // cut to 31
    char name[32];
    int32_t uid;
    player_record_name((const uint8_t *)raw.data(), (uint32_t)raw.size(), name, &uid);
    EXPECT_EQ(std::string(name), std::string(31, 'x'));
}

TEST_F(PlayersTest, EachMessageOneByteShortChangesNothing)
{
    server(0x10, bob_record(7, 4242));
    // A copy of the whole record, so that the memcmp below notices a change in any field.
    PlayerRecord before = *find(7);
    for (uint8_t type : {0x10, 0x11, 0x12, 0x14, 0x15, 0x16, 0x1F}) {
        uint32_t min = net_message_info(type)->min_len;
        // The payload starts with Bob's id, so a handler that ran in spite of the length would
        // find him and change or remove him. The length comes from the message table, one below
        // its minimum.
        std::string p = peer_le32(7) + std::string(64, '\x01');
        p.resize(min - 1);
        // Dispatched directly instead of through the socket, to see the refusal in the return
        // value.
        EXPECT_FALSE(net_dispatch(game_net(), type, (const uint8_t *)p.data(), (uint32_t)p.size())) << (int)type;
        ASSERT_NE(find(7), nullptr) << (int)type;
        EXPECT_EQ(std::memcmp(find(7), &before, sizeof before), 0) << (int)type;
        EXPECT_EQ(player_count(), 1);
        EXPECT_EQ(player_local_badges(), 0);
    }
}

TEST_F(PlayersTest, BadgesNameColourAndTrackedPose)
{
    server(0x10, bob_record(7, 4242));
    server(0x14, peer_le32(7) + "\x05");
    server(0x14, peer_le32(99) + "\x02");   // no such player: the local player's
    EXPECT_EQ(find(7)->badges, 5);
    EXPECT_EQ(player_local_badges(), 2);
    server(0x16, peer_le32(7) + std::string("\xff\x01\x10\x20\x30", 5));
    EXPECT_FLOAT_EQ(find(7)->transparency, 1.0f);
    EXPECT_EQ(find(7)->name_rgb[2], 0x30);

    int slot = player_find(7);
    server(0x1F, peer_le32(7) + "\x03" + f32s({1, 2, 3, 0, 0, 0, 1}));
    EXPECT_TRUE(avatar_remote(slot)->has_tracked_pose);
    EXPECT_FLOAT_EQ(avatar_remote(slot)->pose.head_pos[2], 3.0f);
    // Three floats are too few for the block that flag 2 announces, and the pose from the whole
    // message before stays in force.
    server(0x1F, peer_le32(7) + "\x02" + f32s({1, 2, 3}));   // announced block missing: ignored
    EXPECT_TRUE(avatar_remote(slot)->has_tracked_pose);
}

}  // namespace
