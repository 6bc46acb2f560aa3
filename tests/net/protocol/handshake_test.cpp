// Handshake and session messages: the level adopted from a welcome, hello
// and client information layouts, kick reasons, permissions and free camera.
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "platform/log.h"
#include "tests/support/game_peer.h"
#include "tests/support/player_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// Each test gets its own GameState. It starts without a socket, and a test that checks outgoing
// frames connects one with game_peer_pair and keeps the far end in other, which TearDown closes.
struct HandshakeTest : ::testing::Test {
    std::unique_ptr<GameState> g{new GameState()};
    // Has to stay declared after g, because members are initialised in declaration order and this
    // one uses g.get().
    NetContext net = game_net_of(g.get());
    int other = -1;
    void SetUp() override
    {
        g->connection.socket = -1;
        g->session.online = 1;
        g->session.protocol_level = 1;
        g->session.last_ownership_flag = -1;
        g->settings.gfx_quality = 3;
    }
    void TearDown() override
    {
        net_close(&g->connection);
        if (other >= 0) close(other);
    }
    // Hands the payload straight to the handler table, past framing and the receive buffer, and
    // ignores whether it was accepted.
    void dispatch(uint8_t type, const std::string &p)
    {
        net_dispatch(&net, type, (const uint8_t *)p.data(), (uint32_t)p.size());
    }
};

TEST_F(HandshakeTest, WelcomeAdoptsALevelThisClientSpeaks)
{
    struct Case { uint16_t highest, lowest, level; };
    // The level is the server's highest cut to 3, then raised to its lowest if it falls below
    // that: 5/2 gives 3, and 1/2 gives 2 although the server named 1 as its highest.
    const Case cases[] = {{5, 2, 3}, {1, 2, 2}, {2, 0, 2}, {0, 0, 0}, {9, 3, 3}, {0xFFFF, 1, 3}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.highest << "/" << k.lowest);
        // The id is read as signed, so 0xFFFFFFFE arrives as -2.
        dispatch(0x1B, peer_le16(k.highest) + peer_le16(k.lowest) + peer_le32(0xFFFFFFFE));
        EXPECT_EQ(g->session.protocol_level, k.level);
        EXPECT_EQ(g->session.local_player_id, -2);
        EXPECT_EQ(g->session.last_ownership_flag, -1);   // closed: no 0x85 went out
    }
}

// A server whose lowest level is above ours is never told a level it refuses:
// the connection ends with the reason the disconnected screen shows.
TEST(HandshakeWelcome, LowestLevelAboveOursEndsTheConnection)
{
    for (uint16_t lowest : {4, 7, 0xFFFF}) {
        SCOPED_TRACE(lowest);
        GameState &g = g_game;
        // g_game is shared by the whole process, so its session is cleared before each round and
        // again at the end, to keep one round's disconnect out of the next.
        g.session = {};
        g.session.online = 1;
        g.session.protocol_level = 1;
        g.session.last_ownership_flag = -1;
        int other = game_peer_pair(&g.connection);
        ASSERT_GE(other, 0);
        // A highest level of 9 would pass by itself, since it is cut to 3; it is the lowest level
        // that ends the connection here.
        std::string p = peer_le16(9) + peer_le16(lowest) + peer_le32(5);
        net_dispatch(game_net(), 0x1B, (const uint8_t *)p.data(), (uint32_t)p.size());
        EXPECT_EQ(g.session.disconnected, 1);
        EXPECT_EQ(g.session.online, 0);
        // The level and the id keep their values from before the message, so a refused welcome is
        // not adopted in part.
        EXPECT_EQ(g.session.protocol_level, 1);
        EXPECT_EQ(g.session.local_player_id, 0);
        EXPECT_EQ(g.session.last_ownership_flag, -1);   // no client information went out
        EXPECT_FALSE(net_connected(&g.connection));
        std::string want = "protocol level " + std::to_string(lowest) + "; this client speaks up to 3";
        EXPECT_NE(std::string(g.session.disconnect_reason).find(want), std::string::npos) << g.session.disconnect_reason;
        char byte;
        // A read of 0 means end of stream. Had a frame gone out before the close, this would
        // return 1 byte instead.
        EXPECT_EQ(read(other, &byte, 1), 0);   // closed without a frame
        close(other);
        g.session = {};
    }
}

TEST_F(HandshakeTest, HelloFormsAreCutToTheirLimits)
{
    other = game_peer_pair(&g->connection);
    ASSERT_GE(other, 0);
    // Both forms begin with the number as four little-endian bytes. A name follows directly and is
    // cut from 70 to 63 characters; a ticket follows a 0x01 byte and is cut from 40 to 32. An
    // empty name leaves just the four bytes.
    net_send_hello_name(&g->connection, 9, std::string(70, 'n').c_str());
    net_send_hello_ticket(&g->connection, 9, std::string(40, 't').c_str());
    net_send_hello_name(&g->connection, 9, "");
    std::vector<GamePeerFrame> f = game_peer_read_frames(other, 3);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].payload, peer_le32(9) + std::string(63, 'n'));
    EXPECT_EQ(f[1].payload, peer_le32(9) + "\x01" + std::string(32, 't'));
    EXPECT_EQ(f[2].payload, peer_le32(9));
}

TEST_F(HandshakeTest, ClientInformationCarriesTheOwnershipFlag)
{
    struct Case { unsigned char online, live, allow; int quality; int flag; };
    // The flag is 1 when the client is online and either the live settings have arrived without
    // allow_netown or the quality is below 3. Row one shows that allow_netown 0 does not count
    // before the live settings arrive, and row five that being offline gives 0 whatever the rest
    // says.
    const Case cases[] = {
        {1, 0, 0, 3, 0}, {1, 1, 1, 3, 0}, {1, 1, 0, 3, 1}, {1, 0, 0, 2, 1}, {0, 1, 0, 1, 0},
    };
    other = game_peer_pair(&g->connection);
    ASSERT_GE(other, 0);
    for (const Case &k : cases) {
        g->session.online = k.online;
        g->session.live_settings_received = k.live;
        g->session.allow_netown = k.allow;
        g->settings.gfx_quality = k.quality;
        // The welcome is what triggers the 0x85 frame. The first two rows both give flag 0 and
        // still get a frame each, so an unchanged flag does not hold it back.
        dispatch(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(1));
        std::vector<GamePeerFrame> f = game_peer_read_frames(other, 1);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].type, 0x85);
        // The length byte 7 and the text are separate literals because a hex escape takes in every
        // hex digit that follows, so "\x0726" would be read as one number.
        EXPECT_EQ(f[0].payload, peer_le16(3) + "\x07" "26.4.13" + std::string(1, (char)k.flag));
        EXPECT_EQ(g->session.last_ownership_flag, k.flag);
    }
}

TEST_F(HandshakeTest, KickReasonDefaultAndCut)
{
    struct Case { std::string payload, reason; };
    // An empty payload gets the default text, and 200 characters are cut to 127.
    const Case cases[] = {{"", "Kicked from server"}, {"Rules", "Rules"}, {std::string(200, 'r'), std::string(127, 'r')}};
    for (const Case &k : cases) {
        // Set again in each round, because the kick both unloads the world and takes the session
        // offline.
        world_set_loaded(true);
        g->session.online = 1;
        dispatch(0x13, k.payload);
        EXPECT_EQ(std::string(g->session.kick_reason), k.reason);
        EXPECT_EQ(g->session.kicked, 1);
        EXPECT_EQ(g->session.online, 0);
        EXPECT_FALSE(world_is_loaded());
    }
}

TEST_F(HandshakeTest, KickReasonIsRepairedAndEscapedOnTheTerminal)
{
    g->session.online = 1;
    // The kick line is read from standard output, so verbose logging is on just for this dispatch
    // and is switched off again before the checks.
    log_set_verbose(1);
    testing::internal::CaptureStdout();
    dispatch(0x13, "Bye \x1b[2J\x1b]0;pwned\x07 \xFF \xC3\xA9");
    std::string out = testing::internal::GetCapturedStdout();
    log_set_verbose(0);
    // The stored reason is repaired but not escaped: the invalid byte FF becomes the replacement
    // character EF BF BD, the valid pair C3 A9 stays, and the control bytes remain. Escaping
    // happens on the way to the log.
    EXPECT_STREQ(g->session.kick_reason, "Bye \x1b[2J\x1b]0;pwned\x07 \xEF\xBF\xBD \xC3\xA9");
    EXPECT_NE(out.find("kicked: Bye \\x1B[2J\\x1B]0;pwned\\x07 \xEF\xBF\xBD \xC3\xA9\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST_F(HandshakeTest, PermissionsAndPreview)
{
    struct Case { uint8_t bits; unsigned char preview, debug, respawn; };
    // Bit 0 allows the debug camera and bit 1 forbids respawning. Preview turns the debug camera
    // on whatever bit 0 says but leaves respawning to bit 1, so bits 2 with preview give 1 and 0.
    const Case cases[] = {{0, 0, 0, 1}, {1, 0, 1, 1}, {2, 0, 0, 0}, {3, 0, 1, 0}, {0, 1, 1, 1}, {2, 1, 1, 0}};
    for (const Case &k : cases) {
        g->session.preview = k.preview;
        dispatch(0x23, std::string(1, (char)k.bits));
        EXPECT_EQ(g->session.debug_camera_allowed, k.debug) << int(k.bits);
        EXPECT_EQ(g->session.respawn_allowed, k.respawn) << int(k.bits);
    }
}

TEST_F(HandshakeTest, FreeCameraStartsOnceForRepeatedModeOne)
{
    dispatch(0x24, "\x01");
    EXPECT_EQ(g->session.freecam_active, 1);
    g->session.freecam_active = 0;          // left by the player; a repeat must not restart it
    dispatch(0x24, "\x01");
    EXPECT_EQ(g->session.freecam_active, 0);
    // Switched on by hand so that mode 2 has an active camera to end.
    g->session.freecam_active = 1;
    dispatch(0x24, "\x02");
    EXPECT_EQ(g->session.freecam_mode, 2);
    EXPECT_EQ(g->session.freecam_active, 0);
    // After mode 2, mode 1 is a change again and not a repeat, so the camera starts.
    dispatch(0x24, "\x01");
    EXPECT_EQ(g->session.freecam_active, 1);
}

}  // namespace

namespace {

// The numbers of the avatar look are expected in big-endian order, unlike those of the other
// payloads in the test below.
std::string be32(uint32_t v) { return peer_be32(v); }

TEST_F(HandshakeTest, CatalogueClientMessageLayouts)
{
    other = game_peer_pair(&g->connection);
    ASSERT_GE(other, 0);
    // Package and style travel as one number, package * 8 + style: 0 and 5 give the 5 expected in
    // the first frame, and 70000 with a style out of range gives 560000 in the second.
    NetAvatarLook look = {"#A1B2C3", 11, 12, 13, 0, 5, {}, {}};
    for (int i = 0; i < 11; i++) look.gears[i] = 100 + i;
    for (int i = 0; i < 8; i++) look.emotes[i] = 200 + i;
    net_send_avatar_look(&g->connection, &look);
    look.package = 70000;
    look.style = 9;                                   // out of range: sent as 0
    net_send_avatar_look(&g->connection, &look);
    const int32_t pairs[40][2] = {{1, 2}, {3, 4}};
    net_send_broken_connectors(&g->connection, pairs, 2);
    net_send_broken_connectors(&g->connection, pairs, 40);   // cut to 32
    net_send_broken_connectors(&g->connection, pairs, 0);    // nothing
    net_send_purchase_result(&g->connection, 0, 1, 1);       // nothing: id not positive
    net_send_purchase_result(&g->connection, 55, 1, 1);
    net_send_friend_action(&g->connection, 4, 321);
    // Six frames are expected from eight calls. A frame from one of the two calls that should send
    // nothing would shift those behind it and fail the type checks below.
    std::vector<GamePeerFrame> f = game_peer_read_frames(other, 6);
    ASSERT_EQ(f.size(), 6u);
    std::string tail;
    for (int i = 0; i < 11; i++) tail += be32(100 + i);
    for (int i = 0; i < 8; i++) tail += be32(200 + i);
    EXPECT_EQ(f[0].type, 0x84);
    EXPECT_EQ(f[0].payload, "#A1B2C3" + be32(11) + be32(12) + be32(13) + be32(5) + tail);
    // Offset 19 is the 7 characters of the colour plus three 4-byte numbers.
    EXPECT_EQ(f[1].payload.substr(19, 4), be32(70000 * 8));
    EXPECT_EQ(f[2].type, 0x88);
    EXPECT_EQ(f[2].payload, peer_le16(2) + peer_le32(1) + peer_le32(2) + peer_le32(3) + peer_le32(4));
    // A 2-byte count and 32 pairs of 8 bytes make 258 bytes.
    EXPECT_EQ(f[3].payload.size(), 2u + 8 * 32);
    EXPECT_EQ(f[4].type, 0x8A);
    EXPECT_EQ(f[4].payload, peer_le32(55) + "\x01\x01");
    EXPECT_EQ(f[5].type, 0x40);
    EXPECT_EQ(f[5].payload, "\x04" + peer_le32(321));
}

TEST_F(HandshakeTest, ReliableSendToAGonePeerClosesTheConnection)
{
    other = game_peer_pair(&g->connection);
    ASSERT_GE(other, 0);
    close(other);
    // Closed already, so TearDown must not close this descriptor a second time.
    other = -1;
    net_send(&g->connection, 0x81, "x", 1);           // best effort: dropped, connection stays
    EXPECT_TRUE(net_connected(&g->connection));
    net_send_hello_name(&g->connection, 1, "n");      // reliable
    EXPECT_FALSE(net_connected(&g->connection));
    EXPECT_EQ(g->connection.socket, -1);
}

}  // namespace

#include "avatar/character.h"
#include "world/world_lookups.h"
#include "tests/support/world_fixture.h"

namespace {

TEST(Spawn, HeldWhileTheWorldBuildsAndAppliedWhenItEnds)
{
    // This test runs on the global state that game_net() and the world callbacks use, so it starts
    // from zeroed memory and binds the world to it by hand.
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    g_game.connection.socket = -1;
    instance_store_clear(&g_game.store);
    world_bind(&g_game.pool, nullptr, &g_game.store, &g_game.stream);
    game_register_world_callbacks();   // the build hands the spawn to the game
    std::vector<RecordSpec> recs(2);
    recs[1].id = 2;
    std::vector<uint8_t> chunk = snapshot_chunk(2, recs);
    std::vector<uint8_t> spawn;
    put_f32(spawn, 1);
    put_f32(spawn, 2);
    put_f32(spawn, 3);
    net_dispatch(game_net(), 0x01, chunk.data(), (uint32_t)chunk.size());
    net_dispatch(game_net(), 0x22, spawn.data(), (uint32_t)spawn.size());
    EXPECT_FALSE(world_is_loaded());
    // The chunk came first and its bricks are not built yet, so the spawn is kept pending and the
    // world does not count as loaded.
    EXPECT_EQ(g_game.stream.spawn_pending, 1);
    // Each call advances the build; the limit of 1000 makes a build that never ends fail the test
    // and not hang it.
    for (int i = 0; i < 1000 && !world_is_loaded(); i++) world_stream_step();
    EXPECT_TRUE(world_is_loaded());
    EXPECT_EQ(g_game.store.brick_count, 2);
    // The character stands 0.1 beside the spawn point, so x = 1 becomes 1.1.
    EXPECT_DOUBLE_EQ(character_local()->position[0], 1.1);
    // once built, a spawn completes at once
    world_set_loaded(false);
    // Eight bytes hold two of the three floats. They are not used in part: y becomes the default
    // 5, not the 2 that was sent.
    net_dispatch(game_net(), 0x22, spawn.data(), 8);   // short: (0, 5, 0)
    EXPECT_TRUE(world_is_loaded());
    EXPECT_DOUBLE_EQ(character_local()->position[1], 5);
    world_free_stream_buffers();
    // Unbinding keeps later tests from working on g_game through the world's pointers.
    world_bind(nullptr, nullptr, nullptr, nullptr);
}

// A spawn of numbers no body can hold: not finite keeps the default, huge is held.
TEST(Spawn, NumbersAreCheckedBeforeTheCharacterGetsThem)
{
    // The check comes before the 0.1 offset in x and z: 3e38 is held at 1e6 and then becomes 1e6 +
    // 0.1. Values that are not finite fall back to (0, 5, 0), which ends as (0.1, 5, 0.1).
    struct { const char *what; float at[3]; double want[3]; } cases[] = {
        {"huge", {3e38f, 5, -3e38f}, {1e6 + 0.1, 5, -1e6 + 0.1}},
        {"not finite", {NAN, INFINITY, -INFINITY}, {0.1, 5, 0.1}},
    };
    for (const auto &c : cases) {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        g_game.connection.socket = -1;
        instance_store_clear(&g_game.store);
        world_bind(&g_game.pool, nullptr, &g_game.store, &g_game.stream);
        game_register_world_callbacks();
        // Marks the world as built, so the spawn is applied during the dispatch and does not wait
        // for a build.
        g_game.stream.built = 1;
        std::vector<uint8_t> spawn;
        for (float f : c.at) put_f32(spawn, f);
        net_dispatch(game_net(), 0x22, spawn.data(), (uint32_t)spawn.size());
        for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(character_local()->position[k], c.want[k]) << c.what << " " << k;
        world_bind(nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace
