// A slow join under the real frame function: the service holds the ticket and
// the game server holds its accept until the test lets each go, and all the
// while the frames keep coming, each one a loading frame, until the join completes.
#include "net/game.h"
#include "net/join.h"
#include "net/protocol/connection.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/input.h"
#include "screens/status.h"
#include "tests/support/client_process.h"
#include "tests/support/game_fixture.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The connection's clock, held by the test while it holds the connect: the
// client's wait on the address then lasts as long as the server's queue stays
// full and the kernel's next SYN takes, on any machine and under any schedule
// of SYNs; released, it runs on from where it stood.
struct HeldClock {
    bool held;
    double at, behind;
} g_clock = {false, 0, 0};
double held_clock() { return g_clock.held ? g_clock.at : platform_monotonic_seconds() - g_clock.behind; }
void held_clock_hold()
{
    g_clock.at = held_clock();
    g_clock.held = true;
}
void held_clock_release()
{
    if (!g_clock.held) return;
    g_clock.behind = platform_monotonic_seconds() - g_clock.at;
    g_clock.held = false;
}

TEST(JoinFrames, LoadingFramesKeepComingWhileTheTicketAndTheConnectWait)
{
    if (!test_gl_context_open(64, 64)) GTEST_SKIP() << "no display";
    setenv("QG_PRODUCTION_SITE", "off", 1);
    char cwd[1024];
    std::string old_cwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
    std::string root = test_scratch_root("join_frames");
    ASSERT_EQ(chdir(root.c_str()), 0);
    test_write_file("options.cfg", "gfx_quality=0\n" QG_TEST_OPTIONS);
    for (const char *obj : {"assets/avatar.obj", "assets/new.obj"})
        test_write_file(obj, test_read_file(std::string(QG_SOURCE_DIR) + "/" + obj));

    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    web_peer_hold(web, "join_ticket.php:create");
    setenv("QG_LOCAL_SITE", web_peer_base_url(web).c_str(), 1);
    setenv("QG_LOCAL_TCP", "127.0.0.1", 1);
    api_use_local_site();

    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    g_game.joining = 1;   // as start-up does for a join: no default world
    ASSERT_TRUE(game_client_init());
    ASSERT_FALSE(world_is_loaded());
    g_game.session.place_id = 12;
    // The server holds its accept (the client's SYNs are dropped) until a frame
    // has started with the connect pending.
    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(9));
    GamePeer *game = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome},
                                      {PEER_AWAIT, 0x85, ""}, {PEER_SEND, 0, peer_frame(0x22, "")}, {PEER_GATE, 0, ""}},
                                     true);
    ASSERT_NE(game, nullptr);
    // The frame's clock is the test's: every frame is 1/60 s long. A few loading
    // frames first, so that the driver's first-frame work is not counted against
    // the waits below.
    const double dt = 1.0 / 60.0;
    int ticket_frames = 0, connect_frames = 0, frames = 0, ticket_titles = 0, connect_titles = 0;
    bool accept_released = false;
    for (; frames < 3; frames++) game_frame(dt);
    net_set_clock(held_clock);
    test_on_scope_end(&g_clock, [](void *) { net_set_clock(nullptr); });   // whatever path the test ends by
    held_clock_hold();
    session_join_game(12, 0, "127.0.0.1", game_peer_port(game), false);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!world_is_loaded() && !g_game.session.disconnected && std::chrono::steady_clock::now() < give_up) {
        bool connecting = g_game.connection.connecting != 0;
        bool waiting_ticket = session_join_pending() && !connecting;
        // The ticket comes once enough loading frames were seen waiting for it;
        // the accept once a frame starts with the connect out and unanswered.
        if (waiting_ticket && ticket_frames == 10) web_peer_release(web, "join_ticket.php:create");
        if (g_game.connection.connecting == 2 && !accept_released) {
            game_peer_release_accept(game);
            accept_released = true;
        }
        if (!connecting && connect_frames > 0) held_clock_release();
        http_pump_completions();
        game_frame(dt);
        frames++;
        if (waiting_ticket) ticket_frames++;
        if (connecting) connect_frames++;
        if (!world_is_loaded()) ASSERT_NEAR(g_game.load_timer, frames * dt, 1e-3 * frames);   // a loading frame
        // Each frame's loading screen names the step still under way.
        if (session_join_pending()) {
            EXPECT_STREQ(status_last_title(), g_game.connection.connecting ? "Connecting" : "Joining") << frames;
            (g_game.connection.connecting ? connect_titles : ticket_titles)++;
        } else if (!world_is_loaded()) {
            EXPECT_STREQ(status_last_title(), "Loading...") << "the world's own load is plain loading";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    held_clock_release();
    EXPECT_FALSE(g_game.session.disconnected) << g_game.session.disconnect_reason;
    EXPECT_TRUE(world_is_loaded());
    EXPECT_FALSE(g_game.joining);
    EXPECT_TRUE(g_game.session.online);
    // A call that waited for the ticket would leave it one frame, not the ten
    // counted before it was let go; a connect that waited inside a frame would
    // never be seen pending at a frame's start.
    EXPECT_GE(ticket_frames, 10);
    EXPECT_GE(connect_frames, 1);
    EXPECT_GE(ticket_titles, 1);
    EXPECT_GE(connect_titles, 1);
    // A failed join ends the test here, not after the server's own long wait.
    if (world_is_loaded()) {
        EXPECT_TRUE(game_peer_wait(game, 5)) << game_peer_error(game);
        EXPECT_EQ(game_peer_error(game), "");
        std::vector<GamePeerFrame> sent = game_peer_frames(game);
        EXPECT_GE(sent.size(), 1u);
        if (!sent.empty()) EXPECT_EQ(sent[0].payload, peer_le32(12) + "\x01" "T1");
    }

    game_peer_open_gate(game);
    on_shutdown();
    input_reset_keys();
    game_peer_stop(game);
    web_peer_stop(web);
    api_set_base_url(nullptr);
    (void)!chdir(old_cwd.c_str());
    test_remove_tree(root);
}

// A load given up from the loading screen: Leave is offered once the load has
// taken 8 s, and taking it ends the join and returns to the menus.
class LoadingScreen : public GameRootTest {};

TEST_F(LoadingScreen, LeaveComesAfterEightSecondsAndReturnsToTheMenus)
{
    ASSERT_TRUE(game_client_init());
    g_game.settings.always_play_cpu_limit = 1;   // the software rasterizer saturates the CPU
    g_game.mode.in_menus = 0;
    world_set_loaded(false);
    g_game.joining = 1;
    g_game.load_timer = 1.0f;
    input_key_press(32);
    game_frame(1.0 / 60);
    EXPECT_EQ(g_game.joining, 1) << "no Leave before 8 s";
    EXPECT_EQ(g_game.mode.in_menus, 0);
    input_reset_keys();
    g_game.load_timer = 8.5f;
    game_frame(1.0 / 60);
    input_key_press(32);
    game_frame(1.0 / 60);
    EXPECT_EQ(g_game.joining, 0);
    EXPECT_EQ(g_game.mode.in_menus, 1);
    EXPECT_EQ(g_game.load_timer, 0.0f);
}

}  // namespace
