// Start-up's use of the command line: the site options applied in the order
// given, the sign-in options applied one at a time through the web queue, and
// the saved session checked only when the command line names no account.
#include "net/web/account_state.h"
#include "net/game.h"
#include "net/join.h"
#include "net/web/webapi.h"
#include "platform/files.h"
#include "platform/http.h"
#include "tests/support/command_line.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A web peer that the service calls go to, and the game record and account
// cleared for each case and after the test.
struct SigninPeer {
    WebPeer *peer = web_peer_start();
    SigninPeer()
    {
        if (peer) api_set_base_url(web_peer_base_url(peer).c_str());
    }
    ~SigninPeer()
    {
        fresh();
        if (peer) web_peer_stop(peer);
        api_set_base_url(nullptr);
    }
    static void fresh()
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        account_reset();
    }
};

// The site options in the order given, as start-up applies them.
TEST(GameStartSite, OptionsApplyInTheOrderGiven)
{
    std::string host = api_game_host();
    int port = api_game_port();
    api_use_local_site();
    std::string local_base = api_base_url(), local_host = api_game_host();
    struct Case { std::vector<std::string> args; const char *base; bool local_server; } cases[] = {
        {{"--host", "https://a.test"}, "https://a.test", false},
        {{"--host", "https://a.test", "--host", "https://b.test"}, "https://b.test", false},
        {{"--host", "https://a.test", "--local"}, nullptr, true},
        {{"--local", "--host", "https://a.test"}, "https://a.test", true},
        {{"--local", "--host", "https://a.test", "--warmup-shaders"}, nullptr, true},
        {{"--host", "https://a.test", "--local", "--host", "https://b.test"}, "https://b.test", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        api_set_base_url(nullptr);
        api_set_game_server("game.elsewhere.test", 7001);
        Argv a(c.args);
        AppArgs r = parse(a);
        EXPECT_STREQ(r.error, "");
        game_apply_site(&r);
        EXPECT_EQ(std::string(api_base_url()), c.base ? c.base : local_base);
        EXPECT_EQ(std::string(api_game_host()), c.local_server ? local_host : "game.elsewhere.test");
    }
    api_set_base_url(nullptr);
    api_set_game_server(host.c_str(), port);
}

// The frames after a sign-in: replies delivered, then the join's step, until
// no sign-in waits (bounded so that a fault fails the test). The frames run.
int settle_signin()
{
    int frames = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session_join_pending() && std::chrono::steady_clock::now() < give_up) {
        http_pump_completions();
        session_join_step();
        frames++;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(session_join_pending());
    return frames;
}

// A test web API that knows no account refuses every token and login.
TEST(GameStartSignin, NamesTokensAndRefusals)
{
    SigninPeer signin;
    WebPeer *peer = signin.peer;
    ASSERT_NE(peer, nullptr);
    struct Case {
        std::vector<std::string> args;
        const char *name;   // null: "Guest" and 1000..9999
        bool in_menus, preview;
    } cases[] = {
        {{"quilgrove://x"}, "", false, false},
        {{"quilgrove://x", "--preview"}, "Previewer Bot", false, true},
        {{"quilgrove://x", "--guest"}, nullptr, false, false},
        {{"quilgrove://x", "--login", "Someone"}, "Someone", false, false},
        {{"quilgrove://x", "--session", "bad"}, "Kept", true, false},
        {{"quilgrove://x", "--login", "user,pw"}, "Kept", true, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Argv a(c.args);
        AppArgs r = parse(a);
        SigninPeer::fresh();
        std::snprintf(g_game.session.player_name, sizeof g_game.session.player_name, "Kept");
        account_sign_in("", 0, "tok");
        testing::internal::CaptureStderr();
        game_apply_signin(&r);
        settle_signin();
        std::string err = testing::internal::GetCapturedStderr();
        if (c.name) {
            EXPECT_STREQ(g_game.session.player_name, c.name);
        } else {
            int n = 0;
            ASSERT_EQ(std::sscanf(g_game.session.player_name, "Guest%d", &n), 1);
            EXPECT_GE(n, 1000);
            EXPECT_LE(n, 9999);
        }
        EXPECT_EQ(g_game.mode.in_menus != 0, c.in_menus);
        EXPECT_EQ(g_game.session.preview != 0, c.preview);
        EXPECT_EQ(g_game.session.hud_hidden != 0, c.preview);
        // The previewer and a guest play signed out; the others keep the account.
        EXPECT_STREQ(account_token(), c.preview || !c.name ? "" : "tok");
        const std::string refusal = "Invalid session\n";
        if (c.in_menus) EXPECT_EQ(err.substr(err.size() - std::min(err.size(), refusal.size())), refusal);
        else EXPECT_EQ(err, "");
        EXPECT_STREQ(r.signin[0].password, "");
    }
}

// Accepted sign-in options take the service's name, user id and token.
TEST(GameStartSignin, SessionAndLoginAcceptedByTheService)
{
    SigninPeer signin;
    WebPeer *peer = signin.peer;
    ASSERT_NE(peer, nullptr);
    web_peer_add_account(peer, {"ann", "pw,x", "Ann", 7, "qgtok_ann", "", "", ""});
    web_peer_add_account(peer, {"bo", "pw", "Bo", 8, "qgtok_bo", "", "c", "1"});
    struct Case {
        std::vector<std::string> args;
        const char *name, *token;
        int user_id;
        bool in_menus;
        const char *err;
    } cases[] = {
        {{"quilgrove://x", "--session", "qgtok_ann"}, "Ann", "qgtok_ann", 7, false, ""},
        {{"quilgrove://x", "--login", "ann,pw,x"}, "Ann", "qgtok_ann", 7, false, ""},
        {{"quilgrove://x", "--login", "bo,pw"}, "", "", 0, true, "This account requires 2FA. Log in from the client.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Argv a(c.args);
        AppArgs r = parse(a);
        SigninPeer::fresh();
        testing::internal::CaptureStderr();
        game_apply_signin(&r);
        settle_signin();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_STREQ(g_game.session.player_name, c.name);
        EXPECT_STREQ(account_token(), c.token);
        EXPECT_EQ(account_user_id(), c.user_id);
        EXPECT_EQ(g_game.mode.in_menus != 0, c.in_menus);
    }
}

// A late validate reply holds no frame: the options after it wait their turn,
// and the accepted sign-in, then the next option, apply once it arrives.
TEST(GameStartSignin, DelayedValidateLeavesTheFramesRunning)
{
    SigninPeer signin;
    WebPeer *peer = signin.peer;
    ASSERT_NE(peer, nullptr);
    web_peer_add_account(peer, {"ann", "pw", "Ann", 7, "qgtok_ann", "", "", ""});
    web_peer_delay(peer, "auth.php:validate", 300);
    Argv a({"quilgrove://x", "--session", "qgtok_ann", "--login", "Named"});
    AppArgs r = parse(a);
    SigninPeer::fresh();
    game_apply_signin(&r);
    EXPECT_TRUE(session_join_pending());
    EXPECT_STREQ(account_token(), "");
    EXPECT_STREQ(g_game.session.player_name, "");
    EXPECT_GT(settle_signin(), 10);
    EXPECT_STREQ(account_token(), "qgtok_ann");
    EXPECT_STREQ(g_game.session.player_name, "Named");
    EXPECT_EQ(account_user_id(), 7);
    EXPECT_FALSE(g_game.mode.in_menus);
    std::vector<WebPeerRequest> sent = web_peer_requests(peer);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].form["token"], "qgtok_ann");
}

// The saved session of one account and a command line naming another: only
// the command line's account is signed in, and no request carries the saved
// account's token. Without a sign-in option the saved session is checked.
TEST(GameStartSignin, ACommandLineAccountNeverMixesWithTheSavedSession)
{
    std::string dir = test_temp_dir("saved_session");
    platform_set_data_dir(dir.c_str());
    SigninPeer signin;
    WebPeer *peer = signin.peer;
    ASSERT_NE(peer, nullptr);
    web_peer_add_account(peer, {"ann", "pw", "Ann", 7, "qgtok_ann", "", "", ""});
    web_peer_add_account(peer, {"bo", "pw", "Bo", 8, "qgtok_bo", "", "", ""});
    struct Case {
        std::vector<std::string> args;
        const char *token;
        bool saved_checked;
    } cases[] = {
        {{"quilgrove://x", "--login", "bo,pw"}, "qgtok_bo", false},
        {{"quilgrove://x", "--session", "qgtok_bo"}, "qgtok_bo", false},
        {{"quilgrove://x", "--guest"}, "", false},
        {{"quilgrove://x", "--login", "JustAName"}, "qgtok_ann", true},
        {{"quilgrove://x"}, "qgtok_ann", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_TRUE(session_save("qgtok_ann"));
        size_t before = web_peer_requests(peer).size();
        Argv a(c.args);
        AppArgs r = parse(a);
        SigninPeer::fresh();
        game_signin_saved_session(&r);
        settle_signin();
        game_apply_signin(&r);
        settle_signin();
        EXPECT_STREQ(account_token(), c.token);
        std::vector<WebPeerRequest> sent = web_peer_requests(peer);
        bool saved_sent = false;
        for (size_t i = before; i < sent.size(); i++)
            for (const auto &f : sent[i].form) saved_sent = saved_sent || f.second == "qgtok_ann";
        EXPECT_EQ(saved_sent, c.saved_checked);
    }
    session_delete();
    platform_set_data_dir("");
}

} // namespace
