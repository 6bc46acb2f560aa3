// A whole session with the real client, as a player lives it: sign in on the
// form, Play the account's game, chat, open and close the catalog, die and
// come back, change the quality tier, leave, Play again into the next world,
// leave again and log out. At each step the window shows what a player would see (read
// back through the X server) and the test servers receive what they should.
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_png.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"
#include "tests/support/x_capture.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// A wide plate of one colour under the spawn.
std::string plate_world(float r, float g, float b)
{
    RecordSpec plate;
    plate.id = 1;
    plate.pos[1] = -0.5f;
    plate.size[0] = plate.size[2] = 400;
    plate.colour[0] = r, plate.colour[1] = g, plate.colour[2] = b;
    return peer_frame(0x01, bytes(snapshot_chunk(1, {plate}))) + peer_frame(0x22, peer_f32s({0, 3, 0}));
}

bool green(int r, int g, int b) { return g > r + 40 && g > b + 40; }
bool blue(int r, int g, int b) { return b > r + 40 && b > g + 30; }
bool red(int r, int g, int b) { return r > 180 && g < 80 && b < 80; }
bool white(int r, int g, int b) { return r > 235 && g > 235 && b > 235; }

struct Session {
    pid_t child = -1;
    XCapture pic;
    Session() = default;
    Session(const Session &) = delete;
    ~Session() { test_client_end(child); }   // a test that stopped early leaves no client running
    bool grab() { return test_client_grab_window(child, &pic.rgb, &pic.width, &pic.height) && pic.width > 0; }
    double share(bool (*hue)(int, int, int)) { return grab() ? x_capture_share(pic, 0, 0, pic.width, pic.height, hue) : 0; }
    // Held over several frames: a sanitizer build under software GL draws slowly.
    bool key(unsigned long sym) { return test_client_hold_key(child, sym, 250) && usleep(300000) == 0; }
    // The window's mean green: the open menu dims the world under it.
    double lit()
    {
        if (!grab()) return 0;
        double sum = 0;
        for (size_t i = 1; i < pic.rgb.size(); i += 3) sum += pic.rgb[i];
        return sum / (double)(pic.rgb.size() / 3);
    }
    // Escape until the menu dims the world (else its button at the top left,
    // so that the session goes on), then a click on its row `row` (a centred
    // column from 28 % of the height, 54 pixels a row at UI scale 1). False
    // when Escape did not open it.
    bool menu_row(int row)
    {
        double world = lit();
        auto dimmed = [&] { return lit() < 0.8 * world; };
        bool by_key = false, open = false;
        for (int attempt = 0; attempt < 2 && !open; attempt++) {
            key(XK_Escape);
            open = by_key = test_wait_for(dimmed, 30);
        }
        for (int attempt = 0; attempt < 2 && !open; attempt++) {
            test_client_click(child, 25, 25);
            open = test_wait_for(dimmed, 30);
        }
        test_client_click(child, pic.width / 2, (int)(0.28 * pic.height) + 54 * row + 22);
        usleep(300000);
        return by_key;
    }
    void save(const std::string &name) { x_capture_save_png(pic, std::string(QG_BINARY_DIR) + "/whole_session_" + name + ".png"); }
    // A pixel in the theme's accent (the sign-in form's Login button, the details page's Play).
    bool accent(int x, int y)
    {
        if (!grab() || x >= pic.width || y >= pic.height) return false;
        const unsigned char *p = &pic.rgb[((size_t)y * pic.width + x) * 3];
        return std::abs(p[0] - p[2]) > 40;
    }
    bool form() { return accent(400, 332); }
    // Signed in on the home screen: the account's game card in its served red.
    bool card_red()
    {
        if (!grab() || pic.height < 700) return false;
        const unsigned char *p = &pic.rgb[((size_t)662 * pic.width + 120) * 3];
        return red(p[0], p[1], p[2]);
    }
    // Name and password typed into the form and sent, until the service saw a login.
    void sign_in(WebPeer *web, const char *user, const char *password);
    // The "Log out?" dialog: the accent stripe down its box's left side, beside the box's plain inside.
    bool logout_dialog() { return accent(357, 300) && accent(357, 420) && !accent(380, 420); }
    // The top bar's Logout, confirmed with Enter once its dialog shows, until the sign-in form shows.
    bool log_out()
    {
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; attempt++) {
            if (!logout_dialog()) test_client_click(child, 1030, 26);
            if (!test_wait_for([&] { return logout_dialog(); }, 20)) continue;
            key(XK_Return);
            shown = test_wait_for([&] { return form(); }, 60);
        }
        return shown;
    }
    // The first card's details page and its Play button, until the server has seen that many hellos.
    void play(GamePeer *game, size_t hello);
    // Its window closed as a window manager does: the exit status (-1 hung).
    int close(const ClientDirs &dirs)
    {
        test_client_close_window(child);
        return test_client_wait(child, QG_CLIENT_POLLS, dirs.out, nullptr);
    }
};

int calls(WebPeer *web, const std::string &path, const std::string &action = "")
{
    int n = 0;
    for (const WebPeerRequest &r : web_peer_requests(web))
        n += r.path == path && (action.empty() || (r.form.count("action") && r.form.at("action") == action));
    return n;
}

// The test web API with one public game, "Red Game" (31), whose card shows its red thumbnail.
WebPeer *site_with_red_game()
{
    WebPeer *web = web_peer_start();
    if (!web) return nullptr;
    web_peer_add_game(web, {31, "Red Game", "Zed"});
    web_peer_set_thumbnail(web, 31, test_png_solid(160, 90, 230, 20, 20));
    return web;
}

size_t hellos(GamePeer *game)
{
    size_t n = 0;
    for (const GamePeerFrame &f : game_peer_frames(game)) n += f.type == 0x80;
    return n;
}

void Session::sign_in(WebPeer *web, const char *user, const char *password)
{
    int before = calls(web, "/api/auth.php", "login");
    for (int attempt = 0; attempt < 2 && calls(web, "/api/auth.php", "login") == before; attempt++) {
        test_client_click(child, 545, 180);
        test_client_type(child, user);
        test_client_click(child, 545, 264);
        test_client_type(child, password);
        test_client_click(child, 545, 332);
        test_wait_for([&] { return calls(web, "/api/auth.php", "login") > before; }, 60);
    }
}

void Session::play(GamePeer *game, size_t hello)
{
    for (int attempt = 0; attempt < 3 && hellos(game) < hello; attempt++) {
        test_client_click(child, 120, 662);
        if (test_wait_for([&] { return accent(440, 200); }, 60)) test_client_click(child, 508, 213);
        test_wait_for([&] { return hellos(game) >= hello; }, 60);
    }
}

std::string frames_of(GamePeer *game, uint8_t type)
{
    std::string all;
    for (const GamePeerFrame &f : game_peer_frames(game))
        if (f.type == type) all += f.payload + "|";
    return all;
}

TEST(WholeSession, SignInPlayChatCatalogDieQualityLeavePlayAgainAndLogOut)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = site_with_red_game();
    ASSERT_NE(web, nullptr);
    web_peer_add_account(web, {"ann", "pw", "Ann", 7, "qgtok_ann", "", "", ""});

    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(1));
    const std::string bob_line = peer_frame(0x30, std::string("\x03") + "Bob" + "welcome");
    const std::string die = peer_frame(0x21, peer_le32(0));
    const std::string back = peer_frame(0x21, peer_le32(100)) + peer_frame(0x22, peer_f32s({0, 3, 0}));
    GamePeer *game = game_peer_start({
        {PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome}, {PEER_AWAIT, 0x85, ""},
        {PEER_SEND, 0, plate_world(0.2f, 0.7f, 0.2f) + bob_line}, {PEER_AWAIT, 0x81, ""},      // 6: in the green world
        {PEER_AWAIT, 0x30, ""},                                                                 // 7: the typed line
        {PEER_GATE, 0, ""}, {PEER_SEND, 0, die}, {PEER_AWAIT, 0x82, ""},                       // 10: died
        {PEER_SEND, 0, back}, {PEER_AWAIT, 0x81, ""},                                          // 12: alive again
        {PEER_ACCEPT, 0, ""}, {PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome},
        {PEER_AWAIT, 0x85, ""}, {PEER_SEND, 0, plate_world(0.2f, 0.2f, 0.8f)}, {PEER_AWAIT, 0x81, ""}, // 19: the blue world
        {PEER_GATE, 0, ""},
    });
    ASSERT_NE(game, nullptr);
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("whole_session", &dirs));
    std::string exe;
    ASSERT_TRUE(test_client_private_install(dirs, &exe));
    const std::string site = web_peer_base_url(web);
    Session s;
    s.child = test_client_start({"--local", "-v"}, dirs.home, dirs.bin, dirs.out,
                                {"QG_LOCAL_SITE=" + site, "QG_PRODUCTION_SITE=" + site,
                                 "QG_LOCAL_TCP=127.0.0.1:" + std::to_string(game_peer_port(game))},
                                exe);
    ASSERT_GT(s.child, 0);
    auto err = [&] { return test_read_file(dirs.out) + test_read_file(dirs.out + ".err"); };
    // 1. The sign-in form (its Login button in the accent), filled and sent.
    ASSERT_TRUE(test_wait_for([&] { return s.form(); }, 120)) << err();
    s.sign_in(web, "ann", "pw");
    ASSERT_GT(calls(web, "/api/auth.php", "login"), 0) << err();
    // Signed in: the account's game card in its served red.
    bool home = test_wait_for([&] { return s.card_red(); }, 120);
    if (!home) s.save("home");
    ASSERT_TRUE(home) << err();

    // 2. Play: the details page's Play button; the hello carries the service's ticket.
    s.play(game, 1);
    ASSERT_TRUE(game_peer_wait(game, 6)) << game_peer_error(game) << game_peer_frame_types(game) << err();
    EXPECT_NE(frames_of(game, 0x80).find("T1"), std::string::npos);
    bool in_world = test_wait_for([&] { return s.share(green) > 0.2; }, 60);
    if (!in_world) s.save("green_world");
    EXPECT_TRUE(in_world) << "the green plate fills the view\n" << err();

    // 3. Chat: '/', a line and Enter reach the server.
    EXPECT_TRUE(test_client_type(s.child, "/hello all\n"));
    EXPECT_TRUE(game_peer_wait(game, 7)) << game_peer_error(game) << game_peer_frame_types(game);
    EXPECT_NE(frames_of(game, 0x30).find("hello all"), std::string::npos) << frames_of(game, 0x30);

    // 4. The catalog from the in-game menu (Escape, three rows down, Enter), closed with Escape.
    const double world_lit = s.lit();
    EXPECT_TRUE(s.menu_row(3)) << "the menu opens";
    bool catalog = test_wait_for([&] { return s.share(white) > 0.3; }, 60);
    if (!catalog) s.save("catalog_open");
    EXPECT_TRUE(catalog) << "the catalog covers the world";
    s.key(XK_Escape);
    bool closed = test_wait_for([&] { return s.lit() > 0.9 * world_lit; }, 60);
    if (!closed) s.save("catalog_closed");
    EXPECT_TRUE(closed) << "the world shows again, undimmed, once the catalog is closed";

    // 5. Death and return: the server's health 0 is answered by "PlayerDied";
    //    health 100 and a spawn bring the player back into the world.
    game_peer_open_gate(game);
    EXPECT_TRUE(game_peer_wait(game, 10)) << game_peer_error(game) << game_peer_frame_types(game);
    EXPECT_NE(frames_of(game, 0x82).find("PlayerDied"), std::string::npos);
    EXPECT_TRUE(game_peer_wait(game, 12)) << "the living player's state goes to the server again " << game_peer_error(game);
    EXPECT_TRUE(test_wait_for([&] { return s.share(green) > 0.2; }, 60)) << "and the world shows";

    // 6. The quality tier: Settings (four rows down), a step right on its first
    //    row, then back out; the tier is saved at once.
    const std::string options = dirs.root + "/install/options.cfg", session_file = dirs.root + "/install/quilgrove_session_local.dat";
    const std::string old_options = test_read_file(options);
    EXPECT_TRUE(s.menu_row(4)) << "the menu opens";
    s.key(XK_Right);
    bool saved = test_wait_for([&] { return test_read_file(options) != old_options; }, 60);
    EXPECT_TRUE(saved) << "options.cfg after the quality step:\n" << test_read_file(options);
    if (!saved) s.save("settings");
    // Out of the settings page and the menu: Escape until the veil lifts (the new
    // tier may draw the world itself a little darker than the first did).
    const double veiled = s.lit();
    for (int attempt = 0; attempt < 4; attempt++) {
        s.key(XK_Escape);
        if (test_wait_for([&] { return s.lit() > 1.15 * veiled; }, 20)) break;
    }
    EXPECT_TRUE(test_wait_for([&] { return s.share(green) > 0.2; }, 60)) << "the world in the new tier";

    // 7. Leave Game (five rows down): the home screen again. The menu is opened
    //    by key or, when the key does not arrive after the tier change, by its button.
    s.menu_row(5);
    bool left = test_wait_for([&] { return s.card_red(); }, 120);
    if (!left) s.save("left");
    ASSERT_TRUE(left) << "back on the home screen\n" << err();

    // 8. Play again: the next world, blue, with nothing of the green one.
    s.play(game, 2);
    ASSERT_TRUE(game_peer_wait(game, 19)) << game_peer_error(game) << game_peer_frame_types(game) << err();
    bool next = test_wait_for([&] { return s.share(blue) > 0.2; }, 120);
    if (!next) s.save("blue_world");
    EXPECT_TRUE(next) << err();
    EXPECT_LT(s.share(green), 0.01) << "nothing of the first world";

    // 9. Leave again to the home screen, and log out (the top bar's Logout,
    //    confirmed with Enter): the sign-in form, and the saved sign-in is gone.
    EXPECT_TRUE(s.menu_row(5)) << "the menu opens";
    ASSERT_TRUE(test_wait_for([&] { return s.card_red(); }, 60)) << err();
    EXPECT_NE(test_read_file(session_file).find("qgtok_ann"), std::string::npos) << "signed in until the logout";
    bool form = s.log_out();
    if (!form) s.save("logout");
    EXPECT_TRUE(form) << "the sign-in form after the logout\n" << err();
    EXPECT_EQ(test_read_file(session_file).find("qgtok_ann"), std::string::npos) << "no token kept";
    if (const char *dump = std::getenv("QG_TEST_DUMP")) x_capture_save_png(s.pic, dump);

    EXPECT_EQ(s.close(dirs), 0) << err();
    game_peer_open_gate(game);
    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(dirs.root);
}

// A stored sign-in survives a start without the service: the first start finds
// nothing listening and keeps the session file; the next, with the service
// back, opens signed in on the account's games without a password typed.
TEST(WholeSession, AStoredSignInSurvivesAStartWithoutTheService)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = site_with_red_game();
    ASSERT_NE(web, nullptr);
    web_peer_add_account(web, {"ann", "pw", "Ann", 7, "qgtok_ann", "", "", ""});
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("kept_signin", &dirs));
    std::string exe;
    ASSERT_TRUE(test_client_private_install(dirs, &exe));
    const std::string session_file = dirs.root + "/install/quilgrove_session_local.dat";
    ASSERT_TRUE(test_write_file(session_file, "qgtok_ann"));
    auto err = [&] { return test_read_file(dirs.out) + test_read_file(dirs.out + ".err"); };
    auto start = [&](const std::string &site) {
        return test_client_start({"--local", "-v"}, dirs.home, dirs.bin, dirs.out,
                                 {"QG_LOCAL_SITE=" + site, "QG_PRODUCTION_SITE=" + site, "QG_LOCAL_TCP=127.0.0.1:1"}, exe);
    };

    // 1. Nothing listens where the service should be.
    Session s;
    s.child = start("http://127.0.0.1:1");
    ASSERT_GT(s.child, 0);
    EXPECT_TRUE(test_wait_for([&] { return test_read_file(dirs.out + ".err").find("Error: validate request") != std::string::npos; }, 120))
        << err();
    EXPECT_TRUE(test_wait_for([&] { return s.form(); }, 120)) << "signed out for this run\n" << err();
    EXPECT_EQ(s.close(dirs), 0) << err();
    EXPECT_EQ(test_read_file(session_file), "qgtok_ann") << "the stored sign-in is kept";

    // 2. The service is back: signed in from the kept file alone.
    s.child = start(web_peer_base_url(web));
    ASSERT_GT(s.child, 0);
    bool signed_in = test_wait_for([&] { return s.card_red(); }, 120);
    if (!signed_in) s.save("kept_signin");
    EXPECT_TRUE(signed_in) << err();
    int validates = 0, logins = 0;
    for (WebPeerRequest r : web_peer_requests(web)) {
        if (r.path != "/api/auth.php") continue;
        validates += r.form["action"] == "validate" && r.form["token"] == "qgtok_ann";
        logins += r.form["action"] == "login";
    }
    EXPECT_EQ(validates, 1);
    EXPECT_EQ(logins, 0) << "no password typed";
    EXPECT_EQ(s.close(dirs), 0) << err();
    EXPECT_EQ(test_read_file(session_file), "qgtok_ann");
    web_peer_stop(web);
    test_remove_tree(dirs.root);
}

// The groups a place's scripts ask about are the joining player's own: Ann
// joins by a link whose ticket names group 7, leaves, logs out; Bo signs in on
// the form and plays from the home screen, and his place's script finds him
// in no group.
TEST(WholeSession, AJoinLinksGroupsAreNotTheNextAccounts)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = site_with_red_game();
    ASSERT_NE(web, nullptr);
    web_peer_add_account(web, {"ann", "pw", "Ann", 7, "qgtok_ann", "", "", "", "[{\"id\":7,\"rank\":\"Owner\"}]"});
    web_peer_add_account(web, {"bo", "pw", "Bo", 8, "qgtok_bo", "", "", ""});

    const std::string welcome = peer_frame(0x1B, peer_le16(3) + peer_le16(1) + peer_le32(1));
    const std::string script = "FireServer('Groups', tostring(player:InGroup(7)) .. ' ' .. tostring(player:InGroupRank(7, 'owner')))\n";
    const std::string build = peer_floor_world({record_cube(2, 0, -20, 0, 2)}) + peer_frame(0x20, peer_le32(2) + script);
    GamePeer *game = game_peer_start({
        {PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome}, {PEER_AWAIT, 0x85, ""},
        {PEER_SEND, 0, build}, {PEER_AWAIT, 0x82, "Groups"},                                       // 6: Ann's answer
        {PEER_AWAIT, 0x81, ""}, {PEER_AWAIT, 0x81, ""}, {PEER_AWAIT, 0x81, ""},                     // 9: frames in her world
        {PEER_ACCEPT, 0, ""}, {PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome},
        {PEER_AWAIT, 0x85, ""}, {PEER_SEND, 0, build}, {PEER_AWAIT, 0x82, "Groups"},              // 16: Bo's answer
        {PEER_GATE, 0, ""},
    });
    ASSERT_NE(game, nullptr);
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("link_groups", &dirs));
    std::string exe;
    ASSERT_TRUE(test_client_private_install(dirs, &exe));
    const std::string site = web_peer_base_url(web);
    Session s;
    s.child = test_client_start({"--local", "-v", "quilgrove://qgtok_ann/play/31"}, dirs.home, dirs.bin, dirs.out,
                                {"QG_LOCAL_SITE=" + site, "QG_PRODUCTION_SITE=" + site,
                                 "QG_LOCAL_TCP=127.0.0.1:" + std::to_string(game_peer_port(game))},
                                exe);
    ASSERT_GT(s.child, 0);
    auto err = [&] { return test_read_file(dirs.out) + test_read_file(dirs.out + ".err"); };
    auto answers = [&] {
        std::vector<std::string> all;
        for (const GamePeerFrame &f : game_peer_frames(game))
            if (f.type == 0x82 && f.payload.find("Groups") != std::string::npos) all.push_back(f.payload);
        return all;
    };

    // 1. Ann's place: her ticket's group answers.
    ASSERT_TRUE(game_peer_wait(game, 6)) << game_peer_error(game) << game_peer_frame_types(game) << err();
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_NE(answers()[0].find("true true"), std::string::npos) << answers()[0];
    // The process list shows the link without its token.
    std::string cmdline = test_read_file("/proc/" + std::to_string(s.child) + "/cmdline");
    EXPECT_NE(cmdline.find("quilgrove://"), std::string::npos);
    EXPECT_EQ(cmdline.find("qgtok_ann"), std::string::npos);

    // 2. Leave (the menu's sixth row) to the home screen, then log out.
    // The world drawn a few frames, for the menu's dimming to show: the client
    // sends its player's state from its frames in the world.
    ASSERT_TRUE(game_peer_wait(game, 9)) << game_peer_error(game) << game_peer_frame_types(game) << err();
    s.menu_row(5);
    bool left = test_wait_for([&] { return s.card_red(); }, 120);
    if (!left) s.save("groups_left");
    ASSERT_TRUE(left) << err();
    ASSERT_TRUE(s.log_out()) << "the sign-in form after the logout\n" << err();

    // 3. Bo signs in on the form and plays the card.
    s.sign_in(web, "bo", "pw");
    ASSERT_TRUE(test_wait_for([&] { return s.card_red(); }, 120)) << "Bo signed in\n" << err();
    s.play(game, 2);
    ASSERT_TRUE(game_peer_wait(game, 16)) << game_peer_error(game) << game_peer_frame_types(game) << err();
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_NE(answers()[1].find("false false"), std::string::npos) << "Bo is in none of Ann's groups: " << answers()[1];

    EXPECT_EQ(s.close(dirs), 0) << err();
    game_peer_open_gate(game);
    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(dirs.root);
}

}  // namespace
