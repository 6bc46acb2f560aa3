// The real client's chat against the test game server: a line from Bob shows
// under the chat button in his name colour, and '/', "hello :smile:" and Enter
// typed into the window reach the server as one chat line with the emoji.
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/x_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(HudChatBinary, TypedLineWithShortcodeReachesTheServerAndBobIsColoured)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    std::string bob = peer_frame(0x30, std::string("\x03") + "Bob" + "hi there");
    std::vector<GamePeerStep> steps = peer_steps_floor_join();   // 7 steps, to the game view
    steps.insert(steps.end(), {{PEER_SEND, 0, bob}, {PEER_GATE, 0, ""},   // 8: Bob's line shows
                               {PEER_AWAIT, 0x30, ""}, {PEER_GATE, 0, ""}});
    GamePeer *game = game_peer_start(steps);
    ASSERT_NE(game, nullptr);
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("hudchat", &dirs));
    pid_t pid = test_client_join(web_peer_base_url(web), game_peer_port(game), dirs);
    ASSERT_GT(pid, 0);
    bool shown = game_peer_wait(game, 8);
    EXPECT_TRUE(shown) << game_peer_error(game) << game_peer_frame_types(game) << test_read_file(dirs.out + ".err");
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    int coloured = 0;
    // The closed chat shows recent lines from y = 56 under the chat button for
    // five seconds of the client's frames; polled until the name shows (the
    // bound is reached only by a run whose line never showed).
    auto bob_shown = [&] {
        if (!test_client_grab_window(pid, &rgb, &w, &h)) return false;
        coloured = 0;
        for (int y = 54; y < 76 && y < h; y++)
            for (int x = 14; x < 80 && x < w; x++) {
                const unsigned char *p = &rgb[((size_t)y * w + x) * 3];
                coloured += std::abs(p[0] - 215) < 24 && std::abs(p[1] - 197) < 24 && std::abs(p[2] - 154) < 24;
            }
        return coloured > 4;
    };
    if (shown) test_wait_for(bob_shown, 120);
    EXPECT_GT(coloured, 4) << "Bob's name in (215, 197, 154)";
    if (coloured <= 4 && !rgb.empty()) {
        XCapture pic;
        pic.width = w, pic.height = h, pic.rgb = rgb;
        x_capture_save_png(pic, std::string(QG_BINARY_DIR) + "/hud_chat_capture.png");
    }
    EXPECT_TRUE(test_client_type(pid, "/hello :smile:\n"));
    game_peer_open_gate(game);
    bool sent = shown && game_peer_wait(game, 10);
    EXPECT_TRUE(sent) << game_peer_error(game) << game_peer_frame_types(game);
    std::string line;
    for (const GamePeerFrame &f : game_peer_frames(game))
        if (f.type == 0x30) line = f.payload;
    EXPECT_EQ(line, "hello \xF0\x9F\x98\x84");
    game_peer_open_gate(game);
    test_client_close_window(pid);
    EXPECT_EQ(test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, nullptr), 0) << test_read_file(dirs.out + ".err");
    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(dirs.root);
}

} // namespace
