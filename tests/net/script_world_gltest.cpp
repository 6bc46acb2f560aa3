// The real client runs a place's LocalScript against the test game server: the
// script turns its brick red every frame, sends "Ping" with a table to the
// server, and the server's "Pong" (naming a second brick) reaches the script's
// MessageFromServer handler, which turns that brick blue. Both colours are
// read back from the window.
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Pixels that are mostly one channel: 0 red, 2 blue.
int count_pure(const std::vector<unsigned char> &rgb, int channel)
{
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        int c = rgb[i + channel], o1 = rgb[i + (channel + 1) % 3], o2 = rgb[i + (channel + 2) % 3];
        if (c > 90 && c > 2 * o1 + 20 && c > 2 * o2 + 20) n++;
    }
    return n;
}

const char kScript[] = "local me = script.Parent\n"
                       "RunModule.Frame:Connect(function() me.Color = Color.new(255, 0, 0) end)\n"
                       "MessageModule.MessageFromServer:Connect(function(name, v)\n"
                       "  if name == 'Pong' and v then v.Color = Color.new(0, 0, 255) end\n"
                       "end)\n"
                       "FireServer('Ping', {n = 5})\n";

TEST(ScriptWorldBinary, LocalScriptColoursBricksAndTalksToTheServer)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    const std::string welcome = peer_frame(0x1B, peer_le16(1) + peer_le16(1) + peer_le32(9));
    std::string build = peer_floor_world({record_cube(2, -5, 3, 0, 5), record_cube(3, 5, 3, 0, 5)}) +
                        peer_frame(0x20, peer_le32(2) + kScript);
    // Pong from the server (sender 0): the value is the part with object id 3.
    std::string pong = peer_frame(0x82, peer_le32(0) + "\x04Pong" + std::string("\xA7\x01\x06", 3) + peer_le32(3));
    std::vector<GamePeerStep> steps = {
        {PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome}, {PEER_AWAIT, 0x85, ""},
        {PEER_SEND, 0, build},      {PEER_AWAIT, 0x82, ""}, {PEER_GATE, 0, ""},     // after 6: red, not yet blue
        {PEER_SEND, 0, pong},       {PEER_AWAIT, 0x81, ""}, {PEER_AWAIT, 0x81, ""}, {PEER_GATE, 0, ""},
    };
    GamePeer *game = game_peer_start(steps);
    ASSERT_NE(game, nullptr);
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("scriptworld", &dirs));
    pid_t pid = test_client_join(web_peer_base_url(web), game_peer_port(game), dirs);
    ASSERT_GT(pid, 0);

    bool pinged = game_peer_wait(game, 6);
    EXPECT_TRUE(pinged) << game_peer_error(game) << test_read_file(dirs.out + ".err");
    std::vector<unsigned char> before, after;
    int w = 0, h = 0;
    // The script's red brick drawn, and no blue yet: the server has not answered.
    EXPECT_TRUE(test_wait_for([&] { return test_client_grab_window(pid, &before, &w, &h) && count_pure(before, 0) > 200; }, 60));
    game_peer_open_gate(game);
    bool ponged = pinged && game_peer_wait(game, 10);
    EXPECT_TRUE(ponged) << game_peer_error(game);
    // The answer's colour shows within a few frames; a loaded machine draws them slowly.
    bool grabbed = false;
    for (int tries = 0; tries < 600; tries++) {   // a minute at most
        usleep(100000);
        grabbed = test_client_grab_window(pid, &after, &w, &h);
        if (grabbed && count_pure(after, 2) > 200) break;
    }
    EXPECT_TRUE(grabbed);
    game_peer_open_gate(game);
    int rc = test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, "[Net]");
    EXPECT_EQ(rc, 0) << test_read_file(dirs.out + ".err");

    std::string ping;
    for (const GamePeerFrame &f : game_peer_frames(game))
        if (f.type == 0x82 && ping.empty()) ping = f.payload;
    // {n = 5}: a table of one entry, string key "n", integer 5.
    EXPECT_EQ(ping, std::string("\x04Ping\xA7\x01\x07\x01\x00\x01n\x08\x05\x00\x00\x00", 17));
    EXPECT_LT(count_pure(before, 2), 50) << "no blue before the server's answer";
    EXPECT_GT(count_pure(after, 0), 200) << "the script's brick is red";
    EXPECT_GT(count_pure(after, 2), 200) << "the answer's brick is blue";

    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(dirs.root);
}

} // namespace
