// The real frame function against the test game server, on an injected world
// clock: the tool list fills the toolbar, key 1 equips and the avatar holds
// the tool, a click sends the activation, H uses gear, Backspace drops,
// the touch extra button uses gear while touch controls are on, and walking
// into a loose crate sends the drive input at most every 0.1 s.
#include "avatar/avatar.h"
#include "avatar/camera.h"
#include "avatar/character.h"
#include "avatar/tools.h"
#include "net/game.h"
#include "net/protocol/connection.h"
#include "net/protocol/script_bridge.h"
#include "net/protocol/wire.h"
#include "platform/platform.h"
#include "world/instance.h"
#include "platform/input.h"
#include "script/session_queries.h"
#include "tests/support/game_fixture.h"
#include "tests/support/game_peer.h"
#include "tests/support/world_fixture.h"
#include "ui/hotbar.h"
#include "ui/touch.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

std::string bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

double g_now = 50.0;
double test_now() { return g_now; }

class ToolFrames : public GameRootTest {
protected:
    GamePeer *peer = nullptr;
    void TearDown() override
    {
        if (peer) {
            game_peer_open_gate(peer);
            game_peer_stop(peer);
        }
        world_set_clock(nullptr);
        GameRootTest::TearDown();
    }
    static void frame()
    {
        g_now += 1.0 / 60.0;
        game_frame(1.0 / 60.0);
        usleep(1000);
    }
    // Frames until done holds (two minutes: only a run that already failed gets there).
    template <class F> static bool frames_until(F done)
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!done() && std::chrono::steady_clock::now() < give_up) frame();
        return done();
    }
    // The client's frames of one type sent so far (five more frames run first).
    // A mark of a type the client never sends goes after them on the same
    // stream: once the server has it, everything sent before it is there too.
    std::vector<GamePeerFrame> sent(uint8_t type)
    {
        for (int i = 0; i < 5; i++) frame();
        const uint8_t kMark = 0xFE;
        const std::string mark = "mark" + std::to_string(++marks);
        // Three minutes at most: only a run that already failed gets there.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        auto waiting = [&] { return std::chrono::steady_clock::now() < give_up && !usleep(1000); };
        while (!net_flush(&g_game.connection) && waiting()) {}   // a best-effort frame starts on an empty queue
        net_send(&g_game.connection, kMark, mark.data(), (uint32_t)mark.size());
        std::vector<GamePeerFrame> out;
        bool marked = false;
        auto seen = [&] {
            out.clear();
            for (const GamePeerFrame &f : game_peer_frames(peer)) {
                if (f.type == kMark && f.payload == mark) return marked = true;
                if (f.type == type) out.push_back(f);
            }
            return false;
        };
        while (!seen() && waiting()) net_flush(&g_game.connection);
        EXPECT_TRUE(marked) << "the mark never reached the server " << game_peer_error(peer);
        return out;
    }
    int marks = 0;
    static void tap(int key)
    {
        input_key_press(key);
        frame();
        input_key_release(key);
        frame();
    }
};

TEST_F(ToolFrames, ToolbarKeysClicksAndDriving)
{
    RecordSpec plate;
    plate.id = 1, plate.pos[1] = -0.5f, plate.size[0] = 64, plate.size[1] = 1, plate.size[2] = 64;
    RecordSpec crate;
    crate.id = 2, crate.anchored = 0, crate.pos[1] = 1, crate.pos[2] = -4;
    crate.size[0] = crate.size[1] = crate.size[2] = 2;
    const std::string welcome = peer_frame(0x1B, peer_le16(2) + peer_le16(1) + peer_le32(9));
    const std::string world = peer_frame(0x01, bytes(snapshot_chunk(2, {plate, crate})));
    const std::string spawn = peer_frame(0x22, peer_f32s({0, 3, 0}));
    const std::string tools = peer_frame(0x09, std::string("\x02\x05Sword\x0eRocketLauncher", 22));
    peer = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""},
                            {PEER_SEND, 0, welcome + world + spawn + tools}});   // then it records what comes
    ASSERT_NE(peer, nullptr);
    g_game.joining = 1;
    ASSERT_TRUE(game_client_init());
    world_set_clock(test_now);
    ASSERT_TRUE(game_peer_connect(&g_game.connection, "127.0.0.1", game_peer_port(peer)));
    g_game.session.online = 1;
    ASSERT_TRUE(frames_until([] { return world_is_loaded() && toolbar()->count == 2; })) << game_peer_error(peer);
    EXPECT_STREQ(toolbar()->slots[1].name, "RocketLauncher");
    ASSERT_TRUE(frames_until([] { return !character_local()->frozen; }));   // the spawn wait found the floor

    tap('1');
    EXPECT_EQ(toolbar()->selected, 1);
    EXPECT_STREQ(hotbar_equipped_tool_name(), "Sword");
    EXPECT_EQ(avatar_local_model()->holding_tool, 1);

    input_mouse_press(0);
    frame();
    input_mouse_release(0);
    std::vector<GamePeerFrame> shots = sent(0x82);
    ASSERT_EQ(shots.size(), 1u);
    ASSERT_EQ(shots[0].payload.size(), 5u + 37u);
    EXPECT_EQ(shots[0].payload.substr(0, 6), std::string("\x05Sword", 6));
    const uint8_t *p = (const uint8_t *)shots[0].payload.data() + 6;
    float dir[3] = {net_get_f32(p), net_get_f32(p + 4), net_get_f32(p + 8)};
    EXPECT_NEAR(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2], 1.0, 1e-4);
    EXPECT_NEAR(net_get_f32(p + 16), character_local()->position[1] + 2.0, 1e-3);   // origin above the centre
    EXPECT_GT(toolbar()->slots[0].cooldown, 0.0f);

    tap('H');
    EXPECT_TRUE(sent(0x8C).empty());   // no gear worn
    avatar_local_look()->accessories[3] = 77;
    tap('H');
    EXPECT_EQ(sent(0x8C).size(), 1u);
    // With touch controls on, the extra button shows while gear is worn and uses it.
    g_game.settings.force_mobile_controls = 1;
    frame();
    ASSERT_TRUE(touch_is_enabled());
    EXPECT_TRUE(touch_began(5, 640, 400, false, 409, 304)) << "the extra button at this size";
    touch_ended(5);
    EXPECT_EQ(sent(0x8C).size(), 2u);
    g_game.settings.force_mobile_controls = 0;
    frame();
    EXPECT_FALSE(touch_is_enabled());

    tap(8);
    std::vector<GamePeerFrame> drops = sent(0x8D);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].payload, std::string("\x05Sword", 6));
    EXPECT_EQ(toolbar()->selected, 0);

    // With no tool a click on a brick is the server's "PartClicked" with its object id;
    // the pointer over a brick without click listeners or the ray-hit flag stays an arrow.
    float sx = 0, sy = 0;
    ASSERT_TRUE(world_to_screen({0, 1, -4}, &sx, &sy));
    input_set_cursor(sx, sy);
    frame();
    EXPECT_FALSE(platform_hover_cursor());
    input_mouse_press(0);
    frame();
    input_mouse_release(0);
    std::vector<GamePeerFrame> clicks = sent(0x82);
    ASSERT_EQ(clicks.size(), 2u);   // the Sword's shot, then the click
    EXPECT_EQ(clicks[1].payload, std::string("\x0bPartClicked", 12) + peer_le32(2));
    brick_get(brick_index_of(2))->clickable = 1;
    frame();
    EXPECT_TRUE(platform_hover_cursor());
    input_set_cursor(1, 1);   // the sky
    frame();
    EXPECT_FALSE(platform_hover_cursor());

    // Forward is -z at yaw 0: the character walks into the crate and keeps pushing.
    camera_main()->yaw = 0;
    input_key_press('W');
    for (int i = 0; i < 60; i++) frame();
    input_key_release('W');
    int drives = 0;
    for (const GamePeerFrame &f : sent(0x89))
        drives += f.payload.size() == 12 && net_get_i32((const uint8_t *)f.payload.data()) == 2;
    EXPECT_GE(drives, 3);    // walking against it drives it again and again
    EXPECT_LE(drives, 11);   // but at most every 0.1 s of the 1 s walk
}

} // namespace
