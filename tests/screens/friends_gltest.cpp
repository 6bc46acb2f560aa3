// The friends panel drawn: the player's own chat bubble against the right
// edge in its green, the friend's against the left in grey, and the bubble
// text wrapping (greedy at the last space, a long word broken inside); and
// the real client: signed in on the home screen, the bar shows and opens a
// chat; joined to the test game server, Escape opens the in-game menu and the
// panel over it, the bar opens the list, a row opens the chat whose served
// message is drawn, and a line typed into it reaches the service decoded.
#include "screens/friends.h"

#include "net/account_state.h"
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/x_capture.h"
#include "ui/hud.h"
#include "ui/text.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

// Xlib last: its macros clash with other headers' names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

// The X test extension's calls (its library is linked by the test build).
extern "C" int XTestFakeKeyEvent(Display *d, unsigned int keycode, Bool is_press, unsigned long delay);
extern "C" int XTestFakeButtonEvent(Display *d, unsigned int button, Bool is_press, unsigned long delay);
extern "C" int XTestFakeMotionEvent(Display *d, int screen, int x, int y, unsigned long delay);

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int W = 800, H = 600;

struct FriendsGl : ::testing::Test {
    FriendsPanel *p = friends_panel();
    void SetUp() override
    {
        if (!test_gl_context_open(W, H)) GTEST_SKIP() << "no display";
        ASSERT_TRUE(text_init());
        friends_panel_init(p);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override { friends_panel_init(p); }
    static void pixel(float x, float y, unsigned char out[4])
    {
        glReadPixels((int)x, H - 1 - (int)y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
    }
};

void expect_colour(const unsigned char *px, float r, float g, float b, const char *what)
{
    EXPECT_NEAR(px[0], r * 255, 3) << what;
    EXPECT_NEAR(px[1], g * 255, 3) << what;
    EXPECT_NEAR(px[2], b * 255, 3) << what;
}

TEST_F(FriendsGl, OwnBubbleRightFriendsLeft)
{
    p->enabled = 1;
    account_sign_in("Five", 5, "t");
    p->chat_open = 1, p->chat_friend_id = 9;
    std::snprintf(p->chat_name, sizeof p->chat_name, "Nine");
    p->messages[0] = {1, "hi"};
    p->messages[1] = {0, "hello"};
    p->message_count = 2;
    p->stick_to_bottom = 1;
    friends_panel_draw(p, W, H);
    FriendsLayout L = friends_layout(p, W, H);
    const FriendsRect &a = L.messages;
    float u = L.u, bubble_h = 14 * u + 12 * u;
    float y0 = a.y + 4 * u + 2, y1 = a.y + 4 * u + bubble_h + 4 * u + 2;
    unsigned char px[4];
    pixel(a.x + a.w - 3, y0, px);
    expect_colour(px, 0.863f, 0.973f, 0.776f, "own bubble at the right edge");
    pixel(a.x + 3, y0, px);
    expect_colour(px, 1, 1, 1, "nothing left of the own bubble");
    pixel(a.x + 3, y1, px);
    expect_colour(px, 0.941f, 0.941f, 0.941f, "friend's bubble at the left edge");
    pixel(a.x + a.w - 3, y1, px);
    expect_colour(px, 1, 1, 1, "nothing right of the friend's bubble");
    pixel(L.bar.x + 2, L.bar.y + 2, px);
    expect_colour(px, 0.133f, 0.133f, 0.133f, "the bar");
}

TEST_F(FriendsGl, WrapAtSpacesAndInsideLongWords)
{
    static char lines[FRIENDS_WRAP_LINES][FRIENDS_TEXT_BYTES];
    EXPECT_EQ(friends_wrap_text("   ", lines, 11, 100), 1);
    EXPECT_STREQ(lines[0], "");
    float word = text_measure_width("alpha beta", 11);
    EXPECT_EQ(friends_wrap_text("alpha beta gamma", lines, 11, word + 1), 2);
    EXPECT_STREQ(lines[0], "alpha beta");
    EXPECT_STREQ(lines[1], "gamma");
    std::string long_word(60, 'w');
    int n = friends_wrap_text(long_word.c_str(), lines, 11, 100);
    ASSERT_GT(n, 1) << "a word wider than the bubble is broken inside";
    size_t total = 0;
    for (int i = 0; i < n; i++) {
        EXPECT_LE(text_measure_width(lines[i], 11), 100.0f);
        total += std::strlen(lines[i]);
    }
    EXPECT_EQ(total, long_word.size());
    std::string accents;
    for (int i = 0; i < 200; i++) accents += "\xC3\xA9";
    n = friends_wrap_text(accents.c_str(), lines, 11, 100000);
    EXPECT_EQ(std::strlen(lines[0]), 218u) << "a line holds at most 219 bytes, whole characters";
    EXPECT_EQ(n, 2);
}

// ---- the whole client ----

// The sum of a pixel's channels high in the window's middle: the sky once the game view is drawn.
int sky_luma(const std::vector<unsigned char> &rgb, int w)
{
    const unsigned char *p = &rgb[((size_t)30 * w + w / 2) * 3];
    return p[0] + p[1] + p[2];
}

// The real client in an install of its own against the test web API, which
// serves the friends list and the chat; the X test extension drives it.
class FriendsEndToEnd : public ::testing::Test {
protected:
    WebPeer *web = nullptr;
    GamePeer *game = nullptr;
    ClientDirs dirs;
    pid_t child = -1;
    Display *display = nullptr;
    int w = 0, h = 0;
    void TearDown() override
    {
        if (display) XCloseDisplay(display);
        if (game) game_peer_open_gate(game);
        if (child > 0) {
            test_client_close_window(child);
            test_client_wait(child, QG_CLIENT_POLLS, dirs.out, nullptr);
        }
        game_peer_stop(game);
        web_peer_stop(web);
        if (!dirs.root.empty()) test_remove_tree(dirs.root);
    }
    // The web API with Ann's account, one friend (Four, id 4) and a served message from Four.
    void serve_friends()
    {
        web = web_peer_start();
        ASSERT_NE(web, nullptr);
        web_peer_add_account(web, {"ann", "pw", "Ann", 7, "qgtok_ann", "", "", ""});
        web_peer_set_reply(web, "friends.php:list", {200, "{\"friends\":[{\"id\":4,\"username\":\"Four\",\"unread\":1}]}"});
        web_peer_set_reply(web, "friends.php:pending", {200, "{\"outgoing\":[],\"incoming\":[]}"});
        web_peer_set_reply(web, "chat.php:get", {200, "{\"messages\":[{\"sender_id\":4,\"message\":\"served hello\"}]}"});
        web_peer_set_reply(web, "chat.php:send", {200, "{\"success\":true}"});
    }
    void start(std::vector<std::string> args, std::vector<std::string> env)
    {
        std::string exe;
        ASSERT_TRUE(test_client_dirs("friends_e2e", &dirs));
        ASSERT_TRUE(test_client_private_install(dirs, &exe));   // no stored session: its data folder is fresh
        env.push_back("QG_LOCAL_SITE=" + web_peer_base_url(web));
        child = test_client_start(args, dirs.home, dirs.bin, dirs.out, env, exe);
        ASSERT_GT(child, 0);
        display = XOpenDisplay(test_client_display(child));
        ASSERT_NE(display, nullptr);
    }
    bool grab(std::vector<unsigned char> *rgb) { return test_client_grab_window(child, rgb, &w, &h); }
    bool pixel_near(float x, float y, int r, int g, int b)
    {
        std::vector<unsigned char> rgb;
        if (!grab(&rgb) || x < 0 || y < 0 || (int)x >= w || (int)y >= h) return false;
        const unsigned char *px = &rgb[((size_t)(int)y * w + (int)x) * 3];
        return std::abs(px[0] - r) < 8 && std::abs(px[1] - g) < 8 && std::abs(px[2] - b) < 8;
    }
    void key(KeySym ks)
    {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, ks), True, 0);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, ks), False, 0);
        XSync(display, False);
    }
    void click(float x, float y)
    {
        XTestFakeMotionEvent(display, -1, (int)x, (int)y, 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        XTestFakeButtonEvent(display, 1, True, 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        XTestFakeButtonEvent(display, 1, False, 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void save_picture(const char *name)
    {
        XCapture pic;
        if (test_client_grab_window(child, &pic.rgb, &pic.width, &pic.height))
            x_capture_save_png(pic, std::string(QG_BINARY_DIR) + "/" + name);
    }
    int requests(const std::string &path, const std::string &action)
    {
        int n = 0;
        for (const WebPeerRequest &r : web_peer_requests(web))
            if (r.path == path && r.form.count("action") && r.form.at("action") == action) n++;
        return n;
    }
    // The panel's layout at the window's size, as the client computes it.
    FriendsLayout layout(bool chat_open)
    {
        FriendsPanel shape{};
        shape.scale = 1, shape.enabled = 1, shape.list_open = 1, shape.chat_open = chat_open;
        account_sign_in("Shape", 1, "t");   // the bar is laid out for a signed-in player
        FriendsLayout L = friends_layout(&shape, w, h);
        account_reset();
        return L;
    }
    bool bar_shown()
    {
        FriendsLayout L = layout(false);
        return pixel_near(L.bar.x + 3, L.bar.y + 3, 34, 34, 34);
    }
    // The bar opens the list; its row opens the chat, which asks for the
    // messages (a loaded machine may drop the first click: repeated until then).
    bool open_chat_from_bar()
    {
        FriendsLayout L = layout(false);
        float row_y = L.list.y + 4 * L.u + 18 * L.u;
        float border_x = std::ceil(L.list.x);
        auto list_shown = [&] { return pixel_near(border_x, L.list.y + 40, 221, 221, 221); };
        auto asked = [&] { return requests("/api/chat.php", "get") > 0; };
        for (int attempt = 0; attempt < 3 && !asked(); attempt++) {
            if (!list_shown()) click(L.bar.x + 60, L.bar.y + 10);
            test_wait_for(list_shown, 20);
            click(L.list.x + 120, row_y);
            test_wait_for(asked, 20);
        }
        if (!asked()) save_picture("friends_e2e_list.png");
        return asked();
    }
};

// On the home screen: signed in through the form, the panel's bar shows and opens a chat.
TEST_F(FriendsEndToEnd, HomeScreenSignInShowsTheBarThatOpensAChat)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    serve_friends();
    start({"--local", "-v"}, {"QG_PRODUCTION_SITE=" + web_peer_base_url(web)});
    std::vector<unsigned char> rgb;
    // The form is up once the Login button shows its accent; a loaded machine may drop the first events.
    ASSERT_TRUE(test_wait_for([&] { return grab(&rgb) && w > 545 && std::abs(rgb[(332 * w + 400) * 3] - rgb[(332 * w + 400) * 3 + 2]) > 40; }, 120))
        << test_read_file(dirs.out + ".err");
    for (int attempt = 0; attempt < 2 && requests("/api/auth.php", "login") == 0; attempt++) {
        click(545, 180);
        test_client_type(child, "ann");
        click(545, 264);
        test_client_type(child, "pw");
        click(545, 332);
        test_wait_for([&] { return requests("/api/auth.php", "login") > 0; }, 20);
    }
    bool bar = test_wait_for([&] { return bar_shown(); }, 120);
    if (!bar) save_picture("friends_e2e_bar.png");
    ASSERT_TRUE(bar) << "the Chat bar once signed in " << test_read_file(dirs.out + ".err");
    ASSERT_TRUE(open_chat_from_bar()) << test_read_file(dirs.out + ".err");
}

// In a game: the panel shows with the in-game menu; its chat draws the served
// message and a line typed into it reaches the service decoded.
TEST_F(FriendsEndToEnd, ServedMessageDrawnAndTypedLineArrivesDecoded)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    serve_friends();
    std::vector<GamePeerStep> steps = peer_steps_floor_join();
    steps.push_back({PEER_GATE, 0, ""});
    game = game_peer_start(steps);
    ASSERT_NE(game, nullptr);
    start({"--local", "--connect", "12", "127.0.0.1", std::to_string(game_peer_port(game)), "--session", "qgtok_ann", "-v"},
          {"QG_LOCAL_TCP=127.0.0.1"});
    ASSERT_TRUE(game_peer_wait(game, 7)) << game_peer_error(game) << game_peer_frame_types(game)
                                         << test_read_file(dirs.out + ".err");
    std::vector<unsigned char> rgb;
    // A drawn game view first (the sanitizer build may take a while to draw).
    ASSERT_TRUE(test_wait_for([&] { return grab(&rgb) && w > 400 && h > 400 && sky_luma(rgb, w) > 90; }, 60))
        << test_read_file(dirs.out + ".err");
    EXPECT_FALSE(bar_shown()) << "no panel in the game view without the menu";
    XTestFakeMotionEvent(display, -1, 8, h / 2, 0);   // the pointer rests off the panel and the menu's rows
    XSync(display, False);
    // Escape opens the in-game menu and with it the panel's bar (once more when a loaded machine lost the key).
    for (int attempt = 0; attempt < 3 && !bar_shown(); attempt++) {
        key(XK_Escape);
        test_wait_for([&] { return bar_shown(); }, 15);
    }
    if (!bar_shown()) save_picture("friends_e2e_bar.png");
    ASSERT_TRUE(bar_shown()) << "the Chat bar over the in-game menu " << test_read_file(dirs.out + ".err");
    ASSERT_TRUE(open_chat_from_bar()) << test_read_file(dirs.out + ".err");
    FriendsLayout L = layout(true);
    EXPECT_TRUE(test_wait_for([&] { return pixel_near(L.messages.x + 3, L.messages.y + 4 * L.u + 3, 240, 240, 240); }, 30))
        << "the served message in the friend's bubble";
    ASSERT_TRUE(test_client_type(child, "hi & you\n"));
    ASSERT_TRUE(test_wait_for([&] { return requests("/api/chat.php", "send") > 0; }, 30)) << test_read_file(dirs.out + ".err");
    for (const WebPeerRequest &r : web_peer_requests(web))
        if (r.path == "/api/chat.php" && r.form.count("action") && r.form.at("action") == "send") {
            EXPECT_EQ(r.form.at("message"), "hi & you");
            EXPECT_EQ(r.form.at("friend_id"), "4");
            EXPECT_EQ(r.form.at("session_token"), "qgtok_ann");
        }
    EXPECT_TRUE(bar_shown()) << "typing into the chat kept the menu and the panel open";
}

// Log-out lets go of the account everywhere: signed in as Ann with a chat
// open, logged out, then signed in as Bo. The sign-in screen shows no bar, no
// request after the log-out carries Ann's token, and every request that
// carries a token once Bo signed in carries Bo's.
TEST_F(FriendsEndToEnd, LogOutThenAnotherAccountNeverSendsTheFirstOnesToken)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    serve_friends();
    web_peer_add_account(web, {"bo", "pw2", "Bo", 8, "qgtok_bo", "", "", ""});
    start({"--local", "-v"}, {"QG_PRODUCTION_SITE=" + web_peer_base_url(web)});
    std::vector<unsigned char> rgb;
    auto form_up = [&] { return grab(&rgb) && w > 545 && std::abs(rgb[(332 * w + 400) * 3] - rgb[(332 * w + 400) * 3 + 2]) > 40; };
    auto sign_in = [&](const char *user, const char *password, int logins_before) {
        for (int attempt = 0; attempt < 2 && requests("/api/auth.php", "login") == logins_before; attempt++) {
            click(545, 180);
            test_client_type(child, user);
            click(545, 264);
            test_client_type(child, password);
            click(545, 332);
            test_wait_for([&] { return requests("/api/auth.php", "login") > logins_before; }, 20);
        }
    };
    ASSERT_TRUE(test_wait_for(form_up, 120)) << test_read_file(dirs.out + ".err");
    sign_in("ann", "pw", 0);
    ASSERT_TRUE(test_wait_for([&] { return bar_shown(); }, 120)) << test_read_file(dirs.out + ".err");
    ASSERT_TRUE(open_chat_from_bar()) << test_read_file(dirs.out + ".err");

    // Escape closes the chat and the list; "Logout" is the top bar's last item, then Enter confirms.
    key(XK_Escape);
    key(XK_Escape);
    XTestFakeMotionEvent(display, -1, 8, h / 2, 0);
    XSync(display, False);
    for (int attempt = 0; attempt < 3 && !form_up(); attempt++) {
        click(1063 - 12, 26);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        key(XK_Return);
        test_wait_for(form_up, 20);
    }
    if (!form_up()) save_picture("friends_e2e_logout.png");
    ASSERT_TRUE(form_up()) << "the sign-in form after the log-out " << test_read_file(dirs.out + ".err");
    size_t logged_out_at = web_peer_requests(web).size();
    std::this_thread::sleep_for(std::chrono::seconds(6));   // past the list's 5 s poll and the chat's 3 s
    EXPECT_FALSE(bar_shown()) << "no friends bar on the sign-in screen";

    int logins = requests("/api/auth.php", "login");
    sign_in("bo", "pw2", logins);
    ASSERT_TRUE(test_wait_for([&] { return bar_shown(); }, 120)) << "Bo's bar " << test_read_file(dirs.out + ".err");
    size_t bo_at = 0;
    std::vector<WebPeerRequest> log = web_peer_requests(web);
    for (size_t i = logged_out_at; i < log.size(); i++)
        if (log[i].path == "/api/auth.php" && log[i].form.count("username") && log[i].form.at("username") == "bo") bo_at = i;
    ASSERT_GT(bo_at, 0u);
    ASSERT_TRUE(test_wait_for([&] { return requests("/api/friends.php", "list") > 0 && web_peer_requests(web).size() > bo_at + 2; }, 60));
    log = web_peer_requests(web);
    int with_bo = 0;
    for (size_t i = logged_out_at; i < log.size(); i++) {
        for (const auto &f : log[i].form) EXPECT_NE(f.second, "qgtok_ann") << log[i].path << " " << f.first;
        if (i <= bo_at || !log[i].form.count("session_token")) continue;
        EXPECT_EQ(log[i].form.at("session_token"), "qgtok_bo") << log[i].path;
        with_bo++;
    }
    EXPECT_GT(with_bo, 0) << "Bo's lists and friends were asked for with Bo's token";
}

} // namespace
