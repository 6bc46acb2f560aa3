// The friends panel drawn: the player's own chat bubble against the right
// edge in its green, the friend's against the left in grey, and the bubble
// text wrapping (greedy at the last space, a long word broken inside); and
// the real client: signed in on the home screen, the bar shows and opens a
// chat; joined to the test game server, Escape opens the in-game menu and the
// panel over it, the bar opens the list, a row opens the chat whose served
// message is drawn, and a line typed into it reaches the service decoded;
// the chat over the catalog and the avatar editor takes the clicks and keys
// meant for it, and the "Log out?" dialog over the chat takes its own.
#include "screens/friends.h"

#include "net/web/account_state.h"
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_png.h"
#include "tests/support/web_peer.h"
#include "tests/support/x_capture.h"
#include "ui/hud.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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
#include <map>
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
    void TearDown() override
    {
        friends_panel_init(p);
        account_reset();   // the tests sign in: the next test starts as a guest again
    }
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

// The chat, list and bar are drawn from a picture kept while nothing they
// show changes: each change below must show in the very next frame, and a
// frame with no change reads as the one before.
TEST_F(FriendsGl, EveryChangeToWhatThePanelShowsIsDrawnInTheNextFrame)
{
    p->enabled = 1;
    account_sign_in("Five", 5, "t");
    auto setup = [this] {
        friends_panel_init(p);
        p->enabled = 1;
        p->list_open = 1, p->chat_open = 1, p->chat_friend_id = 9;
        std::snprintf(p->chat_name, sizeof p->chat_name, "Nine");
        for (int i = 0; i < 3; i++) {
            p->friends[i].user_id = 9 + i;
            std::snprintf(p->friends[i].name, sizeof p->friends[i].name, "Friend%d", i);
        }
        p->friend_count = 3;
        p->messages[0] = {1, "hi"};
        p->messages[1] = {0, "hello there"};
        p->message_count = 2;
        p->stick_to_bottom = 1;
    };
    auto frame = [] (FriendsPanel *panel) {
        glClear(GL_COLOR_BUFFER_BIT);
        friends_panel_draw(panel, W, H);
        std::vector<unsigned char> px((size_t)W * H * 4);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    };
    struct Change {
        const char *what;
        std::function<void(FriendsPanel *)> apply;
    };
    const Change changes[] = {
        {"a message arrives", [](FriendsPanel *q) { q->messages[q->message_count++] = {0, "one more"}; }},
        {"a message's text", [](FriendsPanel *q) { q->messages[1].text[0] = 'j'; }},
        {"a line typed", [](FriendsPanel *q) {
             std::snprintf(q->input, sizeof q->input, "typed");
             q->input_len = 5;
         }},
        {"the input focused, caret shown", [](FriendsPanel *q) { q->input_focused = 1, q->caret_time = 0; }},
        {"a friend's unread count", [](FriendsPanel *q) { q->friends[1].unread = 3; }},
        {"a friend's name", [](FriendsPanel *q) { q->friends[2].name[0] = 'Z'; }},
        {"the bar's unread total", [](FriendsPanel *q) { q->total_unread = 7; }},
        {"the list closed", [](FriendsPanel *q) { q->list_open = 0; }},
        {"the chat's name", [](FriendsPanel *q) { q->chat_name[0] = 'M'; }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        setup();
        std::vector<unsigned char> before = frame(p);
        EXPECT_EQ(frame(p), before) << "a frame with no change";
        c.apply(p);
        EXPECT_NE(frame(p), before);
    }
    // the caret blinks: half a second later it is hidden again
    setup();
    p->input_focused = 1, p->caret_time = 0.1f;
    std::vector<unsigned char> shown = frame(p);
    p->caret_time = 0.6f;
    EXPECT_NE(frame(p), shown);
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

// A window-sized target of its own and a white-on-black reference of the same text
// drawn eight times larger, averaged over 8 x 8 blocks: the coverage the label's
// pixels should have.
struct TargetFbo {
    GLuint fbo = 0, tex = 0;
    int w = 0, h = 0;
    TargetFbo(int width, int height) : w(width), h(height)
    {
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    ~TargetFbo()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &tex);
    }
    // The red channel of a window-coordinate rectangle (origin top-left), rows top down.
    std::vector<float> red(int x0, int y0, int rw, int rh) const
    {
        std::vector<unsigned char> px((size_t)rw * rh * 4);
        glReadPixels(x0, h - y0 - rh, rw, rh, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        std::vector<float> out((size_t)rw * rh);
        for (int y = 0; y < rh; y++)
            for (int x = 0; x < rw; x++) out[(size_t)y * rw + x] = px[((size_t)(rh - 1 - y) * rw + x) * 4] / 255.0f;
        return out;
    }
};

std::vector<float> reference_coverage(const char *s, float x, float y, float size, int x0, int y0, int rw, int rh)
{
    const int k = 8;
    TargetFbo big(rw * k, rh * k);
    text_draw(s, big.w, big.h, (x - x0) * k, (y - y0) * k, size * k, 1, 1, 1, 1);
    std::vector<float> fine = big.red(0, 0, big.w, big.h), out((size_t)rw * rh, 0.0f);
    for (int y = 0; y < rh * k; y++)
        for (int x = 0; x < rw * k; x++) out[(size_t)(y / k) * rw + x / k] += fine[(size_t)y * big.w + x] / (k * k);
    return out;
}

// The bar's "Chat" at 1280 x 720 is drawn at about 9 pixels from glyphs rasterised at
// 64: each pixel must show the ink its area covers, or thin strokes drop out ("C-a.").
TEST_F(FriendsGl, SmallBarLabelKeepsItsStrokesAt720p)
{
    const int w = 1280, h = 720;
    p->enabled = 1;
    account_sign_in("Ann", 5, "t");
    for (float shift : {0.0f, 0.3f, 0.5f, 0.8f}) {
        TargetFbo screen(w, h);
        p->scale = 0;
        FriendsLayout L = friends_layout(p, w, h);
        const float u = L.u, size = 14 * u, lx = L.bar.x + 14 * u, ly = L.bar.y + 10 * u;
        ASSERT_LT(size, 10.0f);
        // The label where the panel draws it, and again moved by a part of a pixel.
        friends_panel_draw(p, w, h);
        const float bg = 0.133f;
        const int x0 = (int)lx - 2, y0 = (int)ly - 2, rw = (int)text_measure_width("Chat", size) + 5, rh = (int)size + 6;
        std::vector<float> got;
        if (shift == 0.0f) {
            got = screen.red(x0, y0, rw, rh);
        } else {
            glClear(GL_COLOR_BUFFER_BIT);
            text_draw("Chat", w, h, lx + shift, ly + shift, size, 1, 1, 1, 1);
            got = screen.red(x0, y0, rw, rh);
        }
        std::vector<float> want = reference_coverage("Chat", lx + shift, ly + shift, size, x0, y0, rw, rh);
        double err = 0, ink_got = 0, ink_want = 0, worst = 0;
        for (size_t i = 0; i < got.size(); i++) {
            float a = shift == 0.0f ? (got[i] - bg) / (1 - bg) : got[i];
            err += std::fabs(a - want[i]);
            worst = std::max(worst, (double)std::fabs(a - want[i]));
            ink_got += a, ink_want += want[i];
        }
        ASSERT_GT(ink_want, 5.0) << "the reference shows the label";
        EXPECT_LT(err / ink_want, 0.3) << "shift " << shift << ": pixels stray from the covered area";
        EXPECT_LT(worst, 0.45) << "shift " << shift << ": a stroke lost or doubled";
        EXPECT_NEAR(ink_got / ink_want, 1.0, 0.15) << "shift " << shift;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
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
    // The home screen's "Log out?" dialog: its accent stripe at the left of its box.
    bool logout_dialog_up()
    {
        const float *accent = ui_theme_get()->c[UI_COLOR_ACCENT];
        return pixel_near(357, 355, (int)(accent[0] * 255), (int)(accent[1] * 255), (int)(accent[2] * 255));
    }
    // Until the web API has written its reply to each request made so far for
    // the friends panel and its chat (none of them can come later).
    bool panel_replies_written()
    {
        std::map<std::string, int> asked;
        for (const WebPeerRequest &r : web_peer_requests(web))
            if ((r.path == "/api/friends.php" || r.path == "/api/chat.php") && r.form.count("action"))
                asked[r.path.substr(5) + ":" + r.form.at("action")]++;
        for (const auto &a : asked)
            if (!web_peer_wait_sent(web, a.first, a.second)) return false;
        return true;
    }
    bool bar_shown()
    {
        FriendsLayout L = layout(false);
        return pixel_near(L.bar.x + 3, L.bar.y + 3, 34, 34, 34);
    }
    // Signed in as Ann through the home screen's form, once it is up.
    void sign_in_ann()
    {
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
    }
    // The bar opens the list; its row opens the chat, which asks for the
    // messages (a loaded machine may drop the first click: repeated until then).
    bool open_chat_from_bar()
    {
        FriendsLayout L = layout(false);
        float row_y = L.list.y + 4 * L.u + 18 * L.u;
        float border_x = std::ceil(L.list.x);
        auto list_shown = [&] { return pixel_near(border_x, L.list.y + 40, 221, 221, 221); };
        int before = requests("/api/chat.php", "get");
        auto asked = [&] { return requests("/api/chat.php", "get") > before; };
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
    sign_in_ann();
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
    // Enter confirms once the dialog is up (a loaded machine may lose the click: it is repeated).
    for (int attempt = 0; attempt < 3 && !form_up(); attempt++) {
        if (!logout_dialog_up()) click(1063 - 12, 26);
        if (!test_wait_for([&] { return logout_dialog_up(); }, 20)) continue;
        key(XK_Return);
        test_wait_for(form_up, 20);
    }
    if (!form_up()) save_picture("friends_e2e_logout.png");
    ASSERT_TRUE(form_up()) << "the sign-in form after the log-out " << test_read_file(dirs.out + ".err");
    size_t logged_out_at = web_peer_requests(web).size();
    // Every reply to Ann's panel is out before the bar is looked at: none can bring it back later.
    ASSERT_TRUE(panel_replies_written());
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

// The home screen's top bar items, left to right, as the x ranges of their
// pills in the captured window (the row above their labels).
std::vector<std::pair<int, int>> top_bar_pills(const std::vector<unsigned char> &rgb, int w)
{
    std::vector<std::pair<int, int>> runs;
    const unsigned char *bg = &rgb[((size_t)6 * w + 700) * 3];
    int start = -1;
    for (int x = 150; x <= w; x++) {
        const unsigned char *px = x < w ? &rgb[((size_t)15 * w + x) * 3] : bg;
        bool on = std::abs(px[0] - bg[0]) + std::abs(px[1] - bg[1]) + std::abs(px[2] - bg[2]) > 24;
        if (on && start < 0) start = x;
        if (!on && start >= 0) runs.push_back({start, x}), start = -1;
    }
    return runs;
}

// The chat is drawn over the catalog and the avatar editor, and input goes to
// what is drawn on top: a click on the chat's history over the catalog's Buy
// button buys nothing, one over the editor's Save saves nothing, the chat's
// close button closes it over the catalog, Enter sends the typed line, and
// keys typed while the "Log out?" dialog is up reach no chat.
TEST_F(FriendsEndToEnd, ClicksAndKeysOnTheChatNeverReachTheScreensUnderIt)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    serve_friends();
    web_peer_set_reply(web, "catalog_client.php:list",
                       {200, "{\"ok\":true,\"bricks\":50,\"items\":[{\"id\":5,\"name\":\"Red Hat\",\"type\":\"accessory\","
                             "\"price\":10,\"image_path\":\"/uploads/red.png\"}]}"});
    web_peer_set_reply(web, "catalog_client.php:purchase", {200, "{\"ok\":true,\"new_balance\":40}"});
    web_peer_set_file(web, "/uploads/red.png", test_png_solid(64, 64, 230, 20, 20));
    WebPeerAvatar look;
    look.skin = "#8d5524", look.shirt = 11;
    web_peer_set_avatar(web, "qgtok_ann", look, {{11, "Red Shirt", "shirt", "", ""}});
    start({"--local", "-v"}, {"QG_PRODUCTION_SITE=" + web_peer_base_url(web)});
    sign_in_ann();
    ASSERT_TRUE(test_wait_for([&] { return bar_shown(); }, 120)) << test_read_file(dirs.out + ".err");
    ASSERT_TRUE(open_chat_from_bar()) << test_read_file(dirs.out + ".err");
    FriendsLayout L = layout(true);
    ASSERT_EQ(w, 1091) << "the window of the home screen's own canvas";
    ASSERT_EQ(h, 711);
    const float *accent = ui_theme_get()->c[UI_COLOR_ACCENT];
    auto accent_at = [&](float x, float y) { return pixel_near(x, y, (int)(accent[0] * 255), (int)(accent[1] * 255), (int)(accent[2] * 255)); };
    auto chat_shown = [&] { return pixel_near(L.chat.x + 30, L.chat.y + 3, 34, 34, 34); };
    auto purchases = [&] { return requests("/api/catalog_client.php", "purchase"); };
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(grab(&rgb));
    std::vector<std::pair<int, int>> pills = top_bar_pills(rgb, w);
    ASSERT_GE(pills.size(), 5u) << "Games, Catalog, Avatar, the theme and Logout";
    auto pill = [&](int from_right) { return (pills[pills.size() - from_right].first + pills[pills.size() - from_right].second) / 2.0f; };

    // The catalog from the top bar, and its one item: the Buy button at the
    // panel's bottom right lies partly under the chat's history.
    click(pill(4), 26);
    auto red_card = [&](float *x, float *y) {
        if (!grab(&rgb)) return false;
        for (int yy = 100; yy < 600; yy += 2)
            for (int xx = 110; xx < 560; xx += 2) {
                const unsigned char *px = &rgb[((size_t)yy * w + xx) * 3];
                if (px[0] > 200 && px[1] < 60 && px[2] < 60) return *x = xx + 20.0f, *y = yy + 20.0f, true;
            }
        return false;
    };
    float card_x = 0, card_y = 0;
    ASSERT_TRUE(test_wait_for([&] { return red_card(&card_x, &card_y); }, 60)) << test_read_file(dirs.out + ".err");
    const float buy_x = 105.5f + 880 - 184, buy_y = 35.5f + 640 - 60;   // the item view's Buy at this window size
    ASSERT_LT(buy_x, L.chat.x + L.chat.w) << "the Buy button's left end lies under the chat";
    const float buy_seen_x = (L.chat.x + L.chat.w + L.list.x) / 2;   // between the chat and the friend list
    ASSERT_LT(buy_seen_x, buy_x + 160);
    for (int attempt = 0; attempt < 3 && !accent_at(buy_seen_x, buy_y + 20); attempt++) {
        click(card_x, card_y);
        test_wait_for([&] { return accent_at(buy_seen_x, buy_y + 20); }, 10);
    }
    if (!accent_at(buy_seen_x, buy_y + 20)) save_picture("friends_e2e_item.png");
    ASSERT_TRUE(accent_at(buy_seen_x, buy_y + 20)) << "the item view's Buy beside the chat";
    ASSERT_TRUE(chat_shown());
    float on_both_x = buy_x + 20, on_both_y = buy_y + 8;   // on the Buy button above its label, and on the chat
    ASSERT_GT(on_both_x, L.messages.x);
    ASSERT_LT(on_both_y, L.messages.y + L.messages.h) << "the point lies on the chat's history";
    click(on_both_x, on_both_y);
    // Enter sends the line typed into the chat over the catalog. The client
    // takes input in order: once the line has come, a purchase the click
    // started would have been asked for before it.
    int sends = requests("/api/chat.php", "send");
    ASSERT_TRUE(test_client_type(child, "over the catalog\n"));
    EXPECT_TRUE(test_wait_for([&] { return requests("/api/chat.php", "send") > sends; }, 20)) << "Enter sent the typed line";
    EXPECT_EQ(purchases(), 0) << "a click on the chat bought the item under it";
    // The chat's close box closes the chat, and the catalog stays.
    click(L.chat.x + L.chat.w - 17 * L.u, L.chat.y + 19 * L.u);
    EXPECT_TRUE(test_wait_for([&] { return !chat_shown(); }, 10)) << "the close button closed the chat";
    EXPECT_TRUE(test_wait_for([&] { return accent_at(on_both_x, on_both_y); }, 10)) << "the catalog under it stays open";
    EXPECT_EQ(purchases(), 0);

    // The avatar editor under the chat: a click on the chat over its Save saves nothing.
    key(XK_Escape);   // the item view back to the grid
    key(XK_Escape);   // the catalog closed
    test_wait_for([&] { return !accent_at(on_both_x, on_both_y); }, 20);   // (a key lost here is made up for below)
    const float save_x = 135.5f + 820 - 156, save_y = 65.5f + 580 - 56;   // the editor's Save at this window size
    auto editor_up = [&] { return accent_at(save_x + 110, save_y + 19); };
    // (a catalog still open after a lost key closes at the first click outside it)
    for (int attempt = 0; attempt < 3 && !editor_up(); attempt++) {
        click(pill(3), 26);
        test_wait_for(editor_up, 20);
    }
    bool editor_ready = editor_up();
    if (!editor_ready) save_picture("friends_e2e_editor.png");
    ASSERT_TRUE(editor_ready) << "the editor read the look and inventory";
    std::vector<unsigned char> veiled;   // beside the editor's panel and the chat: the editor's veil
    ASSERT_TRUE(grab(&veiled));
    auto still_veiled = [&] {
        const unsigned char *v = &veiled[((size_t)690 * w + 60) * 3];
        return pixel_near(60, 690, v[0], v[1], v[2]);
    };
    ASSERT_TRUE(open_chat_from_bar()) << "a press on the list over the editor opened the chat";
    ASSERT_TRUE(test_wait_for(chat_shown, 10));
    ASSERT_GT(save_x + 20, L.messages.x);
    click(save_x + 20, save_y + 8);   // on Save above its label, and on the chat
    // As over the catalog: once a line typed after the click has been sent, a
    // save the click started would have been asked for before it.
    sends = requests("/api/chat.php", "send");
    ASSERT_TRUE(test_client_type(child, "over the editor\n"));
    EXPECT_TRUE(test_wait_for([&] { return requests("/api/chat.php", "send") > sends; }, 60)) << "Enter sent the typed line";
    EXPECT_EQ(web_peer_avatar(web, "qgtok_ann").saves, 0) << "a click on the chat saved the look under it";
    EXPECT_EQ(requests("/api/avatar.php", "save"), 0);
    EXPECT_TRUE(still_veiled()) << "the editor stays open under the chat";

    // The "Log out?" dialog over the still focused chat takes the keys typed in it.
    click(135.5f + 820 - 30, 65.5f + 26);   // the editor's close button
    ASSERT_TRUE(test_wait_for([&] { return !still_veiled(); }, 10));
    ASSERT_TRUE(chat_shown());
    ASSERT_FALSE(logout_dialog_up());
    for (int attempt = 0; attempt < 3 && !logout_dialog_up(); attempt++) {
        click(pill(1), 26);
        test_wait_for([&] { return logout_dialog_up(); }, 20);
    }
    if (!logout_dialog_up()) save_picture("friends_e2e_dialog.png");
    ASSERT_TRUE(logout_dialog_up()) << "the Log out? dialog over the chat";
    ASSERT_TRUE(test_client_type(child, "zz"));
    key(XK_Escape);   // the dialog's: it closes, the chat stays
    EXPECT_TRUE(test_wait_for([&] { return !logout_dialog_up(); }, 20)) << "Escape closed the dialog";
    EXPECT_TRUE(chat_shown()) << "Escape went to the dialog, not the chat";
    // Enter on the chat, then a line of its own: the client takes keys in order,
    // so once that line has been sent, "zz" would have been sent before or with it.
    sends = requests("/api/chat.php", "send");
    ASSERT_TRUE(test_client_type(child, "\n"));
    ASSERT_TRUE(test_client_type(child, "after\n"));
    auto said = [&](const char *what) {
        for (const WebPeerRequest &r : web_peer_requests(web))
            if (r.path == "/api/chat.php" && r.form.count("message") && r.form.at("message").find(what) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(test_wait_for([&] { return said("after"); }, 60)) << "the line typed after the dialog";
    EXPECT_FALSE(said("zz")) << "a key typed in the dialog reached the chat";
    EXPECT_EQ(requests("/api/chat.php", "send"), sends + 1) << "nothing typed in the dialog reached the chat";
    EXPECT_EQ(requests("/api/auth.php", "logout"), 0);
}

} // namespace
