// Home screen logic against the test web API: sign-in (password, second
// factor, expired challenge, guest), list and row replies, fetches once per
// change, Play, log-out, details retries, thumbnails' addresses, pointer
// drags and keys on the canvas, the banner and theme rules, the friends row,
// offline places; and the CPU-limit rule and the loading screen's pace.
#include "render/picture_cache.h"
#include "screens/screens.h"

#include "net/web/account_state.h"
#include "net/game.h"
#include "net/web/webapi.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/utf8.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/home_feed.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"
#include "tests/support/saved_env.h"
#include "ui/routing.h"
#include "world/place_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// Runs the real home screen code against a web peer started for each test. The state under test
// lives in process globals (g_home, g_game, the account, the menu hand-off), so SetUp() and
// TearDown() both reset it. A test acts through keys, clicks or direct writes to g_home, lets
// frames pass with pump() or run(), then checks g_home and the peer's request log.
class HomeWeb : public ::testing::Test {
protected:
    // The sites the fixture points at this test's peer, as they were before it.
    SavedEnv sites[3] = {SavedEnv("QG_LOCAL_SITE"), SavedEnv("QG_LOCAL_TCP"), SavedEnv("QG_PRODUCTION_SITE")};
    // The peer's address goes into the environment before api_use_local_site() and home_init(), so
    // no home code of this test runs with an earlier address. A fatal failure here makes gtest
    // skip the test body, but TearDown() still runs.
    void SetUp() override
    {
        picture_cache_clear();   // pictures of an earlier test's peer
        dir = test_temp_dir("home");
        platform_set_data_dir(dir.c_str());
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        account_reset();
        // The memset left 0 here, which is a valid descriptor number; -1 stands for no socket.
        g_game.connection.socket = -1;
        peer = web_peer_start();
        ASSERT_NE(peer, nullptr);
        setenv("QG_LOCAL_SITE", web_peer_base_url(peer).c_str(), 1);
        setenv("QG_LOCAL_TCP", "127.0.0.1", 1);
        setenv("QG_PRODUCTION_SITE", web_peer_base_url(peer).c_str(), 1);
        api_use_local_site();
        // Ann's token holds '&' and '=' on purpose, so a query that puts it in unencoded shows up.
        // Bo's last two fields are the challenge and the code of a second sign-in step.
        web_peer_add_account(peer, {"ann", "pw", "Ann", 7, "qgtok_ann&x=1", "", "", ""});
        web_peer_add_account(peer, {"bo", "pw2", "Bo", 8, "qgtok_bo", "", "ch-1", "123456"});
        // Makes games 11, 12 and 13. Only game 11 is Ann's, which gives "My Games" exactly one
        // card when she signs in.
        for (int i = 1; i <= 3; i++) web_peer_add_game(peer, {10 + i, "Game " + std::to_string(i), i == 1 ? "Ann" : "Zed", "", "", 5 * i});
        *session_menu_handoff() = {};
        home_reset_process_state();
        g_home = {};
        home_init(&g_home);
        // At 1091 by 711 the window has the canvas's own size, so there are no bars and click
        // positions in the tests are canvas positions.
        home_set_viewport(1091, 711);
        input_reset_keys();
    }
    void TearDown() override
    {
        // Thumbnail calls still out get up to 50 frames to finish while the peer can answer them.
        // The bound keeps a stuck call from hanging the whole run.
        for (int i = 0; i < 50 && home_thumbs_in_flight() > 0; i++) pump(1);
        web_peer_stop(peer);
        // Delivers whatever completed up to the stop before g_home and the account are cleared, so
        // the next test does not receive it.
        http_pump_completions();
        g_home = {};
        account_reset();
        *session_menu_handoff() = {};
        api_set_base_url(nullptr);
        platform_set_data_dir("");
        test_remove_tree(dir);
        input_reset_keys();
    }
    // Frames of 1/60 s with the replies delivered, until done() or a minute (a run that already failed).
    bool run(const std::function<bool()> &done)
    {
        // The deadline uses the steady clock, so a change of the system time neither shortens nor
        // stretches the wait.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < give_up) pump(1);
        // The condition is asked once more after the loop, so one met on the very last frame still
        // counts. The loop also asks before its first frame: if done() already holds, no frame
        // runs at all, and a test that has just changed something often calls pump(1) first.
        return done();
    }
    // Set when home_update() returns true and left set, so a test that starts a second join must
    // clear it first.
    bool played = false;
    // Replies are delivered before the update, so the update of the same frame already sees them.
    // Home time and real time differ: each frame advances the screen by 1/60 s but sleeps only
    // about 2 ms, so pump(60) is one second to the home screen and roughly an eighth of a second
    // or more to the clock.
    void pump(int frames)
    {
        for (int i = 0; i < frames; i++) {
            http_pump_completions();
            if (home_update(&g_home, 1.0f / 60)) played = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Counts from the peer's log, so a request is counted when it has reached the peer, not when
    // the client made it. Requests without an "action" field are passed over.
    int requests(const std::string &path, const std::string &action)
    {
        int n = 0;
        for (const WebPeerRequest &r : web_peer_requests(peer))
            if (r.path == path && r.form.count("action") && r.form.at("action") == action) n++;
        return n;
    }
    // Feeds bytes, not characters. The cast keeps a byte above 0x7f from turning negative where
    // char is signed.
    void type(const char *text)
    {
        for (const char *p = text; *p; p++) home_text_input_char(&g_home, (unsigned char)*p);
    }
    // Types into the user name (focus 0) and password (focus 1) fields and presses Enter. Typing
    // adds to what the fields hold, so they must be empty on entry; a test that signs in again
    // clears g_home first.
    void sign_in(const char *user, const char *password)
    {
        g_home.focus = 0;
        type(user);
        g_home.focus = 1;
        type(password);
        home_key(&g_home, 13, false, false);
        // Both flags are needed: login_requested covers the time between Enter and the frame that
        // sends the call, signin_in_flight the time until the reply. With the second alone the
        // wait could end before anything was sent.
        run([] { return !g_home.signin_in_flight && !g_home.login_requested; });
        pump(1);
    }
    std::string dir;
    WebPeer *peer = nullptr;
};

// The order of the cases matters: the accepted sign-in comes last, and the checks after the loop
// read the state it leaves behind.
TEST_F(HomeWeb, SignInOutcomes)
{
    struct Case {
        const char *what, *user, *password;
        bool signed_in;
        const char *message;
    } cases[] = {
        {"empty password", "ann", "", false, "You can not log in with no username or password..."},
        {"wrong password", "ann", "nope", false, "Invalid username or password"},
        {"right password", "ann", "pw", true, ""},
    };
    for (const Case &c : cases) {
        // Empties the fields of the case before, since typing would add to them. The view is set
        // after this because the reset wipes it too.
        g_home = {};
        g_home.view = HOME_VIEW_SIGNIN;
        sign_in(c.user, c.password);
        EXPECT_EQ(g_home.signed_in, c.signed_in) << c.what;
        EXPECT_STREQ(g_home.message, c.message) << c.what;
    }
    EXPECT_EQ(g_home.view, HOME_VIEW_GAMES);
    EXPECT_STREQ(account_token(), "qgtok_ann&x=1");
    EXPECT_EQ(g_home.secret_len, 0);           // the password is gone once accepted
    EXPECT_EQ(g_home.secret[0], 0);
    char saved[384];
    // Reads the session back from the data directory, which shows that the token was stored on
    // disk and not just held in memory.
    ASSERT_TRUE(session_load(saved, sizeof saved));
    EXPECT_STREQ(saved, "qgtok_ann&x=1");
}

// Enter pressed again while the sign-in call is out is not kept: the failed
// sign-in is not sent again when its reply comes.
TEST_F(HomeWeb, EnterDuringASignInFlightSendsNothingMore)
{
    // Holds the reply back so that the Enter presses below fall while the call is out.
    web_peer_delay(peer, "auth.php:login", 300);
    g_home.view = HOME_VIEW_SIGNIN;
    g_home.focus = 0;
    type("ann");
    g_home.focus = 1;
    type("nope");
    home_key(&g_home, 13, false, false);
    pump(1);
    // Fatal on purpose: if the call were not out at this point, the presses that follow would test
    // something else.
    ASSERT_TRUE(g_home.signin_in_flight);
    for (int i = 0; i < 3; i++) {
        home_key(&g_home, 13, false, false);
        pump(1);
    }
    ASSERT_TRUE(run([] { return !g_home.signin_in_flight; }));
    EXPECT_STREQ(g_home.message, "Invalid username or password");
    // Half a second of home time, in which an Enter that had been kept would be sent and raise the
    // count.
    pump(30);
    EXPECT_EQ(requests("/api/auth.php", "login"), 1);
    EXPECT_FALSE(g_home.signin_in_flight);
    EXPECT_FALSE(g_home.login_requested);
    // A new Enter after the reply is a new sign-in. Once its reply has come, a
    // sign-in sent again before it would have reached the peer too: the count
    // decides on that event, not on the frames pumped above.
    home_key(&g_home, 13, false, false);
    // Asks for at least 2, not exactly 2, so a third request ends the wait too and the next line
    // reports the count at once. The count also covers the frames before the call goes out, when
    // signin_in_flight is still false.
    ASSERT_TRUE(run([this] { return requests("/api/auth.php", "login") >= 2 && !g_home.signin_in_flight; }));
    EXPECT_EQ(requests("/api/auth.php", "login"), 2);
}

// Goes through both ends of the second step: a code that is accepted, and a challenge the service
// says has expired.
TEST_F(HomeWeb, SecondFactorAndExpiredChallenge)
{
    // Bo's password is right, but the reply brings a challenge instead of a token. The screen
    // stays on the form, empties the secret field and reuses it for the code.
    sign_in("bo", "pw2");
    ASSERT_TRUE(g_home.twofa_pending);
    EXPECT_STREQ(g_home.twofa_challenge, "ch-1");
    EXPECT_EQ(g_home.focus, 1);
    EXPECT_EQ(g_home.secret_len, 0);
    // Enter with no code typed gets a message, and the challenge stays pending so the code can
    // still be entered below.
    home_key(&g_home, 13, false, false);
    pump(1);
    EXPECT_STREQ(g_home.message, "Enter your authenticator or backup code.");
    // A pasted code keeps its visible characters only and replaces what was typed.
    g_home.focus = -1;
    type("123456");   // typing goes to the code whatever has focus
    EXPECT_STREQ(g_home.secret, "123456");
    home_key(&g_home, 13, false, false);
    run([] { return !g_home.signin_in_flight && !g_home.login_requested; });
    EXPECT_TRUE(g_home.signed_in);
    EXPECT_STREQ(g_home.user_name, "Bo");
    EXPECT_STREQ(account_token(), "qgtok_bo");
    EXPECT_FALSE(g_home.twofa_pending);

    // Clears the screen only; account_state still holds Bo's token from the first half, so the
    // checks below look at g_home alone.
    g_home = {};
    // Only the code step gets a fixed reply. The password step is still answered from Bo's
    // account, so a real challenge is pending when the expiry arrives.
    web_peer_set_reply(peer, "auth.php:login_2fa", {200, "{\"ok\":false,\"error\":\"Challenge expired\",\"expired\":true}"});
    sign_in("bo", "pw2");
    // One character is enough, as the fixed reply does not depend on the code.
    type("1");
    home_key(&g_home, 13, false, false);
    run([] { return !g_home.signin_in_flight && !g_home.login_requested; });
    EXPECT_STREQ(g_home.message, "Challenge expired");
    EXPECT_FALSE(g_home.twofa_pending);        // back to the password form
    EXPECT_EQ(g_home.twofa_challenge[0], 0);
}

TEST_F(HomeWeb, OverlongChallengeIsRefusedNotCut)
{
    // One character more than the 64 that fit. A challenge cut to 64 would no longer match the one
    // the service gave out, so the sign-in stops with a message instead.
    std::string challenge(65, 'c');
    web_peer_set_reply(peer, "auth.php:login",
                       {200, "{\"requires_2fa\":true,\"challenge\":\"" + challenge + "\",\"username\":\"Bo\"}"});
    sign_in("bo", "pw2");
    EXPECT_FALSE(g_home.twofa_pending);
    EXPECT_STREQ(g_home.message, "The service sent a two-factor challenge longer than 64 characters");
}

TEST_F(HomeWeb, GuestSignInDeletesTheSessionFileAndFetchesEachListOnce)
{
    // A token left from an earlier account, so the check below shows the file being removed and
    // not just missing from the start.
    ASSERT_TRUE(session_save("qgtok_old"));
    home_form_mouse_down(&g_home, 400, 380);   // "Play as Guest"
    pump(1);
    char saved[384];
    EXPECT_FALSE(session_load(saved, sizeof saved));
    EXPECT_TRUE(g_home.signed_in);
    // The two flags differ for a guest: g_home.signed_in says the form has been passed,
    // account_signed_in() that there is a token.
    EXPECT_FALSE(account_signed_in());
    EXPECT_EQ(home_tab_count(&g_home), 5);
    EXPECT_TRUE(run([] { return g_home.list_loaded; }));
    EXPECT_EQ(g_home.game_count, 3);
    EXPECT_EQ(requests("/api/games.php", "public_list"), 1);
    // Two tab changes: each fetched once, one frame after the change.
    for (int tab : {1, 2}) {
        // Key 9 is Tab, which moves to the next tab, here from 0 to 1 and then from 1 to 2.
        home_key(&g_home, 9, false, false);
        EXPECT_EQ(g_home.tab, tab);
        // The first frame after the change only arms the fetch; the request goes out on a later
        // one.
        pump(1);
        EXPECT_TRUE(g_home.list_fetch_armed);
        EXPECT_TRUE(run([] { return g_home.list_loaded; }));
        // Leaves a few frames in which a repeated fetch would start and be seen in the count
        // below.
        pump(5);
    }
    // One for the first list and one for each of the two tab changes: 1 + 2 = 3.
    EXPECT_EQ(requests("/api/games.php", "public_list"), 3);
    EXPECT_EQ(requests("/api/friends.php", "list"), 0);   // a guest has no rows
}

// A list that cannot be fetched names why; an empty reply has no cause to name.
TEST_F(HomeWeb, FailedListsNameTheNetworkFailure)
{
    home_form_mouse_down(&g_home, 400, 380);   // "Play as Guest"
    ASSERT_TRUE(run([] { return g_home.list_loaded; }));
    // Changed only after the first list has arrived, so the failure belongs to the tab change that
    // follows.
    api_set_base_url("http://127.0.0.1:1");    // nothing listens there
    home_key(&g_home, 9, false, false);
    pump(1);
    ASSERT_TRUE(run([] { return g_home.list_loaded; }));
    EXPECT_EQ(g_home.game_count, 0);
    std::string m = g_home.message;
    // rfind() with position 0 can match only at the start, so this checks a prefix. The size check
    // after it makes sure that some cause follows the prefix.
    EXPECT_EQ(m.rfind("Network error: ", 0), 0u) << m;
    EXPECT_GT(m.size(), std::strlen("Network error: ")) << m;
    EXPECT_EQ(m.find("127.0.0.1"), std::string::npos) << "the cause names no address";

    api_use_local_site();
    // Status 200 with no body: the transfer itself worked, so there is no network cause and the
    // general message is used.
    web_peer_set_reply(peer, "games.php:public_list", {200, ""});
    home_key(&g_home, 9, false, false);
    pump(1);
    ASSERT_TRUE(run([] { return g_home.list_loaded; }));
    EXPECT_STREQ(g_home.message, "Could not reach games API. Check network / TLS.");
}

TEST_F(HomeWeb, AccountTokenIsEncodedInEveryQueryAndTabFourBecomesMyGames)
{
    // The tab number is kept through the sign-in while its meaning changes: 4 is Offline for a
    // guest and "My Games" for an account.
    g_home.tab = 4;   // the guest's Offline tab
    sign_in("ann", "pw");
    EXPECT_EQ(g_home.tab, 4);
    EXPECT_TRUE(run([] { return g_home.list_loaded && g_home.rows_loaded; }));
    EXPECT_EQ(g_home.game_count, 1);           // "My Games": Ann's own
    EXPECT_EQ(g_home.continue_count, 2);
    EXPECT_EQ(g_home.gotw_count, 1);
    int with_token = 0;
    for (const WebPeerRequest &r : web_peer_requests(peer)) {
        // Requests with no token in the query, such as the sign-in itself, are not part of this
        // check.
        if (r.query.find("session_token=") == std::string::npos) continue;
        with_token++;
        // '&' must arrive as %26 and '=' as %3D. Unencoded, "&x=1" would be read as a parameter of
        // its own and the token would end at "qgtok_ann".
        EXPECT_NE(r.query.find("session_token=qgtok_ann%26x%3D1"), std::string::npos) << r.query;
        EXPECT_EQ(r.form.at("session_token"), "qgtok_ann&x=1");
    }
    // The count also keeps the loop above from passing with no request to check.
    EXPECT_EQ(with_token, 3);   // my_list, friends, continue
}

TEST_F(HomeWeb, PlayOfflineAndOnline)
{
    // Signed in by hand without an account, which makes the player a guest. The test writes the
    // cards and the request flag directly, so no list has to be fetched.
    g_home.signed_in = true;
    g_home.view = HOME_VIEW_DETAILS;
    g_home.game_count = 2;
    g_home.games[0] = {};
    // A negative id with a place file marks an offline place. No ticket is needed for it, so a
    // single frame is enough to start play.
    g_home.games[0].id = -3;
    std::snprintf(g_home.games[0].place_file, sizeof g_home.games[0].place_file, "assets/places/obby.xml");
    g_home.games[1] = {};
    g_home.games[1].id = 12;
    g_home.play_requested = true;
    pump(1);
    EXPECT_TRUE(played);
    // The hand-off is one shared object, so h also shows what the later joins in this test write
    // into it.
    MenuHandoff *h = session_menu_handoff();
    EXPECT_TRUE(h->play_offline);
    EXPECT_STREQ(h->player_name, "Unknown_QuilGroveian");
    EXPECT_STREQ(h->skin_color, "#eaeaea");
    EXPECT_EQ(h->join_game_id, -3);

    played = false;
    // The account carries a second token and a group list, both of which should come back with the
    // ticket.
    web_peer_add_account(peer, {"", "", "Gus", 0, "qgtok_gus", "qgtok_gus2", "", "", "[{\"id\":7,\"rank\":\"Owner\"}]"});
    // Signed in with an empty name, so the "Gus" checked below can only have come from the ticket
    // reply.
    account_sign_in("", 0, "qgtok_gus");
    g_home.selected = 1;
    g_home.play_requested = true;
    EXPECT_TRUE(run([this] { return played; }));
    EXPECT_FALSE(h->play_offline);
    EXPECT_STREQ(h->ticket, "T1");
    EXPECT_STREQ(h->player_name, "Gus");
    EXPECT_EQ(h->shirt, 5);
    ASSERT_EQ(h->group_count, 1);   // the ticket's groups go with it to the game
    EXPECT_EQ(h->group_ids[0], 7);
    EXPECT_STREQ(h->group_ranks[0], "Owner");
    EXPECT_STREQ(account_token(), "qgtok_gus2");   // the ticket's new token replaces the stored one

    // As a guest: the guest flag and no token.
    played = false;
    // The same card is played again without an account, so only the identity sent with the ticket
    // request differs.
    account_sign_out();
    g_home.play_requested = true;
    EXPECT_TRUE(run([this] { return played; }));
    // The ticket asked last (the details page may be asked again after it for the new account).
    const std::vector<WebPeerRequest> log = web_peer_requests(peer);
    // Searches from the end of the log, because the account's own ticket request from the step
    // before is in there too.
    auto ticket = std::find_if(log.rbegin(), log.rend(), [](const WebPeerRequest &r) { return r.path == "/api/join_ticket.php"; });
    ASSERT_NE(ticket, log.rend());
    EXPECT_EQ(ticket->form.count("session_token"), 0u);
    // The test of count() comes first because at() throws on a missing key; a missing flag then
    // fails as a comparison.
    EXPECT_EQ(ticket->form.count("guest") ? ticket->form.at("guest") : "", "1");

    played = false;
    // Past the two cards in the list. The request must end in a message and neither read a card
    // nor start a join.
    g_home.selected = 5;
    g_home.play_requested = true;
    pump(1);
    EXPECT_FALSE(played);
    EXPECT_STREQ(g_home.message, "No game selected...?");
}

// A ticket asked for on card A that comes after the player opened card B
// starts no join; Play on B then asks for B's ticket.
TEST_F(HomeWeb, ATicketForOneCardStartsNothingAfterAnotherCardIsOpened)
{
    // The name and both ids are set up so that cards A and B differ only in the place: 12 is card
    // A, 13 is card B.
    web_peer_add_account(peer, {"", "", "Gus", 0, "qgtok_gus", "", "", ""});
    // Holds card A's ticket back long enough for card B to be opened while the call is out.
    web_peer_delay(peer, "join_ticket.php:create", 300);
    g_home.signed_in = true;
    account_sign_in("Gus", 0, "qgtok_gus");
    g_home.game_count = 2;
    g_home.games[0].id = 12;
    g_home.games[1].id = 13;
    g_home.selected = 0;
    home_open_selected(&g_home);
    g_home.play_requested = true;
    pump(1);
    // Card A's call must be out before the selection changes, or there would be no late ticket to
    // ignore.
    ASSERT_TRUE(g_home.join_in_flight);
    g_home.selected = 1;   // back to the list, card B opened
    home_open_selected(&g_home);
    // Card A's ticket written by the peer, then read by the client: its delivery is the next completion.
    ASSERT_TRUE(web_peer_wait_sent(peer, "join_ticket.php:create", 1));
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int delivered = 0;
    // The steps of pump() written out, so the loop can stop on the frame in which a completion is
    // delivered. The update stays in the loop so that a join started by that delivery is caught in
    // played.
    while (!delivered && std::chrono::steady_clock::now() < give_up) {
        delivered = http_pump_completions();
        if (home_update(&g_home, 1.0f / 60)) played = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(delivered, 0) << "card A's ticket never reached the client";
    // A few frames more, in which a ticket that had been kept would start its join.
    pump(5);
    EXPECT_FALSE(played) << "card A's ticket must not start a join on card B";
    EXPECT_EQ(requests("/api/join_ticket.php", "create"), 1);
    g_home.play_requested = true;
    ASSERT_TRUE(run([this] { return played; }));
    EXPECT_EQ(session_menu_handoff()->join_game_id, 13);
    const std::vector<WebPeerRequest> log = web_peer_requests(peer);
    int last_place = 0;
    // Later entries overwrite earlier ones, so last_place ends as the place of the last ticket
    // asked for: 12 first, then 13.
    for (const WebPeerRequest &r : log)
        if (r.path == "/api/join_ticket.php" && r.form.count("game_id")) last_place = std::atoi(r.form.at("game_id").c_str());
    EXPECT_EQ(last_place, 13);
}

TEST_F(HomeWeb, RejectedJoinKeepsTheDetailsPage)
{
    // The HTTP call succeeds and the refusal is in the body, so the message must carry the
    // service's own reason.
    web_peer_set_reply(peer, "join_ticket.php:create", {200, "{\"ok\":false,\"error\":\"Full\"}"});
    g_home.signed_in = true;
    g_home.view = HOME_VIEW_DETAILS;
    g_home.game_count = 1;
    g_home.games[0].id = 12;
    g_home.play_requested = true;
    // No message is set at the start, so the first one to appear ends the wait.
    run([] { return g_home.message[0] != 0; });
    EXPECT_STREQ(g_home.message, "Server rejected join: Full");
    EXPECT_FALSE(played);
    EXPECT_EQ(g_home.view, HOME_VIEW_DETAILS);
}

TEST_F(HomeWeb, FailedDetailsAreAskedAgainAfterFiveSecondsOrOnReopening)
{
    // A server error with no body leaves nothing to read, so the details count as failed and not
    // as empty.
    web_peer_set_reply(peer, "games.php:public_get", {500, ""});
    g_home.signed_in = true;
    g_home.game_count = 1;
    g_home.games[0].id = 12;
    home_open_selected(&g_home);
    run([] { return g_home.message[0] != 0; });
    EXPECT_STREQ(g_home.message, "Could not load game details.");
    // Sixty frames are one second of home time, well inside the five-second pause.
    pump(60);   // one second: no new request
    EXPECT_EQ(requests("/api/games.php", "public_get"), 1);
    // Put in place before the pause ends, so the retry finds it. Likes come as a quoted number and
    // must still read as 4.
    web_peer_set_reply(peer, "games.php:public_get", {200, "{\"game\":{\"description\":\"Hi\\nthere\",\"likes\":\"4\",\"user_rating\":-1}}"});
    // The remaining four seconds are about 240 frames, which pass in a fraction of that in real
    // time.
    run([] { return g_home.details_loaded; });
    EXPECT_EQ(requests("/api/games.php", "public_get"), 2);
    EXPECT_STREQ(g_home.games[0].description, "Hi\nthere");
    EXPECT_EQ(g_home.games[0].likes, 4);
    EXPECT_EQ(g_home.games[0].user_rating, -1);
    // Key 27 is Escape, which goes back from the details to the list.
    home_key(&g_home, 27, false, false);
    EXPECT_EQ(g_home.view, HOME_VIEW_GAMES);
    // Opening the card again asks once more even though its details were already loaded, which
    // makes the third request.
    home_open_selected(&g_home);
    run([] { return g_home.details_loaded; });
    EXPECT_EQ(requests("/api/games.php", "public_get"), 3);
}

TEST_F(HomeWeb, VotesOfAnAccountAndAGuest)
{
    g_home.signed_in = true;
    g_home.game_count = 1;
    // Game 11 is one the peer knows, so the vote has something to count against.
    g_home.games[0].id = 11;
    // There is no token yet, so the vote ends in the message instead of a call.
    home_vote(&g_home, 1);
    EXPECT_STREQ(g_home.message, "Log in to vote.");
    account_sign_in("", 0, "qgtok_bo");
    // The counts start at 0 because g_home was cleared, so one dislike on the card must come from
    // this vote. The empty message shows that the earlier "Log in to vote." is gone as well.
    home_vote(&g_home, -1);
    run([] { return !g_home.vote_in_flight; });
    EXPECT_EQ(g_home.games[0].dislikes, 1);
    EXPECT_EQ(g_home.games[0].user_rating, -1);
    EXPECT_STREQ(g_home.message, "");
}

// Another account signed in while the home's calls are out (from the game
// session or another screen, behind the home's back): each reply made for the
// account before is dropped, and the list, rows and details are asked again
// with the new account's token.
TEST_F(HomeWeb, RepliesForTheAccountBeforeAreDropped)
{
    // Lists the tokens of the matching requests in the order they reached the peer, with an empty
    // string where there was none. Comparing the whole list checks who asked, how often and in
    // what order.
    auto tokens = [this](const std::string &path, const std::string &action) {
        std::vector<std::string> out;
        for (const WebPeerRequest &r : web_peer_requests(peer))
            if (r.path == path && r.form.count("action") && r.form.at("action") == action)
                out.push_back(r.form.count("session_token") ? r.form.at("session_token") : "");
        return out;
    };
    // Each of these replies is held back so that the account can change while its call is out.
    for (const char *call : {"games.php:public_list", "friends.php:list", "games.php:public_get", "games.php:rate"})
        web_peer_delay(peer, call, 300);
    g_home.signed_in = true;
    g_home.view = HOME_VIEW_GAMES;
    account_sign_in("Ann", 7, "qgtok_ann&x=1");
    // Each request reaches the peer before the account changes, so the order
    // the peer logs is the order they were made in.
    auto arrived = [&](const char *path, const char *action, size_t n) { return run([&] { return tokens(path, action).size() >= n; }); };
    // Two frames: the first arms the list fetch, the second sends it.
    pump(2);   // armed, then asked for as Ann
    ASSERT_TRUE(g_home.list_in_flight);
    ASSERT_TRUE(arrived("/api/games.php", "public_list", 1));
    // Changes the account directly, without the home screen's sign-in, so the screen has to notice
    // by itself that the reply under way is for someone else.
    account_sign_in("Bo", 8, "qgtok_bo");
    ASSERT_TRUE(run([] { return g_home.list_loaded && g_home.rows_loaded; }));
    EXPECT_EQ(tokens("/api/games.php", "public_list"), (std::vector<std::string>{"qgtok_ann&x=1", "qgtok_bo"}));
    // The rows had not been asked for when Ann's turn ended, so only Bo's token appears here.
    EXPECT_EQ(tokens("/api/friends.php", "list"), (std::vector<std::string>{"qgtok_bo"}));
    EXPECT_EQ(g_home.game_count, 3);

    // The rows out for Bo when Ann signs in again.
    g_home.rows_loaded = g_home.rows_fetch_armed = false;
    // Clearing the two flags above makes the rows due again; one frame arms them and the next
    // sends them.
    pump(2);
    ASSERT_GT(g_home.rows_pending, 0);
    // Two, because Bo's first request for the rows is already in the log.
    ASSERT_TRUE(arrived("/api/friends.php", "list", 2));
    account_sign_in("Ann", 7, "qgtok_ann&x=1");
    ASSERT_TRUE(run([] { return g_home.rows_loaded; }));
    EXPECT_EQ(tokens("/api/friends.php", "list"), (std::vector<std::string>{"qgtok_bo", "qgtok_bo", "qgtok_ann&x=1"}));

    // Details asked for as Ann, answered after Bo signed in.
    g_home.selected = 0;
    home_open_selected(&g_home);
    pump(2);
    ASSERT_TRUE(g_home.details_in_flight);
    ASSERT_TRUE(arrived("/api/games.php", "public_get", 1));
    account_sign_in("Bo", 8, "qgtok_bo");
    ASSERT_TRUE(run([] { return g_home.details_loaded; }));
    EXPECT_EQ(tokens("/api/games.php", "public_get"), (std::vector<std::string>{"qgtok_ann&x=1", "qgtok_bo"}));

    // A vote made for Bo, answered after Ann signed in: it changes nothing shown.
    home_key(&g_home, 27, false, false);
    // The values before the vote, since the card may already carry some from its details.
    int dislikes = g_home.games[0].dislikes, rating = g_home.games[0].user_rating;
    home_vote(&g_home, -1);
    ASSERT_TRUE(g_home.vote_in_flight);
    ASSERT_TRUE(arrived("/api/games.php", "rate", 1));
    account_sign_in("Ann", 7, "qgtok_ann&x=1");
    ASSERT_TRUE(run([] { return !g_home.vote_in_flight; }));
    // Lists and details are asked for again after a change of account, but a vote is not: sending
    // it once more would cast Bo's vote in Ann's name.
    EXPECT_EQ(tokens("/api/games.php", "rate"), (std::vector<std::string>{"qgtok_bo"}));
    EXPECT_EQ(g_home.games[0].dislikes, dislikes) << "Bo's vote is not shown to Ann";
    EXPECT_EQ(g_home.games[0].user_rating, rating);
    EXPECT_STREQ(g_home.message, "");
}

TEST_F(HomeWeb, LogOutClearsTheAccount)
{
    sign_in("ann", "pw");
    run([] { return g_home.list_loaded && g_home.rows_loaded; });
    // Opens the confirmation directly; Enter then confirms it.
    g_home.logout_confirm_open = true;
    home_key(&g_home, 13, false, false);
    char saved[384];
    EXPECT_FALSE(session_load(saved, sizeof saved));
    EXPECT_EQ(g_home.view, HOME_VIEW_SIGNIN);
    EXPECT_FALSE(g_home.signed_in);
    EXPECT_FALSE(account_signed_in());
    EXPECT_EQ(g_home.user_name[0], 0);
    // Counts are not negative, so a sum of 0 means that all four are 0.
    EXPECT_EQ(g_home.game_count + g_home.continue_count + g_home.gotw_count + g_home.friend_count, 0);
    EXPECT_FALSE(g_home.logout_confirm_open);
}

// ---- replies read without the service ----

std::string games_reply(int count, const std::string &extra = "")
{
    // Ids run from 1 to count. The extra text is put right after each id, so it has to begin with
    // a comma.
    std::string s = "{\"games\":[";
    for (int i = 0; i < count; i++) s += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i + 1) + extra + "}";
    return s + "]}";
}

// home_list_read() fills the screen from the body alone, so no peer is needed here.
TEST(HomeReplies, ListReplies)
{
    g_home = {};
    EXPECT_TRUE(home_list_read(&g_home, games_reply(130).c_str()));
    // Of 130 entries the first 100 are kept, so the last card is id 100 and the rest is dropped.
    EXPECT_EQ(g_home.game_count, 100);
    EXPECT_EQ(g_home.games[99].id, 100);

    const char *mixed = R"({"games":[{"id":"12","thumbnail_url":"","thumbnail":"pic.png","plays":3},
        {"id":13,"title":"Second","thumbnail":7},{"id":14,"title":"Third"}]})";
    ASSERT_TRUE(home_list_read(&g_home, mixed));
    ASSERT_EQ(g_home.game_count, 3);
    EXPECT_EQ(g_home.games[0].id, 12);                    // a quoted id reads as the number
    EXPECT_STREQ(g_home.games[0].thumbnail, "pic.png");   // the "thumbnail" fallback
    EXPECT_STREQ(g_home.games[0].title, "");              // never the next object's title
    EXPECT_EQ(g_home.games[0].plays, 3);
    EXPECT_STREQ(g_home.games[1].thumbnail, "");          // only a string counts
    EXPECT_STREQ(g_home.games[2].title, "Third");

    // 62 letters and one two-byte character make 64 bytes. The character does not fit whole, so
    // both of its bytes go and the title stays valid UTF-8.
    std::string long_title = "{\"games\":[{\"id\":1,\"title\":\"" + std::string(62, 'a') + "\xc3\xa9\"}]}";
    home_list_read(&g_home, long_title.c_str());
    EXPECT_EQ(std::strlen(g_home.games[0].title), 62u);   // cut before the split character

    // A missing body is a failed read, while a body that is no JSON counts as a reply with an
    // empty list.
    EXPECT_FALSE(home_list_read(&g_home, nullptr));
    EXPECT_TRUE(home_list_read(&g_home, "not json"));
    EXPECT_EQ(g_home.game_count, 0);
    g_home = {};
}

TEST(HomeReplies, RowsAndFriends)
{
    HomeRowCard rows[HOME_ROW_MAX];
    // Twelve entries come in and only the first 8 are kept.
    EXPECT_EQ(home_row_read(rows, HOME_ROW_MAX, games_reply(12).c_str()), 8);
    HomeFriendCard friends[HOME_FRIENDS_MAX];
    std::string f = "{\"friends\":[";
    for (int i = 0; i < 20; i++) f += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i + 1) + ",\"username\":\"F\",\"unread\":3}";
    f += "]}";
    EXPECT_EQ(home_friends_read(friends, HOME_FRIENDS_MAX, f.c_str()), 16);
    EXPECT_EQ(friends[15].unread, 3);
    char badge[8];
    // Both sides of the limit: 99 is still shown as a number, and from 100 on the text stays
    // "99+", which keeps it short enough for the badge.
    struct { int unread; const char *text; } badges[] = {{1, "1"}, {99, "99"}, {100, "99+"}, {5000, "99+"}};
    for (auto &b : badges) {
        home_badge_text(b.unread, badge);
        EXPECT_STREQ(badge, b.text);
    }
}

TEST(HomeReplies, ThumbnailAddresses)
{
    SavedEnv site("QG_PRODUCTION_SITE");
    setenv("QG_PRODUCTION_SITE", "https://site.test", 1);
    int r = home_thumbnail_resolution();
    // A positive id decides the address whatever the text, except for "placeholder.png" and
    // "null", which mean no picture. Without one, a number is taken from an upload path, an id
    // parameter or plain digits; a full address is kept, with the port dropped in the http case; a
    // bare file name goes under the upload folder. A path with ".." gives nothing, and an id of -2
    // does not count as one.
    struct Case {
        const char *text;
        int id;
        const char *url;   // null: none
    } cases[] = {
        {"anything.png", 12, "https://site.test/api/thumbnail.php?id=12&res=%dp"},
        {"placeholder.png", 12, nullptr},
        {"null", 12, nullptr},
        {"", 0, nullptr},
        {"/uploads/thumbnails/77.png", 0, "https://site.test/api/thumbnail.php?id=77&res=%dp"},
        {"thumbnail.php?res=1&id=5", 0, "https://site.test/api/thumbnail.php?id=5&res=%dp"},
        {"42", 0, "https://site.test/api/thumbnail.php?id=42&res=%dp"},
        {"http://cdn.test:21212/a.png", 0, "http://cdn.test/a.png"},
        {"https://cdn.test/b.png", -2, "https://cdn.test/b.png"},
        {"pic.png", 0, "https://site.test/uploads/thumbnails/pic.png"},
        {"../../etc/passwd", 0, nullptr},
    };
    for (const Case &c : cases) {
        char url[400], want[400] = "";
        bool got = home_thumbnail_url(c.text, c.id, url, sizeof url);
        EXPECT_EQ(got, c.url != nullptr) << c.text;
        // The expected address is a format with one %d, filled with the resolution the code itself
        // reports, so the table does not depend on its value.
        if (c.url) std::snprintf(want, sizeof want, c.url, r);
        if (got) EXPECT_STREQ(url, want) << c.text;
    }
    // 17 characters of address and 400 more make 417, too long for the 400-byte buffer. It must be
    // refused, since a cut address would point somewhere else.
    std::string long_url = "https://cdn.test/" + std::string(400, 'x');
    char url[400];
    EXPECT_FALSE(home_thumbnail_url(long_url.c_str(), 0, url, sizeof url));
}

TEST(HomeReplies, BannerReplies)
{
    // A banner is shown only when it is enabled and has a message, and "ok" set to false overrides
    // both. Switches may come as booleans, numbers or text. The tone is given by its first letter
    // in one case here, and one that is not known becomes "info".
    struct Case {
        const char *what, *body;
        bool shown;
        const char *tone;
    } cases[] = {
        {"disabled", R"({"ok":true,"enabled":false,"message":"Hi"})", false, ""},
        {"empty message", R"({"enabled":true,"message":""})", false, ""},
        {"short body", "{}", false, ""},
        {"success", R"({"enabled":true,"message":"Hi","tone":"success"})", true, "success"},
        {"warn as text", R"({"enabled":"true","message":"Hi","tone":"w"})", true, "warn"},
        {"unknown tone", R"({"enabled":1,"message":"Hi","tone":"x"})", true, "info"},
        {"not ok", R"({"ok":"false","enabled":true,"message":"Hi"})", false, ""},
    };
    for (const Case &c : cases) {
        HomeScreen *h = new HomeScreen{};
        home_on_banner_reply(h, c.body, std::strlen(c.body));
        EXPECT_EQ(home_banner_shown(h), c.shown) << c.what;
        EXPECT_STREQ(h->banner_tone, c.tone) << c.what;
        // Holds for the hidden cases as well: a reply has arrived even if it leaves nothing to
        // show.
        EXPECT_TRUE(h->banner_reply_arrived);
        // A shown banner takes 42 units of height; a hidden one takes none.
        EXPECT_EQ(home_banner_offset(h), c.shown ? 42.0f : 0.0f);
        delete h;
    }
    // The text gets 1051 less the icon and its gap: 1051 - 28 - 8 = 1015, or 1051 - 52 - 8 = 991.
    // A picture keeps its shape with its width held to 52, so 400 by 50 becomes 52 by 52 / 8 =
    // 6.5. One with no width falls back to 28 by 28.
    struct Box {
        bool icon;
        int w, h;
        float bw, bh, gap, room;
    } boxes[] = {{false, 0, 0, 0, 0, 0, 1051}, {true, 0, 5, 28, 28, 8, 1015}, {true, 400, 50, 52, 6.5f, 8, 991},
                 {true, 28, 28, 28, 28, 8, 1015}};
    for (const Box &b : boxes) {
        float w, h, gap, room;
        home_banner_icon_box(b.icon, b.w, b.h, &w, &h, &gap, &room);
        EXPECT_FLOAT_EQ(w, b.bw);
        EXPECT_FLOAT_EQ(h, b.bh);
        EXPECT_FLOAT_EQ(gap, b.gap);
        EXPECT_FLOAT_EQ(room, b.room);
    }
}

TEST(HomeReplies, ThemeAccents)
{
    float orange[3], five[3];
    // Channels run from 0 to 255, so 0x88 gives 136. Five digits or a letter beyond f make the
    // whole colour invalid.
    ASSERT_TRUE(home_colour_hex("#ff8800", orange));
    EXPECT_FALSE(home_colour_hex("#ff880", five));
    EXPECT_FALSE(home_colour_hex("#ff88zz", five));
    // Starts at -1, which is no channel value, so an accent that was not written would be seen.
    float light[3] = {-1, -1, -1}, dark[3] = {-1, -1, -1};
    home_theme_accents(true, orange, false, nullptr, light, dark);
    EXPECT_FLOAT_EQ(light[1], 136);
    EXPECT_NEAR(dark[0], 255, 0.01);
    // With only the light accent set, the dark one is mixed 12% of the way to white: green goes
    // from 136 to 136 + 119 * 0.12 = 150.28, blue from 0 to 30.6, and red is already at 255.
    EXPECT_NEAR(dark[1], 136 + (255 - 136) * 0.12, 0.01);
    EXPECT_NEAR(dark[2], 255 * 0.12, 0.01);
    home_theme_accents(false, nullptr, true, orange, light, dark);
    // The other way round, the light accent is the dark one at 92%: 255 * 0.92 = 234.6.
    EXPECT_NEAR(light[0], 255 * 0.92, 0.01);
    // With neither colour given, both outputs keep what the caller had in them.
    float keep[3] = {1, 2, 3}, keep2[3] = {4, 5, 6};
    home_theme_accents(false, nullptr, false, nullptr, keep, keep2);
    EXPECT_EQ(keep[0], 1);
    EXPECT_EQ(keep2[2], 6);
}

TEST(HomeReplies, TextCutsKeepWholeCharacters)
{
    char out[64];
    // Four bytes hold three and the terminator, so only half of the two-byte character would fit
    // and it is left out whole. The literal is split because a hex escape takes every hex digit
    // after it, and "cd" would be read as part of the last one.
    utf8_copy(out, 4, "ab\xc3\xa9" "cd", -1);
    EXPECT_STREQ(out, "ab");
    utf8_copy(out, 13, "abc", -1);
    EXPECT_STREQ(out, "abc");
    char l1[128], l2[128];
    home_description_lines("short", l1, l2);
    EXPECT_STREQ(l1, "short");
    EXPECT_STREQ(l2, "");
    // Forty times five characters, 200 in all, too long for two lines.
    std::string words;
    while (words.size() < 200) words += "word ";
    home_description_lines(words.c_str(), l1, l2);
    EXPECT_LE(std::strlen(l1), 90u);
    EXPECT_GE(std::strlen(l1), 61u);
    // The second line starts with a letter, so the break falls between words and the space there
    // is dropped.
    EXPECT_EQ(l2[0], 'w');
    EXPECT_STREQ(l2 + std::strlen(l2) - 3, "...");
    // 92 characters of text and the three dots.
    EXPECT_EQ(std::strlen(l2), 95u);
}

// ---- canvas, pointer and keys ----

TEST(HomeCanvas, Letterbox)
{
    // The canvas keeps its 1091:711 shape. At full height the width is 1080 * 1091 / 711 = 1657.2,
    // cut to 1657, and the remaining 263 leave a bar of 131 on the left.
    HomeViewport wide = home_viewport(1920, 1080);
    EXPECT_EQ(wide.w, 1657);
    EXPECT_EQ(wide.x, 131);
    EXPECT_EQ(wide.h, 1080);
    // Here the width fits and 800 - 711 = 89 is left over. It does not halve evenly, so the top
    // bar gets 45 and the bottom one 44.
    HomeViewport tall = home_viewport(1091, 800);
    EXPECT_EQ(tall.h, 711);
    EXPECT_EQ(tall.y_top, 45);
    EXPECT_EQ(tall.y_bottom, 44);
}

// A guest's loaded list of 12 cards on a canvas the size of the window.
class HomeInput : public ::testing::Test {
protected:
    // Also called from within a test to start over, so it sets every value it needs instead of
    // counting on a new g_home.
    void SetUp() override
    {
        g_home = {};
        account_reset();
        g_home.signed_in = true;
        g_home.view = HOME_VIEW_GAMES;
        // Marked as loaded so that home_update() has no reason to fetch; this fixture has no peer
        // to answer.
        g_home.list_loaded = g_home.rows_loaded = true;
        g_home.game_count = 12;
        // Pictures marked as done start no downloads either.
        for (int i = 0; i < 12; i++) g_home.games[i].id = i + 1, g_home.games[i].thumb.done = true;
        home_set_viewport(1091, 711);
        input_reset_keys();
    }
    void TearDown() override
    {
        input_reset_keys();
        g_home = {};
    }
    // The whole move happens in one frame with the button held, so home_update() sees it as a
    // drag. The button is released in the input state first and then reported to the screen.
    void press_move_release(float x, float y, float dx, float dy)
    {
        input_set_cursor(x, y);
        input_mouse_press(0);
        home_mouse_down(&g_home, x, y);
        input_set_cursor(x + dx, y + dy);
        home_update(&g_home, 1.0f / 60);
        input_mouse_release(0);
        home_mouse_up(&g_home);
    }
};

TEST_F(HomeInput, SixUnitsOpenTheCardSevenScroll)
{
    // card 5 (second row, second column) of the guest grid
    g_home.game_count = 20;
    // The grid starts at 118.5 and 166 with steps of 218 across and 172.5 down; the last terms
    // move the point inside the card. With four cards to a row, the second row's second card is
    // index 4 + 1 = 5.
    float x = 118.5f + 218 + 50, y = 166 + 172.5f + 40;
    // Six units of movement still count as a click.
    press_move_release(x, y, 0, -6);
    EXPECT_EQ(g_home.view, HOME_VIEW_DETAILS);
    EXPECT_EQ(g_home.selected, 5);
    SetUp();
    // SetUp() put the count back to 12. Twenty cards make five rows, 166 + 5 * 172.5 = 1028.5,
    // more than the 711 of the canvas, so there is something to scroll.
    g_home.game_count = 20;
    press_move_release(x, y, 0, -7);
    EXPECT_EQ(g_home.view, HOME_VIEW_GAMES);
    EXPECT_GT(g_home.scroll_y, 0);
}

TEST_F(HomeInput, AccountStripDragKeepsItsAxisAndTheWheelFollowsThePointer)
{
    account_sign_in("", 0, "qgtok");
    g_home.game_count = 40;
    // 648 in all, with each of the two rows adding 174. Both counts are set to 1 below so that the
    // rows are shown and the strip sits here.
    float top = 234 + 2 * 174 + 28 + 38;   // the strip's top with both rows shown
    g_home.continue_count = g_home.gotw_count = 1;
    input_set_cursor(500, top + 10);
    input_mouse_press(0);
    home_mouse_down(&g_home, 500, top + 10);
    // A press on the strip fixes the axis at once, before the pointer has moved.
    EXPECT_EQ(g_home.drag_axis, 1);
    input_set_cursor(480, top + 10);
    home_update(&g_home, 1.0f / 60);
    // The drag is now 22 to the left and 50 up in total. The axis stays sideways, so scroll_x is
    // 500 - 478 = 22 and the vertical part is ignored.
    input_set_cursor(478, top - 40);   // now mostly vertical
    home_update(&g_home, 1.0f / 60);
    EXPECT_EQ(g_home.drag_axis, 1);
    EXPECT_FLOAT_EQ(g_home.scroll_x, 22);
    EXPECT_FLOAT_EQ(g_home.scroll_y, 0);
    input_mouse_release(0);
    home_mouse_up(&g_home);
    // The release after a drag must not open the card under the pointer.
    EXPECT_EQ(g_home.view, HOME_VIEW_GAMES);

    float sx = g_home.scroll_x_target;
    input_set_cursor(500, top + 10);
    EXPECT_TRUE(home_scroll(&g_home, 1));   // over the strip: sideways
    EXPECT_FLOAT_EQ(g_home.scroll_x_target, sx + 56);
    input_set_cursor(500, 200);
    home_update(&g_home, 1.0f / 60);
    EXPECT_TRUE(home_scroll(&g_home, 1));   // elsewhere: the page
    // One step is 56 units, but the page stops at its lowest position, which may be less.
    EXPECT_FLOAT_EQ(g_home.scroll_y_target, std::min(56.0f, home_scroll_max_y(&g_home)));
}

TEST_F(HomeInput, KeysAndTabs)
{
    // Key 39 is right and 40 is down. With four cards to a row the selection goes from 0 to 1 and
    // then to 5.
    home_key(&g_home, 39, false, false);
    home_key(&g_home, 40, false, false);
    EXPECT_EQ(g_home.selected, 5);
    home_key(&g_home, 40, false, false);
    home_key(&g_home, 40, false, false);   // 13 would be past the list
    // The first press goes from 5 to 9. The second would reach 13 in a list of 12, so the
    // selection stays.
    EXPECT_EQ(g_home.selected, 9);
    home_key(&g_home, 13, false, false);
    EXPECT_EQ(g_home.view, HOME_VIEW_DETAILS);
    // Backspace leaves the details just as Escape does.
    home_key(&g_home, 8, false, false);
    EXPECT_EQ(g_home.view, HOME_VIEW_GAMES);
    // Pressing the tab already shown fetches nothing; another tab does.
    home_mouse_down(&g_home, 274.5f + 10, 125);
    EXPECT_TRUE(g_home.list_loaded);
    // Tabs are 128 wide with 8 between them, so this point is 10 units into the second one.
    home_mouse_down(&g_home, 274.5f + 128 + 8 + 10, 125);
    EXPECT_EQ(g_home.tab, 1);
    EXPECT_FALSE(g_home.list_loaded);
    // With an empty list, neither the arrow nor Enter may select or open anything.
    g_home.game_count = 0;
    g_home.selected = 0;
    g_home.list_loaded = true;
    home_key(&g_home, 39, false, false);
    home_key(&g_home, 13, false, false);
    EXPECT_EQ(g_home.selected, 0);
    EXPECT_EQ(g_home.view, HOME_VIEW_GAMES);
}

TEST_F(HomeInput, LogOutHitAreaAndTheHeldButtonAfterSignIn)
{
    g_home.logout_confirm_open = true;
    // The dialog stays open because the area that takes the click begins lower than the button is
    // drawn.
    home_mouse_down(&g_home, 600, 382.5f);   // on the drawn button, above its hit area
    EXPECT_TRUE(g_home.logout_confirm_open);
    // Stands for a button still held from the sign-in form. It must not begin a press on the list,
    // and the flag clears only once an update sees the button up.
    g_home.ignore_held_button = true;
    input_mouse_press(0);
    home_update(&g_home, 1.0f / 60);
    EXPECT_FALSE(g_home.press_active);
    input_mouse_release(0);
    home_update(&g_home, 1.0f / 60);
    EXPECT_FALSE(g_home.ignore_held_button);
}

TEST_F(HomeInput, FormFieldsTakePrintableAsciiUpToSixtyThreeBytes)
{
    g_home.view = HOME_VIEW_SIGNIN;
    g_home.signed_in = false;
    g_home.focus = -1;
    home_key(&g_home, 9, false, false);      // from no focus to the user name
    EXPECT_EQ(g_home.focus, 0);
    // Seven more than fit: the field takes 63 and drops the rest.
    for (int i = 0; i < 70; i++) home_text_input_char(&g_home, 'a');
    EXPECT_EQ(g_home.username_len, 63);
    EXPECT_FALSE(home_text_input_char(&g_home, 0xe9));
    home_key(&g_home, 9, false, false);
    EXPECT_EQ(g_home.focus, 1);
    for (char c : std::string("pass")) home_text_input_char(&g_home, (unsigned char)c);
    // Everything is selected first, so the cut has something it could take.
    home_text_select_all(&g_home);
    home_cut(&g_home);
    EXPECT_STREQ(g_home.secret, "pass");   // the password is never cut to the clipboard
    // While a code is asked for, the user name box does not take the focus; it stays on the field
    // for the code.
    g_home.twofa_pending = true;
    home_form_mouse_down(&g_home, 400, 180);   // the user name box during two-factor sign-in
    EXPECT_EQ(g_home.focus, 1);
}

// ---- offline places ----

TEST(HomeOffline, OnlyThePlacesPresentAreListed)
{
    std::string dir = test_temp_dir("offline");
    char old[1024];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The places are looked up under a relative path, so the test moves into its own empty
    // directory. The shipped places cannot be found from there.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    HomeScreen *h = new HomeScreen{};
    // With none present the count is 0 and the message says where they were expected.
    EXPECT_EQ(home_offline_list(h), 0);
    EXPECT_STREQ(h->message, "No offline places found in assets/places/.");
    std::filesystem::create_directories(dir + "/assets/places");
    test_write_file(dir + "/assets/places/obby.xml", "<place/>");
    // what cannot be a place file is no place: nothing waits on a FIFO, nor reads a huge file
    ASSERT_TRUE(test_make_special_file(dir + "/assets/places/blank.xml", TEST_FIFO));
    ASSERT_TRUE(test_make_special_file(dir + "/assets/places/park.xml", TEST_DIRECTORY));
    // One byte over the limit, with a start that looks like a place, so it is the size that rules
    // it out.
    ASSERT_TRUE(test_make_special_file(dir + "/assets/places/flatgrass.xml", TEST_OVERSIZED, "<place/>",
                                       (long long)PLACE_FILE_MAX_BYTES + 1));
    h->message[0] = 0;
    EXPECT_EQ(home_offline_list(h), 1);
    // The id belongs to the place and not to its position in the list: Obby is -3 even as the only
    // entry.
    EXPECT_EQ(h->games[0].id, -3);
    EXPECT_STREQ(h->games[0].title, "Obby");
    EXPECT_STREQ(h->games[0].creator, "QuilGrove");
    // Goes back before the tree is removed, so the process is not left in a deleted directory and
    // later tests find their relative paths.
    EXPECT_EQ(chdir(old), 0);
    test_remove_tree(dir);
    delete h;
}

TEST(HomeOffline, ShippedPlacesLoad)
{
    for (const OfflinePlace &p : kOfflinePlaces) {
        // Read from the source directory, so the result does not depend on where the test is
        // started.
        std::string text = test_read_file(std::string(QG_SOURCE_DIR) + "/" + p.place_file);
        ASSERT_FALSE(text.empty()) << p.place_file;
        // A new world for each place, so parts of one cannot make the next one pass.
        WorldFixture f(true);
        EXPECT_GT(place_xml_load(text.data(), text.size(), f.pool, f.physics), 0) << p.place_file;
        EXPECT_GT(place_xml_extras()->respawn[1], 0) << p.place_file;
    }
}

TEST(HomeFriends, APlayingFriendOpensTheGame)
{
    HomeScreen *h = new HomeScreen{};
    h->friend_count = 2;
    // Id 0 means the friend is in no game, so a click on that card does nothing.
    h->friends[0].current_game_id = 0;
    h->friends[1].current_game_id = 44;
    h->game_count = 3;
    h->games[0].id = 9;
    EXPECT_FALSE(home_friend_click(h, 0));
    // Game 44 is not in the list, so it takes the first place there with the plain title "Game",
    // as a friend's card gives no title. The details open and the hand-off gets the id.
    EXPECT_TRUE(home_friend_click(h, 1));
    EXPECT_EQ(h->games[0].id, 44);
    EXPECT_STREQ(h->games[0].title, "Game");
    EXPECT_EQ(h->view, HOME_VIEW_DETAILS);
    EXPECT_EQ(session_menu_handoff()->join_game_id, 44);
    *session_menu_handoff() = {};
    delete h;
}

// ---- CPU limit and the loading screen ----

TEST(CpuLimit, TwoHighSamplesInARow)
{
    // Two high samples in a row raise the limit, and 95 already counts as high. A 40 in between
    // starts the count again; a -1 is no reading, so it neither counts nor breaks the row.
    struct Case {
        std::vector<double> samples;
        bool raised;
    } cases[] = {{{96, 40, 97}, false}, {{96, 97}, true}, {{96, -1, 97}, true}, {{-1, -1, -1}, false}, {{95, 95}, true}};
    for (const Case &c : cases) {
        CpuLimitSampler s = {};
        cpu_limit_sample(&s, 0);   // primes
        bool raised = false;
        // The call stands on the left of ||, so each sample is still taken after the limit has
        // been raised.
        for (double v : c.samples) raised = cpu_limit_sample(&s, v) || raised;
        EXPECT_EQ(raised, c.raised);
    }
}

// Globals, because the lambdas given as clock and CPU source capture nothing and could not reach a
// local.
double g_fake_now, g_fake_cpu;

TEST(CpuLimit, SavedSettingAndLoadingScreenPace)
{
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    account_reset();
    status_set_cpu_source([] { return g_fake_cpu; });
    status_set_clock([] { return g_fake_now; });
    status_install(&g_game.settings, &g_game.renderer);
    RoutingTargets *routes = routing_targets();
    // Kept so that the real check can be put back at the end; the routing table is shared by the
    // whole process.
    bool (*joining)() = routes->joining;
    cpu_limit_reset();
    g_fake_cpu = 99;
    // With this setting on, a load of 99 must not raise the prompt however often it is sampled.
    g_game.settings.always_play_cpu_limit = 1;
    for (int i = 0; i < 4; i++) EXPECT_FALSE(cpu_limit_due());
    g_game.settings.always_play_cpu_limit = 0;
    routes->joining = [] { return true; };   // the session says a join is under way
    // The loading screen's clock only goes on: a repeated run starts later than the last.
    static double start = 0;
    start += 1e6;
    g_fake_now = start + 10;
    loading_screen_show("Joining");   // primes
    int draws = status_loading_draws();
    // Only 10 ms after the first draw, too soon for another. The CPU is sampled all the same,
    // which is why the next call can complete the pair.
    g_fake_now = start + 10.01;
    loading_screen_show(nullptr);     // 10 ms later: nothing drawn
    EXPECT_EQ(status_loading_draws(), draws);
    EXPECT_FALSE(cpu_limit_prompt_showing());  // one high sample after the priming one
    // 50 ms after the first draw, far enough for exactly one more.
    g_fake_now = start + 10.05;
    loading_screen_show(nullptr);
    EXPECT_EQ(status_loading_draws(), draws + 1);
    EXPECT_TRUE(cpu_limit_prompt_showing());   // the second high sample in a row raised it
    cpu_limit_reset();
    // The fake sources and the borrowed route go back before the test ends, or later tests would
    // read a CPU stuck at 99 and a join under way.
    status_set_cpu_source(nullptr);
    status_set_clock(nullptr);
    routes->joining = joining;
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    account_reset();
}

// Requires a result above zero, so a replay that ran nothing does not pass.
TEST(HomeReplies, FuzzCorpusReplays) { EXPECT_GT(corpus_replay("home_replies", fuzz_feed_home_replies), 0); }

} // namespace
