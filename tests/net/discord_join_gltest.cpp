// A friend's join from the desktop chat client, under the real frame
// function: the fake chat client (a temporary XDG_RUNTIME_DIR) sends
// ACTIVITY_JOIN from the offline world; "4x2" joins nothing, "42" joins place
// 42 through the test web API's ticket and the test game server.
#include "net/game.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/presence.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/ipc_peer.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The ticket requests among the web peer's requests (the frames also fetch pictures).
std::vector<WebPeerRequest> tickets(WebPeer *web)
{
    std::vector<WebPeerRequest> out;
    for (const WebPeerRequest &r : web_peer_requests(web))
        if (r.path.find("join_ticket.php") != std::string::npos) out.push_back(r);
    return out;
}

TEST(DiscordJoin, JoinFromTheOfflineWorldGoesThroughTheTicketAndTheGameServer)
{
    if (!test_gl_context_open(64, 64)) GTEST_SKIP() << "no display";
    std::string old_cwd = test_enter_game_root("discord_join");
    ASSERT_FALSE(old_cwd.empty());
    for (const char *obj : {"assets/avatar.obj", "assets/new.obj"})
        test_write_file(obj, test_read_file(std::string(QG_SOURCE_DIR) + "/" + obj));
    std::string runtime = test_temp_dir("discord_runtime");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    setenv("QG_LOCAL_SITE", web_peer_base_url(web).c_str(), 1);
    setenv("QG_LOCAL_TCP", "127.0.0.1", 1);
    api_use_local_site();
    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(9));
    GamePeer *game = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome},
                                      {PEER_GATE, 0, ""}});
    ASSERT_NE(game, nullptr);
    api_set_game_server("127.0.0.1", game_peer_port(game));

    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    ASSERT_TRUE(game_client_init());
    ASSERT_TRUE(world_is_loaded());   // the offline default world
    presence_init("123456");

    FakeIpc chat;
    ASSERT_TRUE(chat.listen_at(runtime + "/discord-ipc-0"));
    chat.tick = [] {
        http_pump_completions();
        game_frame(1.0 / 60.0);
    };
    chat.greet();
    chat.dispatch("ACTIVITY_JOIN", {{"secret", "4x2"}});
    chat.pump_until([] { return false; }, 300);
    EXPECT_TRUE(tickets(web).empty());
    EXPECT_FALSE(g_game.joining);

    chat.dispatch("ACTIVITY_JOIN", {{"secret", "42"}});
    ASSERT_TRUE(chat.pump_until([&] { return game_peer_frames(game).size() >= 1; }, 20000)) << game_peer_error(game);
    std::vector<WebPeerRequest> reqs = tickets(web);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].form["action"], "create");
    EXPECT_EQ(reqs[0].form["game_id"], "42");
    std::vector<GamePeerFrame> sent = game_peer_frames(game);
    EXPECT_EQ(sent[0].type, 0x80);
    EXPECT_EQ(sent[0].payload.substr(0, 4), peer_le32(42));
    EXPECT_TRUE(g_game.session.online);
    // The presence now names the game and offers the join.
    bool told = chat.pump_until([&] {
        uint32_t op;
        FakeIpc::Json j;
        return chat.in.size() >= 8 && chat.read(&op, &j) && j["cmd"] == "SET_ACTIVITY" &&
               j["args"]["activity"]["details"] == "Playing game 42";
    });
    EXPECT_TRUE(told);

    game_peer_open_gate(game);
    on_shutdown();
    input_reset_keys();
    chat.stop();
    game_peer_stop(game);
    web_peer_stop(web);
    api_set_base_url(nullptr);
    unsetenv("XDG_RUNTIME_DIR");
    (void)!chdir(old_cwd.c_str());
    test_remove_tree(runtime);
}

}  // namespace
