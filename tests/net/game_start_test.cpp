// Start-up's use of the command line: the site options applied in the order
// given, the sign-in options applied one at a time through the web queue, and
// the saved session checked only when the command line names no account.
#include "net/web/account_state.h"
#include "net/game.h"
#include "net/join.h"
#include "net/web/webapi.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/worker.h"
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
        drain();
        fresh();
        if (peer) web_peer_stop(peer);
        api_set_base_url(nullptr);
    }
    // Downloads a sign-in set off (a new account's clothes) end here, not in the
    // next test's frames: pumped, with the worker's decodes of them, until none
    // has ended for a second (a minute at most); what the next test compares
    // leaves their lines aside in any case.
    static void drain()
    {
        using clock = std::chrono::steady_clock;
        auto give_up = clock::now() + std::chrono::seconds(60), quiet = clock::now() + std::chrono::seconds(1);
        while (clock::now() < give_up && clock::now() < quiet) {
            if (http_pump_completions() + worker_pump() > 0) quiet = clock::now() + std::chrono::seconds(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        worker_drain();   // and what the worker makes of them (pictures are decoded there)
    }
    static void fresh()
    {
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        account_reset();
    }
};

// The same with the user-data folder of its own that the session file goes in,
// and Ann's account; the file and the folder setting go after the test.
struct SavedSessionPeer : SigninPeer {
    std::string dir;
    explicit SavedSessionPeer(const char *tag) : dir(test_temp_dir(tag))
    {
        platform_set_data_dir(dir.c_str());
        if (peer) web_peer_add_account(peer, {"ann", "pw", "Ann", 7, "qgtok_ann", "", "", ""});
    }
    ~SavedSessionPeer()
    {
        session_delete();
        platform_set_data_dir("");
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

// What a sign-in said on standard error: its lines without those of the
// downloads it sets off (an account's clothes, their pictures).
std::string signin_lines(const std::string &err)
{
    std::string out;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        std::string line = err.substr(at, end - at);
        if (line.rfind("[Texture] ", 0) != 0 && line.rfind("[Avatar] ", 0) != 0) out += line;
        at = end;
    }
    return out;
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
        EXPECT_EQ(signin_lines(testing::internal::GetCapturedStderr()), c.err);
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
    web_peer_delay(peer, "auth.php:validate", 1500);   // long enough for many frames on any machine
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
    std::vector<WebPeerRequest> sent;
    for (const WebPeerRequest &q : web_peer_requests(peer))
        if (q.path == "/api/auth.php") sent.push_back(q);   // the sign-in's calls, not the clothes it sets off
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].form["token"], "qgtok_ann");
}

// The saved session of one account and a command line naming another: only
// the command line's account is signed in, and no request carries the saved
// account's token. Without a sign-in option the saved session is checked.
TEST(GameStartSignin, ACommandLineAccountNeverMixesWithTheSavedSession)
{
    SavedSessionPeer signin("saved_session");
    WebPeer *peer = signin.peer;
    ASSERT_NE(peer, nullptr);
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
}

// The saved session after a start without the service: kept unless the
// service itself answered and refused the token; a good one signs in.
TEST(GameStartSignin, TheSavedSessionGoesOnlyWhenTheServiceRefusesIt)
{
    SavedSessionPeer signin("kept_session");
    WebPeer *peer = signin.peer;
    ASSERT_NE(peer, nullptr);
    const char *no_reply = "Error: validate request\n", *refused = "Error: token invalid\n";
    struct Case {
        const char *what;
        bool closed_site;
        WebPeerReply reply;        // status 0: the peer's own answer
        const char *token;         // saved before the start
        bool kept, signed_in;
        const char *err;
    } cases[] = {   // the peer's own answers first: a replaced reply stays for the later cases
        {"nobody listens", true, {0, ""}, "qgtok_ann", true, false, no_reply},
        {"unknown token", false, {0, ""}, "qgtok_gone", false, false, refused},
        {"accepted", false, {0, ""}, "qgtok_ann", true, true, ""},
        {"server error page", false, {500, "<html><b>Fatal error</b> {oops}</html>", "text/html"}, "qgtok_ann", true, false, no_reply},
        {"a portal's page", false, {200, "<html>Sign in to the hotel network</html>", "text/html"}, "qgtok_ann", true, false, no_reply},
        {"service unavailable", false, {503, "{\"error\":\"maintenance\"}"}, "qgtok_ann", true, false, no_reply},
        {"refused", false, {200, "{\"ok\":false}"}, "qgtok_ann", false, false, refused},
        {"expired", false, {401, "{\"ok\":false,\"error\":\"expired\",\"expired\":true}"}, "qgtok_ann", false, false, refused},
        {"forbidden", false, {403, "{\"error\":\"banned\"}"}, "qgtok_ann", false, false, refused},
        {"a name beside 401", false, {401, "{\"username\":\"Ann\",\"user_id\":7}"}, "qgtok_ann", false, false, refused},
        {"too many requests", false, {429, "{\"error\":\"slow down\"}"}, "qgtok_ann", true, false, no_reply},
        {"request time-out", false, {408, "{\"error\":\"timeout\"}"}, "qgtok_ann", true, false, no_reply},
        {"not found", false, {404, "{\"error\":\"no such action\"}"}, "qgtok_ann", true, false, no_reply},
        {"bad request", false, {400, "{\"ok\":false}"}, "qgtok_ann", true, false, no_reply},
        {"a proxy's refusal page", false, {403, "<html>Forbidden</html>", "text/html"}, "qgtok_ann", true, false, no_reply},
        {"gateway time-out", false, {504, "{\"error\":\"upstream\"}"}, "qgtok_ann", true, false, no_reply},
    };
    const std::string file = signin.dir + "/" + api_session_file_name();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.reply.status) web_peer_set_reply(peer, "auth.php:validate", c.reply);
        api_set_base_url(c.closed_site ? "http://127.0.0.1:1" : web_peer_base_url(peer).c_str());
        ASSERT_TRUE(session_save(c.token));
        Argv a(std::vector<std::string>{});
        AppArgs r = parse(a);
        SigninPeer::fresh();
        testing::internal::CaptureStderr();
        game_signin_saved_session(&r);
        settle_signin();
        // (an earlier test's downloads may still report their ends in these frames)
        std::string err = testing::internal::GetCapturedStderr();
        for (const char *line : {no_reply, refused})
            EXPECT_EQ(err.find(line) != std::string::npos, std::string(c.err) == line) << err;
        EXPECT_EQ(test_read_file(file), c.kept ? c.token : "");
        EXPECT_EQ(account_signed_in(), c.signed_in);
    }
}

} // namespace
