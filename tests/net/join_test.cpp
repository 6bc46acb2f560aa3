// Joining: ticket requests, the link's sign-in check, the join's steps to the
// hello, a friend's join from the chat client, Play from the home screen, and
// the failures that end a join on the disconnected screen.
#include "net/web/webapi.h"

#include "avatar/avatar.h"
#include "avatar/character.h"
#include "net/web/account_state.h"
#include "net/protocol/dispatch.h"
#include "net/game.h"
#include "net/join.h"
#include "net/world_reset.h"
#include "platform/files.h"
#include "platform/http.h"
#include "script/session_queries.h"
#include "screens/screens.h"
#include "tests/support/fetch_recorder.h"
#include "tests/support/game_peer.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "world/entity.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The frames of a join: downloads delivered, then the join's step, until it
// has ended (bounded so that a fault fails the test, not the run).
void run_join()
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session_join_pending() && std::chrono::steady_clock::now() < give_up) {
        http_pump_completions();
        session_join_step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(session_join_pending());
}

struct TicketReply { int calls = 0; std::string body; bool has_body = false; };

void on_ticket_reply(const char *, const unsigned char *body, size_t len, void *user)
{
    TicketReply *t = (TicketReply *)user;
    t->calls++;
    t->has_body = body != nullptr;
    if (body) t->body.assign((const char *)body, len);
}

class JoinService : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_temp_dir("join");
        platform_set_data_dir(dir.c_str());
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        account_reset();
        avatar_look_reset();   // an earlier test's look would be undressed by this one's sign-in
        g_game.connection.socket = -1;
        peer = web_peer_start();
        ASSERT_NE(peer, nullptr);
        // Local mode keeps every address on this machine: the service is the
        // test web API and the game server host is 127.0.0.1.
        setenv("QG_LOCAL_SITE", web_peer_base_url(peer).c_str(), 1);
        setenv("QG_LOCAL_TCP", "127.0.0.1", 1);
        api_use_local_site();
        web_peer_add_account(peer, {"", "", "Ann", 7, "qgtok_ann", "", "", ""});
        web_peer_add_account(peer, {"", "", "Eve", 66, "qgtok_eve", "", "", ""});
        // The look a join wears asks for its pictures and meshes: recorded, never
        // answered, so no decode job outlives the test into one without a context.
        fetch_recorder_install();
    }
    void TearDown() override
    {
        if (session_join_pending()) session_return_to_menu();
        // The look a join dressed goes, and with it the body reads and clothes
        // still on their way: nothing of it lands in (or undresses in) a later test.
        avatar_look_reset();
        net_close(&g_game.connection);
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        account_reset();
        web_peer_stop(peer);
        http_set_timeouts_ms(0, 0);
        api_set_base_url(nullptr);
        platform_set_data_dir("");
        test_remove_tree(dir);
        avatar_look_reset();   // the look the join wore asks for nothing in the next test
        fetch_recorder_remove();
    }
    std::string dir;
    WebPeer *peer = nullptr;
};

TEST_F(JoinService, TicketFormsCarryTheEncodedToken)
{
    const char *odd = "qgtok_&=+ x";
    web_peer_add_account(peer, {"", "", "Odd", 8, odd, "", "", ""});
    TicketReply replies[2];
    api_join_ticket(nullptr, 12, true, 0, false, false, on_ticket_reply, &replies[0]);
    api_join_ticket(odd, 12, false, 3, true, true, on_ticket_reply, &replies[1]);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((replies[0].calls == 0 || replies[1].calls == 0) && std::chrono::steady_clock::now() < give_up) {
        http_pump_completions();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const TicketReply &r : replies) {
        EXPECT_EQ(r.calls, 1);
        EXPECT_TRUE(join_ticket_from_reply(r.has_body ? r.body.c_str() : nullptr).ok);
    }
    std::vector<WebPeerRequest> log = web_peer_requests(peer);
    std::sort(log.begin(), log.end(), [](const WebPeerRequest &a, const WebPeerRequest &b) { return a.body < b.body; });
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body, "shadowed=0&preview=0&action=create&game_id=12&guest=1&ver=26.4.13");
    EXPECT_EQ(log[1].body, "shadowed=1&preview=1&action=create&game_id=12&session_token=qgtok_%26%3D%2B%20x"
                           "&server_id=3&ver=26.4.13");
    EXPECT_EQ(log[1].form["session_token"], odd);
    EXPECT_EQ(log[1].path, "/api/join_ticket.php");
}

TEST_F(JoinService, FailuresEndOnTheDisconnectedScreen)
{
    struct Case {
        const char *setup;   // what the service does with the ticket request
        const char *reason;
        const char *line;    // on standard error
    };
    const Case cases[] = {
        {"refuse", "Invalid session", "[Auth] Failed to get join ticket: Invalid session\n"},
        {"unreachable", "Could not reach the game server.", ""},
        // the service's replies stay changed from here on
        {"html", "Could not get join ticket.", "[Auth] Failed to get join ticket: unknown\n"},
        {"hold", "Network error", "[Auth] Join ticket request failed\n"},   // last: the service stays silent from here on
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setup);
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        account_reset();
        g_game.connection.socket = -1;
        account_sign_in("", 0, std::strcmp(c.setup, "refuse") == 0 ? "qgtok_nobody" : "qgtok_ann");
        if (std::strcmp(c.setup, "html") == 0)
            web_peer_set_reply(peer, "join_ticket.php:create", {502, "<html>Bad gateway</html>", "text/html"});
        if (std::strcmp(c.setup, "hold") == 0) {
            web_peer_hold(peer, "join_ticket.php:create");
            http_set_timeouts_ms(200, 300);
        }
        testing::internal::CaptureStderr();
        if (std::strcmp(c.setup, "unreachable") == 0) {
            g_game.session.place_id = 42;
            session_join_game(42, 0, "127.0.0.1", 1, false);   // nothing listens on port 1
        } else {
            session_open_join_link("quilgrove:///play/42");
        }
        EXPECT_TRUE(g_game.joining || std::strcmp(c.setup, "unreachable") == 0);   // under way, not waited for
        run_join();
        std::string err = testing::internal::GetCapturedStderr();
        if (c.line[0]) EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_EQ(g_game.session.place_id, 42u);
        EXPECT_TRUE(g_game.session.disconnected);
        EXPECT_STREQ(g_game.session.disconnect_reason, c.reason);
        EXPECT_FALSE(g_game.joining);
        EXPECT_FALSE(g_game.session.online);
    }
}

// A friend's join from the chat client, taken in the offline world: the offline
// place and the last server's sky go before the hello, as with Play; a ticket
// the service refuses prints the chat client's line and the join goes on as a
// guest with the name hello.
TEST_F(JoinService, FriendsJoinLeavesTheOfflineWorldAndGoesOnAsAGuestWithoutATicket)
{
    const struct {
        const char *token;
        const char *line;   // on standard error
        bool ticket_hello;
    } cases[] = {
        {"qgtok_ann", "", true},
        {"qgtok_nobody", "Discord ticket failed\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.token);
        net_close(&g_game.connection);
        std::memset(&g_game, 0, sizeof g_game);
        g_game.connection.socket = -1;
        world_bind(&g_game.pool, nullptr, &g_game.store, &g_game.stream);
        GamePeer *game = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_GATE, 0, ""}});
        ASSERT_NE(game, nullptr);
        api_set_game_server("127.0.0.1", game_peer_port(game));
        account_reset();
        account_sign_in("", 0, c.token);
        for (int i = 0; i < 6; i++) entity_alloc(&g_game.pool);   // the offline place
        world_set_loaded(true);
        g_game.sky.time = 6.0f, g_game.sky.yaw = 30.0f;   // as the last server left it
        testing::internal::CaptureStderr();
        session_join_from_presence(42);
        run_join();
        std::string err = testing::internal::GetCapturedStderr();
        if (c.line[0]) EXPECT_NE(err.find(c.line), std::string::npos) << err;
        EXPECT_FALSE(g_game.session.disconnected) << g_game.session.disconnect_reason;
        EXPECT_TRUE(g_game.session.online);
        int in_use = 0;
        for (const SceneEntity &e : g_game.pool.slots) in_use += e.in_use ? 1 : 0;
        EXPECT_EQ(in_use, 1) << "the new character alone";
        EXPECT_FALSE(world_is_loaded());
        EXPECT_FLOAT_EQ(g_game.sky.time, 14.0f);
        EXPECT_FLOAT_EQ(g_game.sky.yaw, 124.6f);
        ASSERT_TRUE(game_peer_wait(game, 2));
        EXPECT_EQ(game_peer_error(game), "");
        std::vector<GamePeerFrame> frames = game_peer_frames(game);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, 0x80);
        EXPECT_EQ(frames[0].payload.substr(0, 4), peer_le32(42));
        if (c.ticket_hello) {
            EXPECT_EQ(frames[0].payload[4], '\x01');
            EXPECT_STREQ(g_game.session.player_name, "Ann");
        } else {
            std::string name = frames[0].payload.substr(4);
            int n = -1;
            char rest = 0;
            EXPECT_EQ(std::sscanf(name.c_str(), "Guest%d%c", &n, &rest), 1) << name;
            EXPECT_GE(n, 0);
            EXPECT_LE(n, 9999);
            EXPECT_EQ(name, g_game.session.player_name);
        }
        game_peer_open_gate(game);
        game_peer_stop(game);
    }
}

// Back from a game and logged out on the home screen: the game session holds
// no token of its own, so the next join asks for a guest ticket.
TEST_F(JoinService, LogOutAfterAGameLeavesNoTokenForTheNextJoin)
{
    account_sign_in("Ann", 7, "qgtok_ann");
    session_return_to_menu();
    home_logout(&g_home);
    EXPECT_FALSE(account_signed_in());
    EXPECT_EQ(account_user_id(), 0);
    g_game.mode.in_menus = 0;
    testing::internal::CaptureStderr();
    session_join_game(42, 0, "127.0.0.1", 1, false);
    run_join();
    testing::internal::GetCapturedStderr();
    // The ticket request (other calls, such as the join's event, may come after it).
    std::vector<WebPeerRequest> log = web_peer_requests(peer);
    const WebPeerRequest *ticket = nullptr;
    for (const WebPeerRequest &r : log)
        if (r.path == "/api/join_ticket.php") ticket = &r;
    ASSERT_NE(ticket, nullptr);
    EXPECT_EQ(ticket->form.count("session_token"), 0u);
    EXPECT_EQ(ticket->form.at("guest"), "1");
    g_home = {};
}

TEST_F(JoinService, LinkSignInIsCheckedAndNeverSwitchesAccounts)
{
    // Signed in: the link's sign-in is ignored.
    account_sign_in("", 0, "qgtok_ann");
    testing::internal::CaptureStderr();
    session_open_join_link("quilgrove://qgtok_eve/play/5");
    run_join();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("staying signed in"), std::string::npos);
    EXPECT_EQ(err.find("qgtok_eve"), std::string::npos);
    EXPECT_STREQ(account_token(), "qgtok_ann");
    std::vector<WebPeerRequest> log = web_peer_requests(peer);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().form["session_token"], "qgtok_ann");

    // Not signed in: a token the service refuses ends the join.
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    account_reset();
    g_game.connection.socket = -1;
    testing::internal::CaptureStderr();
    session_open_join_link("quilgrove://qgtok_forged/play/5");
    run_join();
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(g_game.session.disconnect_reason, "The sign-in in this join link was not accepted.");
    EXPECT_STREQ(account_token(), "");

    // Not signed in: a token the service accepts is adopted with its account.
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    account_reset();
    g_game.connection.socket = -1;
    testing::internal::CaptureStderr();
    session_open_join_link("quilgrove://qgtok_eve/play/5");
    run_join();
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(account_token(), "qgtok_eve");
    EXPECT_EQ(account_user_id(), 66);
}

// The whole join in this process: the ticket from the test web API, the
// connect to the test game server, the ticket hello, the welcome, the client
// information and the spawn that completes it.
TEST_F(JoinService, SignedInJoinRunsTheHandshakeToTheSpawn)
{
    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(42));
    GamePeer *game = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome},
                                      {PEER_AWAIT, 0x85, ""}, {PEER_SEND, 0, peer_frame(0x22, "")}, {PEER_GATE, 0, ""}});
    ASSERT_NE(game, nullptr);
    web_peer_add_account(peer, {"", "", "Rot", 70, "qgtok_rot", "qgtok_rot2", "", ""});
    account_sign_in("", 0, "qgtok_rot");
    g_game.session.place_id = 12;
    g_game.joining = 1;
    session_join_game(12, 0, "127.0.0.1", game_peer_port(game), false);
    EXPECT_FALSE(g_game.session.online);   // the ticket is on its way
    run_join();
    ASSERT_TRUE(g_game.session.online);
    for (int i = 0; i < 1000 && !world_is_loaded(); i++) {
        net_frame_step(game_net());
        pollfd pf = {g_game.connection.socket, POLLIN, 0};
        poll(&pf, 1, 10);
    }
    EXPECT_TRUE(world_is_loaded());
    EXPECT_FALSE(g_game.joining);
    EXPECT_EQ(g_game.session.local_player_id, 42);
    ASSERT_TRUE(game_peer_wait(game, 5));
    EXPECT_EQ(game_peer_error(game), "");
    std::vector<GamePeerFrame> frames = game_peer_frames(game);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, 0x80);
    EXPECT_EQ(frames[0].payload, peer_le32(12) + "\x01" "T1");
    EXPECT_EQ(frames[1].type, 0x85);
    EXPECT_STREQ(g_game.session.player_name, "Rot");
    EXPECT_EQ(account_user_id(), 70);
    EXPECT_STREQ(account_token(), "qgtok_rot2");
    EXPECT_EQ(test_read_file(dir + "/" + api_session_file_name()), "qgtok_rot2");
    EXPECT_STREQ(session_identity()->avatar_color, "#112233");
    EXPECT_EQ(session_identity()->shirt, 5);
    EXPECT_EQ(session_identity()->emotes[0], 100);
    std::vector<WebPeerRequest> log = web_peer_requests(peer);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].path, "/api/join_ticket.php");
    EXPECT_EQ(log[0].form["session_token"], "qgtok_rot");
    EXPECT_EQ(avatar_local_look()->shirt, 5);   // the ticket's look is worn (its images are on their way)
    game_peer_open_gate(game);
    game_peer_stop(game);
}

// Play from the home screen: the hand-off the home screen filled, then an
// online place on the game host or an offline place from its file.
class MenuPlay : public JoinService {
protected:
    void SetUp() override
    {
        JoinService::SetUp();
        world_bind(&g_game.pool, nullptr, &g_game.store, &g_game.stream);
        g_home = {};
        MenuHandoff &h = *session_menu_handoff();
        h = {};
        h.join_game_id = 12;
        std::snprintf(h.ticket, sizeof h.ticket, "T9");
        std::snprintf(h.skin_color, sizeof h.skin_color, "#ff8000");
        h.shirt = 3, h.pants = 4, h.head = 19, h.package = 9, h.body_package = 2;
        h.accessories[0] = 55;
        h.emotes[0] = 250, h.emotes[1] = 101;
        h.emote_anims[0] = -2;
        std::snprintf(h.emote_names[0], sizeof h.emote_names[0], "Wave");
        h.card_valid = 1;
        std::snprintf(h.card_title, sizeof h.card_title, "Obby");
        account_sign_in("Ann", 0, "qgtok_ann");
        g_game.mode.in_menus = 1;
    }
    void TearDown() override
    {
        *session_menu_handoff() = {};
        g_home = {};
        api_use_local_site();
        JoinService::TearDown();
    }
};

TEST_F(MenuPlay, OnlinePlaceConnectsToTheGameHostWithTheHomeScreensTicket)
{
    GamePeer *game = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_GATE, 0, ""}});
    ASSERT_NE(game, nullptr);
    api_set_game_server("127.0.0.1", game_peer_port(game));
    session_start_from_menu();
    EXPECT_FALSE(g_game.session.online);   // connecting
    run_join();
    EXPECT_FALSE(g_game.mode.in_menus);
    EXPECT_TRUE(g_game.joining);   // until the server's spawn
    EXPECT_TRUE(g_game.session.online);
    EXPECT_TRUE(g_game.session.hello_sent);
    EXPECT_EQ(g_game.session.place_id, 12u);
    EXPECT_STREQ(g_game.session.player_name, "Ann");   // the account's name, no name handed over
    EXPECT_STREQ(account_token(), "qgtok_ann");
    ASSERT_TRUE(game_peer_wait(game, 2));
    EXPECT_EQ(game_peer_error(game), "");
    std::vector<GamePeerFrame> frames = game_peer_frames(game);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 0x80);
    EXPECT_EQ(frames[0].payload, peer_le32(12) + "\x01" "T9");
    EXPECT_TRUE(web_peer_requests(peer).empty());   // the home screen already holds the ticket

    // The look and emotes handed over are worn, completed by the emote rule.
    const SessionIdentity *id = session_identity();
    EXPECT_EQ(id->package, 0);   // package 9 is beyond the body styles
    EXPECT_EQ(id->body_package, 2);
    EXPECT_EQ(id->emote_anims[0], 0);
    EXPECT_STREQ(id->emote_names[0], "Wave");
    EXPECT_EQ(id->emote_anims[1], 2);
    EXPECT_STREQ(id->emote_names[1], "Dance 2");
    EXPECT_STREQ(id->emote_names[2], "");
    EXPECT_EQ(avatar_local_look()->shirt, 3);
    EXPECT_EQ(avatar_local_look()->accessories[0], 55);
    EXPECT_STREQ(avatar_local_look()->colour, "#ff8000");
    AvatarDrawInfo drawn;
    avatar_local_draw_info(&drawn);   // the body is drawn in the handed-over skin colour
    EXPECT_DOUBLE_EQ(drawn.body_colour[0], 1.0);
    EXPECT_NEAR(drawn.body_colour[1], 128 / 255.0, 1e-12);
    EXPECT_DOUBLE_EQ(drawn.body_colour[2], 0.0);
    bool shirt = false;
    for (const RecordedFetch &f : g_fetches) shirt = shirt || f.url == web_peer_base_url(peer) + "/uploads/shirts/3.png";
    EXPECT_TRUE(shirt);   // clothing follows the local service through the same fetch
    game_peer_open_gate(game);
    game_peer_stop(game);
}

TEST_F(MenuPlay, UnreachableGameHostGoesBackToTheMenusQuietly)
{
    api_set_game_server("127.0.0.1", 1);   // nothing listens on port 1
    testing::internal::CaptureStderr();
    session_start_from_menu();
    run_join();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_game.mode.in_menus);
    EXPECT_FALSE(g_game.joining);
    EXPECT_FALSE(g_game.session.online);
    EXPECT_FALSE(g_game.session.disconnected);
    EXPECT_STREQ(g_game.session.disconnect_reason, "");
    EXPECT_EQ(session_menu_handoff()->join_game_id, 12);
}

TEST_F(MenuPlay, OfflinePlaceLoadsItsFile)
{
    MenuHandoff &h = *session_menu_handoff();
    h.join_game_id = -2;
    h.play_offline = 1;
    h.ticket[0] = 0;
    h.skin_color[0] = 0;
    std::memset(h.emotes, 0, sizeof h.emotes);
    std::snprintf(h.place_file, sizeof h.place_file, "assets/places/crossroads.xml");
    g_home = {};   // a guest without a user name
    account_sign_out();
    g_game.session.online = 1;
    g_game.session.hello_sent = 1;
    session_start_from_menu();
    EXPECT_FALSE(h.play_offline);   // read and cleared
    EXPECT_FALSE(g_game.mode.in_menus);
    EXPECT_TRUE(g_game.joining);
    EXPECT_FALSE(g_game.session.online);
    EXPECT_FALSE(g_game.session.hello_sent);
    EXPECT_TRUE(g_game.session.debug_camera_allowed);
    EXPECT_TRUE(g_game.session.respawn_allowed);
    EXPECT_EQ(character_local()->health, 100);
    EXPECT_FALSE(character_local()->dead);
    EXPECT_STREQ(g_game.session.player_name, "Guest");
    EXPECT_STREQ(session_identity()->skin_color, "#eaeaea");
    EXPECT_EQ((std::vector<int>(session_identity()->emotes, session_identity()->emotes + 4)),
              (std::vector<int>{100, 101, 102, 0}));
    EXPECT_STREQ(session_identity()->emote_names[0], "Dance 1");
    ASSERT_FALSE(g_fetches.empty());
    EXPECT_EQ(g_fetches.back().url, "assets/places/crossroads.xml");
    EXPECT_EQ(g_fetches.back().cb, world_xml_loaded);
    EXPECT_TRUE(web_peer_requests(peer).empty());

    // A card without a place file (or outside the list) goes back to the menus.
    const unsigned char cases[][2] = {{1, 0}, {0, 1}};   // card valid, place file present
    for (const auto &c : cases) {
        h.play_offline = 1;
        h.card_valid = c[0];
        std::snprintf(h.place_file, sizeof h.place_file, "%s", c[1] ? "assets/places/crossroads.xml" : "");
        g_fetches.clear();
        g_game.mode.in_menus = 1;
        session_start_from_menu();
        EXPECT_TRUE(g_game.mode.in_menus);
        EXPECT_FALSE(g_game.joining);
        EXPECT_TRUE(g_fetches.empty() || g_fetches.back().cb != world_xml_loaded);
    }
}

// The groups the scripts ask about come from the ticket of each join: a join
// link's, and the home screen's for Play; leaving the place, logging out and
// an offline place leave none behind for the next player.
TEST_F(MenuPlay, GroupsComeFromEveryTicketAndGoWithLeaveAndLogOut)
{
    const char *groups = "[{\"id\":7,\"rank\":\"Owner\",\"tag\":\"OW\"},{\"id\":9,\"rank\":\"Member\"}]";
    web_peer_add_account(peer, {"", "", "Grp", 71, "qgtok_grp", "", "", "", groups});
    std::vector<GamePeer *> games;
    auto connect_to = [&] {
        GamePeer *game = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_GATE, 0, ""}});
        if (game) games.push_back(game);
        api_set_game_server("127.0.0.1", game ? game_peer_port(game) : 1);
        return game != nullptr;
    };

    // A join link signs the account in; its ticket's groups answer.
    account_sign_out();
    ASSERT_TRUE(connect_to());
    session_open_join_link("quilgrove://qgtok_grp/play/12");
    run_join();
    ASSERT_TRUE(g_game.session.online);
    EXPECT_TRUE(player_in_group(7));
    EXPECT_TRUE(player_in_group_rank(7, "ow"));
    EXPECT_TRUE(player_in_group_rank(9, "member"));
    session_leave_server();   // the menu's Leave
    EXPECT_FALSE(player_in_group(7)) << "left the place";

    // Play from the home screen with the ticket the home screen was handed.
    MenuHandoff &h = *session_menu_handoff();
    JoinTicket t = join_ticket_from_reply("{\"ok\":true,\"ticket\":\"T9\",\"username\":\"Grp\",\"groups\":[{\"id\":7,\"rank\":\"Owner\"}]}");
    ASSERT_TRUE(t.ok);
    menu_handoff_take_groups(&h, &t);
    ASSERT_TRUE(connect_to());
    session_start_from_menu();
    run_join();
    ASSERT_TRUE(g_game.session.online);
    EXPECT_TRUE(player_in_group(7)) << "Play carries the home screen's ticket's groups";
    home_logout(&g_home);
    EXPECT_FALSE(player_in_group(7)) << "logged out";
    EXPECT_EQ(h.group_count, 0);

    // An offline place after an online ticket: no groups.
    menu_handoff_take_groups(&h, &t);
    session_set_groups(&t);
    h.play_offline = 1;
    h.join_game_id = -2;
    std::snprintf(h.place_file, sizeof h.place_file, "assets/places/crossroads.xml");
    session_start_from_menu();
    EXPECT_FALSE(player_in_group(7)) << "an offline place has no ticket";

    // Another account's ticket without groups replaces the earlier list.
    session_set_groups(&t);
    JoinTicket none = join_ticket_from_reply("{\"ok\":true,\"ticket\":\"T2\",\"username\":\"Bea\"}");
    menu_handoff_take_groups(&h, &none);
    h.play_offline = 0;
    h.join_game_id = 12;
    ASSERT_TRUE(connect_to());
    session_start_from_menu();
    run_join();
    EXPECT_FALSE(player_in_group(7));
    for (GamePeer *g : games) {
        game_peer_open_gate(g);
        game_peer_stop(g);
    }
}


TEST(JoinLeaving, DisconnectKeepsTheLaterReasonAndMenusKeepTheSignIn)
{
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    account_reset();
    g_game.connection.socket = -1;
    g_game.joining = 1;
    testing::internal::CaptureStderr();
    session_disconnect("first");
    session_disconnect("second");
    EXPECT_STREQ(g_game.session.disconnect_reason, "second");
    session_disconnect("");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Join] first\n[Join] second\n") << "each reason once, tagged";
    EXPECT_STREQ(g_game.session.disconnect_reason, "");
    testing::internal::CaptureStderr();
    session_disconnect("gone\x1b[31m\xC0");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(g_game.session.disconnect_reason, "gone\x1b[31m\xEF\xBF\xBD");
    EXPECT_EQ(err, "[Join] gone\\x1B[31m\xEF\xBF\xBD\n") << "the terminal sees the escape as text";
    session_disconnect("");
    EXPECT_STREQ(g_game.session.disconnect_reason, "");
    EXPECT_EQ(g_game.session.protocol_level, 1);
    EXPECT_EQ(g_game.session.last_ownership_flag, -1);
    account_sign_in("Mo", 0, "qgtok_m");
    *session_menu_handoff() = {};
    session_return_to_menu();
    EXPECT_TRUE(g_game.mode.in_menus);
    EXPECT_EQ(session_menu_handoff()->join_game_id, 6);   // nothing chosen yet
    EXPECT_STREQ(account_token(), "qgtok_m");
    EXPECT_STREQ(g_home.user_name, "Mo");
    EXPECT_TRUE(g_home.signed_in);
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    account_reset();
}

}  // namespace
