// The game's side of the account: the screenshot-upload identity and its
// gates, and the in-game menu's actions (reset offline and online, the overlays
// it opens over the game).
#include "net/game_account.h"

#include "avatar/character.h"
#include "net/web/account_state.h"
#include "net/protocol/connection.h"
#include "net/game.h"
#include "screens/menu.h"
#include "ui/hud.h"
#include "ui/routing.h"
#include "tests/support/game_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks three things a signed-in game does on the player's behalf: handing out the upload
// identity, applying the FPS limit, and carrying out menu actions. The tests drive the real
// functions and read the results back from the process-wide g_game, the account state, the local
// character and the HUD. Because that state outlives a test, each one zeroes g_game before it
// starts and again when it ends. The reset test runs offline first, then connects to a scripted
// peer and reads the frame the client sent.
TEST(AccountSession, UploadInfoOnlyForAnOnlinePlaceOfASignedInPlayer)
{
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    account_sign_in("Ann", 7, "game");

    UploadSessionInfo info;
    g_game.settings.cloud_save_screenshots = 1;
    world_set_loaded(true);
    g_game.session.online = 1;
    g_game.session.place_id = 42;
    ASSERT_TRUE(session_upload_info(&info));
    EXPECT_EQ(info.game_id, 42);
    EXPECT_EQ(info.user_id, 7);
    EXPECT_STREQ(info.token, "game");
    // Each entry breaks one condition of the accepted setup above, so a refusal can be pinned on
    // that condition alone. The lambdas capture nothing, which lets them convert to plain function
    // pointers. The place id of -3 wraps to 4294967293 as a uint32_t.
    struct Gate { const char *what; void (*change)(); } gates[] = {
        {"setting off", [] { g_game.settings.cloud_save_screenshots = 0; }},
        {"menus", [] { g_game.mode.in_menus = 1; }},
        {"offline world", [] { g_game.session.online = 0; }},
        {"offline place", [] { g_game.session.place_id = (uint32_t)-3; }},
        {"no user id", [] { account_sign_in("Ann", 0, "other"); }},
        {"nobody signed in", [] { account_sign_out(); }},
    };
    for (const Gate &g : gates) {
        GameState saved;
        std::memcpy(&saved, &g_game, sizeof g_game);
        g.change();
        EXPECT_FALSE(session_upload_info(&info)) << g.what;
        // The same info is reused after the accepted call, so a refusal must leave ok at 0 rather
        // than a stale result.
        EXPECT_EQ(info.ok, 0);
        // Restoring the bytes undoes the settings and session gates; the last two gates change the
        // account instead, so signing in again is needed as well.
        std::memcpy(&g_game, &saved, sizeof g_game);
        account_sign_in("Ann", 7, "game");
    }
    account_reset();
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
}

// The FPS limit set on the menu's slider is the loop's at once, however the
// menu is left afterwards (Escape closes it without any menu action).
TEST(MenuActions, TheFpsLimitReachesTheLoopWithoutAMenuAction)
{
    std::memset(&g_game, 0, sizeof g_game);
    GameSettings &s = g_game.settings;
    s.fps_limit = 60;
    int seen = 60;
    for (int step = 0; step < 6; step++) {
        SCOPED_TRACE(step);
        settings_menu_toggle(&s);
        ASSERT_TRUE(settings_menu_is_open(&s));
        // The slider takes a fraction: steps 0 to 5 give 0, 0.2, 0.4, 0.6, 0.8 and 1. The return
        // value must be true exactly when the limit differs from the previous step's.
        bool changed = settings_slider_set(&s, SLIDER_FPS, (float)step / 5.0f, false);
        settings_menu_close(&s);   // what Escape does
        EXPECT_EQ(changed, s.fps_limit != seen);
        EXPECT_EQ(game_fps_limit(), s.fps_limit);
        seen = s.fps_limit;
    }
    EXPECT_NE(seen, 60) << "the slider went through other limits";
    std::memset(&g_game, 0, sizeof g_game);
}

TEST(MenuActions, ResetTeleportsOfflineSendsOnlineAndCanBeDisabled)
{
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    // Zeroing leaves the socket at 0, which is a valid descriptor, so -1 marks it as unconnected.
    g_game.connection.socket = -1;
    g_game.settings.fps_limit = 45;
    CharacterController *c = character_local();
    c->position[1] = 80;
    c->velocity[0] = 3;
    c->grounded = 1;
    g_game.session.respawn_allowed = 1;
    menu_action(MENU_RESET);
    EXPECT_EQ(game_fps_limit(), 45);
    EXPECT_EQ(c->position[1], 5.0);
    EXPECT_EQ(c->velocity[0], 0.0);
    EXPECT_EQ(c->grounded, 0);

    g_game.session.respawn_allowed = 0;
    // Back at 80, so a reset that still ran would show as 5.
    c->position[1] = 80;
    menu_action(MENU_RESET);
    EXPECT_EQ(c->position[1], 80.0);
    EXPECT_STREQ(hud_messages()->notice, "Respawn is disabled in this place");
    EXPECT_EQ(hud_messages()->notice_time, 2.0f);
    EXPECT_EQ(hud_messages()->notice_alpha, 1.0f) << "fully visible at once";
    EXPECT_EQ(hud_messages()->notice_offset, 0.0f);

    // Online: the script message to the server, 14 and "ResetCharacter".
    GamePeer *server = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x82, ""}});
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(game_peer_connect(&g_game.connection, "127.0.0.1", game_peer_port(server)));
    ASSERT_TRUE(net_connected(&g_game.connection));
    g_game.session.online = 1;
    g_game.session.respawn_allowed = 1;
    menu_action(MENU_RESET);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);   // reached only when the socket never took it
    while (!net_flush(&g_game.connection) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(game_peer_wait(server, 2));
    std::vector<GamePeerFrame> frames = game_peer_frames(server);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, std::string("\x0e") + "ResetCharacter");
    // Online, the client only sends the request; its own character stays at 80.
    EXPECT_EQ(c->position[1], 80.0);
    // Closed before g_game is zeroed below, which would lose the descriptor.
    net_close(&g_game.connection);
    game_peer_stop(server);

    // The editor and the catalog open over the game and close the menu.
    static int opens, catalog_opens;
    // Static counters can be reached from lambdas without captures; they are zeroed here because
    // they keep their values if the test is repeated in one process.
    opens = catalog_opens = 0;
    RoutingTargets saved = *routing_targets();
    routing_targets()->editor_open = [](const char *, const OverlayLook *) { opens++; };
    routing_targets()->catalog_open = [](const char *, const OverlayLook *) { catalog_opens++; };
    g_game.settings.open = 1;
    menu_action(MENU_AVATAR_EDITOR);
    EXPECT_EQ(g_game.settings.open, 0);
    g_game.settings.open = 1;
    menu_action(MENU_CATALOG);
    EXPECT_EQ(g_game.settings.open, 0);
    // Resume and the benchmark must leave the open flag at 1 and call neither overlay, so both
    // counts stay at 1.
    g_game.settings.open = 1;
    menu_action(MENU_RESUME);
    menu_action(MENU_BENCHMARK);
    EXPECT_EQ(g_game.settings.open, 1);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(catalog_opens, 1);
    *routing_targets() = saved;
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
}


}  // namespace
