// The real client at the lowest quality (its scene multisampled as a player's
// is), joined to the test game server (a floor and 420 bricks), runs a
// LocalScript that sends "F" to the server every frame and, after 15 frames,
// makes 16 explosions of radius 400 at the player in one frame. The server
// reads each message as it arrives, so the gap between two "F" is the length
// of the client's frame between them: no frame while the explosions live may
// be held for many times the run's ordinary frame (their cost per frame is the
// benchmark's to measure).
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"
#include "tests/support/x_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

std::vector<RecordSpec> floor_and_bricks()
{
    std::vector<RecordSpec> world(1);
    world[0].id = 1;
    world[0].pos[1] = -0.5f;
    world[0].size[0] = world[0].size[2] = 400, world[0].size[1] = 1;
    for (uint32_t i = 0; i < 420; i++) {
        RecordSpec b;
        b.id = 2 + i;
        b.pos[0] = (float)(i % 21) * 9.0f - 90, b.pos[1] = 2, b.pos[2] = (float)(i / 21) * 9.0f - 95;
        b.size[0] = b.size[1] = b.size[2] = 4;
        b.colour[0] = 0.3f + (float)(i % 5) * 0.1f, b.colour[2] = 0.3f + (float)(i % 3) * 0.2f;
        world.push_back(b);
    }
    return world;
}

// Frames are counted, not timed (the frame handler's dt is capped by the loop):
// 15 ordinary frames, the explosions, "Gone" once 1.3 s of frame time has
// passed (they live 1.25 s of it), then 10 ordinary frames more.
const char kScript[] = "local n, t, boom, gone = 0, 0, nil, nil\n"
                       "RunModule.Frame:Connect(function(dt)\n"
                       "  n = n + 1\n"
                       "  t = t + dt\n"
                       "  if n == 15 then\n"
                       "    boom = t\n"
                       "    FireServer('Boom')\n"
                       "    for i = 1, 16 do Explosion.new(0, 2, 0, 400) end\n"
                       "  elseif boom and not gone and t >= boom + 1.3 then\n"
                       "    gone = n\n"
                       "    FireServer('Gone')\n"
                       "  elseif gone and n == gone + 10 then\n"
                       "    FireServer('Done')\n"
                       "  end\n"
                       "  FireServer('F')\n"
                       "end)\n";

bool named(const GamePeerFrame &f, const char *name)
{
    std::string n(name);
    return f.type == 0x82 && f.payload.size() > n.size() && (uint8_t)f.payload[0] == n.size() &&
           f.payload.compare(1, n.size(), n) == 0;
}

TEST(ExplosionFramesBinary, SixteenHugeExplosionsHoldNoFrame)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    const std::string welcome = peer_frame(0x1B, peer_le16(1) + peer_le16(1) + peer_le32(9));
    std::vector<RecordSpec> world = floor_and_bricks();
    std::string build = peer_frame(0x01, bytes(snapshot_chunk((int32_t)world.size(), world))) +
                        peer_frame(0x22, peer_f32s({0, 4, 0})) + peer_frame(0x20, peer_le32(2) + kScript);
    GamePeer *game = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome},
                                      {PEER_AWAIT, 0x85, ""}, {PEER_SEND, 0, build}});
    ASSERT_NE(game, nullptr);
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("explosionframes", &dirs));
    // At the lowest quality, as the benchmark's frame.
    std::string exe;
    ASSERT_TRUE(test_client_private_install(dirs, &exe));
    ASSERT_TRUE(test_write_file(dirs.root + "/install/options.cfg", "gfx_quality=0\n" QG_TEST_OPTIONS));
    pid_t pid = test_client_join(web_peer_base_url(web), game_peer_port(game), dirs, exe);
    ASSERT_GT(pid, 0);

    auto seen = [&](const char *name) {
        for (const GamePeerFrame &f : game_peer_frames(game))
            if (named(f, name)) return true;
        return false;
    };
    ASSERT_TRUE(test_wait_for([&] { return seen("Boom"); }, 120)) << game_peer_error(game) << test_read_file(dirs.out + ".err");
    // A picture of the explosions only when asked for: taking it may hold a frame.
    const char *dump = std::getenv("QG_TEST_DUMP");
    XCapture pic;
    if (dump) {
        usleep(300000);
        if (test_client_grab_window(pid, &pic.rgb, &pic.width, &pic.height)) x_capture_save_png(pic, dump);
    }
    bool done = test_wait_for([&] { return seen("Done"); }, 180);
    int rc = test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, "[Net]");
    EXPECT_EQ(rc, 0) << test_read_file(dirs.out + ".err");
    ASSERT_TRUE(done) << "the script ran to its end";

    // Frame lengths: gaps between successive "F". Ordinary frames: from the fifth
    // (past the first ones, which load) to the explosions, and after they are gone.
    std::vector<double> ticks;
    double boom = -1, gone = -1;
    for (const GamePeerFrame &f : game_peer_frames(game)) {
        if (named(f, "F")) ticks.push_back(f.at);
        if (named(f, "Boom") && boom < 0) boom = f.at;
        if (named(f, "Gone") && gone < 0) gone = f.at;
    }
    ASSERT_GT(ticks.size(), 30u);
    ASSERT_TRUE(boom > 0 && gone > boom);
    double ordinary = 0, during = 0;
    int frames_during = 0;
    std::string gaps;
    for (size_t i = 5; i < ticks.size(); i++) {
        double gap = ticks[i] - ticks[i - 1];
        bool living = ticks[i] > boom && ticks[i - 1] < gone;   // any frame that overlaps them
        if (living) during = std::max(during, gap), frames_during++;
        else ordinary = std::max(ordinary, gap);
        gaps += std::to_string((int)(gap * 1e3)) + (living ? "* " : " ");
    }
    // What the explosions cost a frame is measured against the same frame
    // without them in bench/render/explosion_frame_bench.cpp; here only a frame
    // held for seconds against this run's ordinary frames (tens of milliseconds
    // on an idle machine), as before the effects were bounded, fails: the bound
    // follows the machine's speed in this same run.
    EXPECT_GE(frames_during, 2);
    const double bound = 10 * ordinary + 0.25;
    EXPECT_LT(during, bound) << "bound " << bound * 1e3 << " ms; longest frame " << during * 1e3 << " ms while the explosions live, " << ordinary * 1e3
                           << " ms otherwise; frames in ms (* while they live): " << gaps;
    std::printf("longest frame: %.1f ms while the explosions live (%d frames), %.1f ms otherwise: %s\n", during * 1e3,
                frames_during, ordinary * 1e3, gaps.c_str());

    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(dirs.root);
}

}  // namespace
