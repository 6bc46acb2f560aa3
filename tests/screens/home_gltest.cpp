// The home screen drawn and played: pixels of a card whose thumbnail came
// from the test web API, the status screen's Leave on Space, and the real
// client under its own X server signing in through typed keys and clicks and
// joining the test game server with the ticket of the web API.
#include "screens/screens.h"

#include "net/game.h"
#include "net/web/webapi.h"
#include "platform/gamepad.h"
#include "platform/http.h"
#include "platform/input.h"
#include "platform/platform.h"
#include "platform/retry.h"
#include "platform/worker.h"
#include "render/texture.h"
#include "render/picture_cache.h"
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/saved_env.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_png.h"
#include "tests/support/web_peer.h"
#include "tests/support/x_capture.h"
#include "ui/hud.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros clash with other headers' names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

class HomeDrawn : public ::testing::Test {
protected:
    SavedEnv sites[2] = {SavedEnv("QG_PRODUCTION_SITE"), SavedEnv("QG_LOCAL_SITE")};   // as the test found them
    std::string old_cwd;
    WebPeer *peer = nullptr;
    void SetUp() override
    {
        if (!test_gl_context_open(1091, 711)) GTEST_SKIP() << "no display";
        old_cwd = test_enter_game_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(old_cwd.empty());
        peer = web_peer_start();
        ASSERT_NE(peer, nullptr);
        setenv("QG_PRODUCTION_SITE", web_peer_base_url(peer).c_str(), 1);
        api_set_base_url(web_peer_base_url(peer).c_str());
        std::memset(&g_game, 0, sizeof g_game);
        world_set_loaded(false);
        *session_menu_handoff() = {};
        home_reset_process_state();
        picture_cache_clear();   // textures of an earlier test's context
        g_home = {};
        input_reset_keys();
    }
    void TearDown() override
    {
        if (peer) {
            for (int i = 0; i < 100 && home_thumbs_in_flight() > 0; i++) frame();
            web_peer_stop(peer);
        }
        http_pump_completions();
        home_release_game_thumbs(&g_home);
        picture_cache_clear();
        retry_set_clock(nullptr);
        g_home = {};
        api_set_base_url(nullptr);
        input_reset_keys();
        if (!old_cwd.empty()) (void)!chdir(old_cwd.c_str());
    }
    void frame()
    {
        http_pump_completions();
        home_init(&g_home);
        home_update(&g_home, 1.0f / 60);
        home_draw_frame(&g_home, 1091, 711);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The games view of a signed-in player, banner and theme settled: frames
    // until the list and the pictures of its first two cards have come.
    bool list_with_two_pictures()
    {
        g_home.signed_in = true;
        g_home.view = HOME_VIEW_GAMES;
        g_home.banner_reply_arrived = g_home.theme_reply_arrived = true;
        auto done = [] { return g_home.list_loaded && g_home.games[0].thumb.done && g_home.games[1].thumb.done; };
        for (int i = 0; i < 600 && !done(); i++) frame();
        return done();
    }
    // The pixel at a canvas point (the window is the canvas).
    static void pixel(int x, int y, unsigned char out[4])
    {
        glReadPixels(x, 711 - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
    }
};

// Card pictures are kept at twice the largest size a card draws (720 x 405);
// one wider than the home takes is refused and the card keeps its placeholder.
TEST_F(HomeDrawn, CardPicturesAreKeptAtTheSizeTheyAreDrawn)
{
    web_peer_add_game(peer, {41, "Large", "Ann"});
    web_peer_add_game(peer, {42, "Too wide", "Ann"});
    web_peer_set_thumbnail(peer, 41, test_png_solid(1280, 720, 230, 20, 20));
    web_peer_set_thumbnail(peer, 42, test_png_solid(HOME_THUMB_MAX_SIDE + 1, 20, 20, 230, 20));
    ASSERT_TRUE(list_with_two_pictures());
    EXPECT_EQ(g_home.games[0].thumb.width, HOME_THUMB_FIT_W);
    EXPECT_EQ(g_home.games[0].thumb.height, HOME_THUMB_FIT_H);
    EXPECT_NE(g_home.games[1].thumb.width, HOME_THUMB_FIT_W) << "refused, not fitted";
}

TEST_F(HomeDrawn, AGuestCardShowsItsServedThumbnail)
{
    web_peer_add_game(peer, {21, "Red", "Ann"});
    web_peer_add_game(peer, {22, "Broken", "Ann"});
    web_peer_set_thumbnail(peer, 21, test_png_solid(64, 36, 230, 20, 20));
    web_peer_set_thumbnail(peer, 22, "not a picture at all, but long enough");
    ASSERT_TRUE(list_with_two_pictures());
    EXPECT_EQ(g_home.games[0].thumb.width, 64);
    frame();
    unsigned char px[4];
    pixel(118 + 100, 166 + 56, px);   // the middle of card 0's picture
    EXPECT_GT(px[0], 200);
    EXPECT_LT(px[1], 60);
    EXPECT_LT(px[2], 60);
    pixel(118 + 218 + 100, 166 + 56, px);   // card 1: the placeholder, grey
    EXPECT_NEAR(px[0], px[2], 20);
    EXPECT_NEAR(px[0], px[1], 20);
}

// A card draws its picture at about a quarter of the size it is kept at: each
// pixel shows the picture's average there (one white column in four: a quarter
// grey), not whichever columns its sample happened to fall on.
TEST_F(HomeDrawn, ACardPictureDrawnSmallShowsTheAverageOfWhatItCovers)
{
    std::vector<unsigned char> rgba((size_t)HOME_THUMB_FIT_W * HOME_THUMB_FIT_H * 4, 0);
    for (int y = 0; y < HOME_THUMB_FIT_H; y++)
        for (int x = 0; x < HOME_THUMB_FIT_W; x++) {
            unsigned char *p = &rgba[((size_t)y * HOME_THUMB_FIT_W + x) * 4];
            p[0] = p[1] = p[2] = x % 4 == 0 ? 255 : 0;
            p[3] = 255;
        }
    web_peer_add_game(peer, {31, "Stripes", "Ann"});
    web_peer_add_game(peer, {32, "Plain", "Ann"});
    web_peer_set_thumbnail(peer, 31, test_png(HOME_THUMB_FIT_W, HOME_THUMB_FIT_H, rgba.data()));
    web_peer_set_thumbnail(peer, 32, test_png_solid(64, 36, 20, 20, 230));
    ASSERT_TRUE(list_with_two_pictures());
    ASSERT_EQ(g_home.games[0].thumb.width, HOME_THUMB_FIT_W);
    frame();
    std::vector<unsigned char> row(120 * 4);
    glReadPixels(118 + 40, 711 - 1 - (166 + 56), 120, 1, GL_RGBA, GL_UNSIGNED_BYTE, row.data());   // across card 0's picture
    for (int i = 0; i < 120; i++) {
        EXPECT_NEAR(row[i * 4], 64, 24) << "pixel " << i;
        if (::testing::Test::HasFailure()) break;
    }
}

// An empty list shows its failure once, in the list's place, not again in the
// message line at the bottom.
// What the drawn screen says of its own motion: the plain form holds; a focused
// field holds until its caret's next blink; placeholders pulsing while the list
// loads and a scroll still easing move.
TEST_F(HomeDrawn, TheDrawnScreenSaysHowLongItsPictureHolds)
{
    frame();
    g_home.focus = -1;
    home_draw_frame(&g_home, 1091, 711);
    EXPECT_GT(home_drawn_still_for(), 1000.0f) << "nothing on the form moves by itself";
    g_home.focus = 0;
    g_home.anim_time = 10.3f;
    home_draw_frame(&g_home, 1091, 711);
    EXPECT_NEAR(home_drawn_still_for(), 0.2f, 1e-3) << "the caret blinks at the next half second";
    g_home.focus = -1;
    g_home.view = HOME_VIEW_GAMES;   // a guest's list not loaded yet: its placeholders pulse
    g_home.list_loaded = false;
    home_draw_frame(&g_home, 1091, 711);
    EXPECT_EQ(home_drawn_still_for(), 0.0f);
    g_home.view = HOME_VIEW_SIGNIN;
    g_home.scroll_y_target = g_home.scroll_y + 40;
    home_draw_frame(&g_home, 1091, 711);
    EXPECT_EQ(home_drawn_still_for(), 0.0f) << "a scroll still easing";
    g_home.scroll_y_target = g_home.scroll_y;
}

// A user name of the field's whole capacity stays inside the field: nothing of
// it is drawn past the field's right edge, focused (the text follows the caret
// at its end) or not.
TEST_F(HomeDrawn, ALongUserNameIsDrawnInsideItsField)
{
    frame();
    ASSERT_EQ(g_home.view, HOME_VIEW_SIGNIN);
    std::memset(g_home.user_name, 'W', 63);
    g_home.user_name[63] = 0;
    g_home.username_len = 63;
    const float y = home_banner_offset(&g_home) + 160 + 8 + 9;   // the user name's text row
    for (int focus : {-1, 0}) {
        SCOPED_TRACE(focus);
        g_home.focus = focus;
        g_home.anim_time = 0.25f;   // the caret shown
        home_draw_frame(&g_home, 1091, 711);
        const float *bg = ui_theme_get()->c[UI_COLOR_BACKGROUND];
        int text_past_edge = 0;
        for (int x = 708; x < 800; x++) {
            unsigned char px[4];
            pixel((float)x, y, px);
            text_past_edge += std::abs(px[0] - bg[0] * 255) + std::abs(px[1] - bg[1] * 255) + std::abs(px[2] - bg[2] * 255) > 30;
        }
        EXPECT_EQ(text_past_edge, 0);
    }
    g_home.focus = -1;
}

// An empty list shows its failure in the list's place and in the message line
// at the bottom (x 30, y 683, size 18).
TEST_F(HomeDrawn, AFailedListShowsItsMessageInTheMessageLineToo)
{
    api_set_base_url("http://127.0.0.1:1");   // nothing listens there
    g_home.signed_in = true;
    g_home.view = HOME_VIEW_GAMES;
    g_home.banner_reply_arrived = g_home.theme_reply_arrived = true;
    for (int i = 0; i < 600 && !g_home.list_loaded; i++) frame();
    ASSERT_TRUE(g_home.list_loaded);
    ASSERT_NE(g_home.message[0], 0);
    ASSERT_EQ(g_home.game_count, 0);
    frame();
    // The message line's band (x 30.., rows 680..704): the message's own width drawn.
    const int bw = 1091 - 30;
    std::vector<unsigned char> band((size_t)bw * 25 * 4);
    glReadPixels(30, 711 - 1 - 704, bw, 25, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    int right = -1;
    for (int i = 0; i < bw * 25; i++) {
        const unsigned char *p = &band[(size_t)i * 4];
        if (std::abs(p[0] - band[0]) + std::abs(p[1] - band[1]) + std::abs(p[2] - band[2]) > 30) right = std::max(right, i % bw);
    }
    EXPECT_NEAR(right, text_measure_width(g_home.message, 18), 6) << g_home.message;
}

// A list loaded again takes its pictures from the cache: nothing is fetched twice.
TEST_F(HomeDrawn, AListLoadedAgainFetchesNoThumbnailItHolds)
{
    for (int i = 0; i < 6; i++) {
        web_peer_add_game(peer, {31 + i, "G" + std::to_string(i), "Ann"});
        web_peer_set_thumbnail(peer, 31 + i, test_png_solid(32, 18, 20, 200, 20));
    }
    g_home.signed_in = true;
    g_home.view = HOME_VIEW_GAMES;
    g_home.banner_reply_arrived = g_home.theme_reply_arrived = true;
    auto all_done = [] {
        if (!g_home.list_loaded || g_home.game_count != 6) return false;
        for (int i = 0; i < 6; i++)
            if (!g_home.games[i].thumb.done) return false;
        return true;
    };
    auto thumbnail_requests = [this] {
        int n = 0;
        for (const WebPeerRequest &r : web_peer_requests(peer)) n += r.path == "/api/thumbnail.php";
        return n;
    };
    for (int i = 0; i < 600 && !all_done(); i++) frame();
    ASSERT_TRUE(all_done());
    EXPECT_EQ(thumbnail_requests(), 6);
    for (int round = 0; round < 3; round++) {
        g_home.list_loaded = false;   // the tab chosen again
        for (int i = 0; i < 600 && (!g_home.list_loaded || !all_done()); i++) frame();
        ASSERT_TRUE(all_done());
        EXPECT_EQ(g_home.games[2].thumb.width, 32);
    }
    EXPECT_EQ(thumbnail_requests(), 6);
}

// Card 0 replaced (a friend's game opened) while its picture is on the way:
// the late picture is not shown on the new card.
TEST_F(HomeDrawn, ALatePictureOfAReplacedCardZeroIsDropped)
{
    web_peer_add_game(peer, {21, "Red", "Ann"});
    web_peer_set_thumbnail(peer, 21, test_png_solid(64, 36, 230, 20, 20));
    web_peer_delay(peer, "thumbnail.php", 300);
    g_home.signed_in = true;
    g_home.view = HOME_VIEW_GAMES;
    g_home.banner_reply_arrived = g_home.theme_reply_arrived = true;
    for (int i = 0; i < 600 && !(g_home.list_loaded && g_home.games[0].thumb.requested); i++) frame();
    ASSERT_TRUE(g_home.games[0].thumb.requested);
    ASSERT_FALSE(g_home.games[0].thumb.done);
    g_home.friend_count = 1;
    g_home.friends[0].id = 5;
    g_home.friends[0].current_game_id = 44;
    ASSERT_TRUE(home_friend_click(&g_home, 0));
    for (int i = 0; i < 600 && home_thumbs_in_flight() > 0; i++) frame();
    EXPECT_EQ(g_home.games[0].id, 44);
    EXPECT_NE(g_home.games[0].thumb.width, 64) << "card 21's picture on card 44";
    EXPECT_EQ(g_home.games[0].thumb.texture, 0u);
}

// A banner icon that fails is not fetched again as each try ends: 1 s, 2 s,
// 4 s ... apart on the retry clock, at most 8 tries in all.
TEST_F(HomeDrawn, AFailingBannerIconIsFetchedOnTheRetryRule)
{
    static double now = 50;
    retry_set_clock([] { return now; });
    g_home.signed_in = true;
    g_home.view = HOME_VIEW_GAMES;
    g_home.banner_reply_arrived = g_home.theme_reply_arrived = true;
    g_home.banner_visible = true;
    std::snprintf(g_home.banner_message, sizeof g_home.banner_message, "Hello");
    std::snprintf(g_home.banner_icon_url, sizeof g_home.banner_icon_url, "%s/uploads/icon.png", web_peer_base_url(peer).c_str());
    auto icon_requests = [this] {
        int n = 0;
        for (const WebPeerRequest &r : web_peer_requests(peer)) n += r.path == "/uploads/icon.png";
        return n;
    };
    // Two seconds of frames; the clock stands still while a try is out.
    for (int f = 0; f < 120; f++) {
        frame();
        for (int i = 0; i < 500 && g_home.banner_icon_in_flight; i++) frame();
        now += 1.0 / 60;
    }
    EXPECT_EQ(icon_requests(), 2) << "at 0 s and 1 s";
    for (int f = 0; f < 20; f++) {
        now += 61;
        frame();
        for (int i = 0; i < 500 && g_home.banner_icon_in_flight; i++) frame();
    }
    EXPECT_EQ(icon_requests(), RETRY_MAX_TRIES);
    EXPECT_FALSE(g_home.banner_icon_loaded);
}

TEST_F(HomeDrawn, SpaceLeavesTheDisconnectedScreenButNotTheLoadingScreen)
{
    status_install(&g_game.settings, &g_game.renderer);
    g_game.renderer.width = 1091, g_game.renderer.height = 711;   // the screen's size without a platform window
    input_key_press(32);
    EXPECT_TRUE(status_screen_draw("Disconnected", "Lost connection to the server.", true, true, 1.0f / 60));
    EXPECT_FALSE(status_screen_draw("Loading", nullptr, false, true, 1.0f / 60));
    input_reset_keys();
    // Holding the button while moving onto Leave does not press it.
    input_set_cursor(10, 10);
    input_mouse_press(0);
    EXPECT_FALSE(status_screen_draw("Kicked", "x", true, true, 1.0f / 60));
    auto next_frame = [] {
        input_poll_gamepad();
        input_end_frame();
    };
    next_frame();
    input_set_cursor(1091 / 2, 711 * 0.6f + 20);
    EXPECT_FALSE(status_screen_draw("Kicked", "x", true, true, 1.0f / 60));
    next_frame();
    input_mouse_release(0);
    status_screen_draw("Kicked", "x", true, true, 1.0f / 60);
    next_frame();
    input_mouse_press(0);
    EXPECT_TRUE(status_screen_draw("Kicked", "x", true, true, 1.0f / 60));
}

// A long kick reason is wrapped in the message box within the window: what it
// adds to the screen stays inside the box's width, none of it at the edges.
TEST_F(HomeDrawn, StatusTextsAreBoxedAndWrappedWithinTheWindow)
{
    const int w = 1091, h = 711;
    status_install(&g_game.settings, &g_game.renderer);
    g_game.renderer.width = w, g_game.renderer.height = h;
    ASSERT_TRUE(text_init());
    hud_init(hud_main());
    ASSERT_TRUE(hud_main()->ready);
    std::string reason;
    for (int i = 0; i < 40; i++) reason += "You were removed from this place. ";
    status_screen_draw("Kicked", nullptr, false, true, 1.0f / 60);
    std::vector<unsigned char> title_only = test_read_window(w, h);
    status_screen_draw("Kicked", reason.c_str(), false, true, 1.0f / 60);
    std::vector<unsigned char> with_reason = test_read_window(w, h);
    int left = w, right = -1, changed = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            size_t i = ((size_t)y * w + x) * 4;
            if (std::memcmp(&title_only[i], &with_reason[i], 3) == 0) continue;
            changed++, left = std::min(left, x), right = std::max(right, x);
        }
    ASSERT_GT(changed, 0) << "the reason is drawn";
    float s = hud_ui_scale(hud_main());
    EXPECT_GE(left, (int)(0.15f * w - 18 * s) - 2);
    EXPECT_LE(right, (int)(0.85f * w + 18 * s) + 2);
}

// The theme's splash is decoded beside the frame and kept within 2560 a side; one
// above 4096 a side is refused from its header and the picture shown stays.
TEST_F(HomeDrawn, TheThemesSplashIsDecodedWithinTheLimitsOfAFullScreenPicture)
{
    StatusPictures *p = status_pictures();
    *p = {};
    const std::string base = web_peer_base_url(peer);
    web_peer_set_file(peer, "/uploads/splash.png", test_png_solid(3000, 1500, 20, 20, 230));
    web_peer_set_file(peer, "/uploads/huge.png", test_png_solid(4097, 16, 230, 20, 20));
    auto asked = [this](const char *path) {
        int n = 0;
        for (const WebPeerRequest &r : web_peer_requests(peer)) n += r.path == path;
        return n;
    };
    ui_theme_set_images("", (base + "/uploads/splash.png").c_str());
    ui_theme_set_fetched(true);
    status_images_fetch();
    int pumped = 0;   // downloads and decodes delivered
    auto pump_until = [&](const std::function<bool()> &done) {   // two minutes: only a failed run gets there
        auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            pumped += http_pump_completions();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    pump_until([&] { return p->splash != 0; });
    ASSERT_NE(p->splash, 0u);
    EXPECT_EQ(p->splash_w, 2560);
    EXPECT_EQ(p->splash_h, 1280);
    int32_t tw = 0, th = 0;
    ASSERT_TRUE(texture_get_size((int32_t)p->splash, &tw, &th));
    EXPECT_EQ(tw, 2560);
    EXPECT_EQ(th, 1280);
    status_images_fetch();
    EXPECT_EQ(asked("/uploads/splash.png"), 1) << "fetched once";

    uint32_t shown = p->splash;
    p->splash_fetched = false;
    ui_theme_set_images("", (base + "/uploads/huge.png").c_str());
    testing::internal::CaptureStderr();
    int from = pumped;
    status_images_fetch();
    // Pumped until the download and its refused decoding have both been delivered.
    pump_until([&] { return pumped - from >= 2; });
    worker_drain();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked("/uploads/huge.png"), 1);
    EXPECT_NE(said.find("4097x16 is too large"), std::string::npos) << said;
    EXPECT_EQ(p->splash, shown);
    EXPECT_EQ(p->splash_w, 2560);

    ui_theme_set_images("", "");
    ui_theme_set_fetched(false);
    texture_delete(&p->splash);
    *p = {};
}

// ---- the whole client ----

// XTest, loaded at run time (only its runtime library is installed).
struct XTest {
    void *lib = nullptr;
    int (*key)(Display *, unsigned, Bool, unsigned long) = nullptr;
    int (*button)(Display *, unsigned, Bool, unsigned long) = nullptr;
    int (*motion)(Display *, int, int, int, unsigned long) = nullptr;
    bool open()
    {
        lib = dlopen("libXtst.so.6", RTLD_NOW);
        if (!lib) return false;
        key = (decltype(key))dlsym(lib, "XTestFakeKeyEvent");
        button = (decltype(button))dlsym(lib, "XTestFakeButtonEvent");
        motion = (decltype(motion))dlsym(lib, "XTestFakeMotionEvent");
        return key && button && motion;
    }
};

class HomeEndToEnd : public ::testing::Test {
protected:
    WebPeer *web = nullptr;
    GamePeer *game = nullptr;
    ClientDirs dirs;
    pid_t child = -1;
    Display *display = nullptr;
    XTest xt;
    void TearDown() override
    {
        if (display) XCloseDisplay(display);
        if (child > 0) {
            test_client_close_window(child);
            test_client_wait(child, QG_CLIENT_POLLS, dirs.out, nullptr);
        }
        if (game) {
            game_peer_open_gate(game);
            game_peer_stop(game);
        }
        web_peer_stop(web);
        if (!dirs.root.empty()) test_remove_tree(dirs.root);
    }
    // The client window's pixel at a window point.
    bool pixel(int x, int y, unsigned char out[3])
    {
        std::vector<unsigned char> rgb;
        int w = 0, h = 0;
        if (!test_client_grab_window(child, &rgb, &w, &h) || x >= w || y >= h) return false;
        std::memcpy(out, &rgb[((size_t)y * w + x) * 3], 3);
        return true;
    }
    void click(int x, int y)
    {
        Window root_ret, child_ret;
        int rx, ry, wx, wy;
        unsigned mask;
        XQueryPointer(display, DefaultRootWindow(display), &root_ret, &child_ret, &rx, &ry, &wx, &wy, &mask);
        xt.motion(display, -1, x, y, 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        xt.button(display, 1, True, 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        xt.button(display, 1, False, 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    void type(const char *text)
    {
        for (const char *p = text; *p; p++) {
            KeyCode code = XKeysymToKeycode(display, (KeySym)(unsigned char)*p);
            xt.key(display, code, True, 0);
            xt.key(display, code, False, 0);
            XSync(display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    }
    int calls(const std::string &path, const std::string &action)
    {
        int n = 0;
        for (const WebPeerRequest &r : web_peer_requests(web))
            if (r.path == path && r.form.count("action") && r.form.at("action") == action) n++;
        return n;
    }
    // Starts the client signed out (its "-v" lines in dirs.out), waits for the
    // form and signs in as ann with the password pw.
    void start_and_sign_in(const char *tag, const std::vector<std::string> &env)
    {
        ASSERT_TRUE(test_client_dirs(tag, &dirs));
        // No sign-in saved by an earlier run: the client starts at the form.
        unlink((std::string(QG_BINARY_DIR) + "/quilgrove_session_local.dat").c_str());
        child = test_client_start({"--local", "-v"}, dirs.home, dirs.bin, dirs.out, env);
        ASSERT_GT(child, 0);
        display = XOpenDisplay(test_client_display(child));
        ASSERT_NE(display, nullptr);
        unsigned char px[3];
        // The form is up once the Login button shows its accent.
        auto accent = [&](int x, int y) { return pixel(x, y, px) && std::abs(px[0] - px[2]) > 40; };
        bool form = test_wait_for([&] { return accent(400, 332); }, 120);
        if (!form) {
            XCapture pic;
            if (test_client_grab_window(child, &pic.rgb, &pic.width, &pic.height))
                x_capture_save_png(pic, dirs.root + "/../" + tag + "_form.png");
        }
        ASSERT_TRUE(form)
            << (int)px[0] << "," << (int)px[1] << "," << (int)px[2] << " " << test_read_file(dirs.out + ".err");
        // A loaded machine may drop the very first events of a new window: the form is filled again then.
        for (int attempt = 0; attempt < 2 && calls("/api/auth.php", "login") == 0; attempt++) {
            click(545, 180);
            type("ann");
            click(545, 264);
            type("pw");
            click(545, 332);
            test_wait_for([&] { return calls("/api/auth.php", "login") > 0; }, 20);
        }
        ASSERT_GT(calls("/api/auth.php", "login"), 0) << test_read_file(dirs.out + ".err");
    }
};

TEST_F(HomeEndToEnd, SignInWithTypedKeysThenPlayJoinsWithTheTicket)
{
    if (!xt.open()) GTEST_SKIP() << "no XTest library";
    web = web_peer_start();
    ASSERT_NE(web, nullptr);
    web_peer_add_account(web, {"ann", "pw", "Ann", 7, "qgtok_ann", "", "", ""});
    web_peer_add_game(web, {31, "Red Game", "Zed"});
    web_peer_set_thumbnail(web, 31, test_png_solid(160, 90, 230, 20, 20));
    game = game_peer_start({{PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_GATE, 0, ""}});
    ASSERT_NE(game, nullptr);
    std::string site = web_peer_base_url(web);
    start_and_sign_in("home_e2e", {"QG_LOCAL_SITE=" + site, "QG_PRODUCTION_SITE=" + site,
                                   "QG_LOCAL_TCP=127.0.0.1:" + std::to_string(game_peer_port(game))});
    if (HasFatalFailure()) return;
    unsigned char px[3];
    auto accent = [&](int x, int y) { return pixel(x, y, px) && std::abs(px[0] - px[2]) > 40; };
    // Signed in: the account's page, its game strip's first card in the served red.
    auto red = [&](int x, int y) { return pixel(x, y, px) && px[0] > 200 && px[1] < 70 && px[2] < 70; };
    ASSERT_TRUE(test_wait_for([&] { return red(120, 662); }, 120)) << test_read_file(dirs.out + ".err");
    click(120, 662);
    // The details page: its Play button, then the join.
    ASSERT_TRUE(test_wait_for([&] { return accent(440, 200); }, 60)) << test_read_file(dirs.out + ".err");
    click(508, 213);
    ASSERT_TRUE(game_peer_wait(game, 2)) << game_peer_error(game) << test_read_file(dirs.out + ".err");
    std::vector<GamePeerFrame> frames = game_peer_frames(game);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].type, 0x80);
    EXPECT_NE(frames[0].payload.find("T1"), std::string::npos);   // the web API's ticket in the hello
    int tickets = 0;
    for (const WebPeerRequest &r : web_peer_requests(web))
        if (r.path == "/api/join_ticket.php") {
            tickets++;
            EXPECT_EQ(r.form.at("session_token"), "qgtok_ann");
        }
    EXPECT_EQ(tickets, 1);
}

// From the home screen's top bar into the avatar editor: a shirt chosen and
// saved reaches avatar.php, and the saved look dresses the player's avatar
// (its shirt image is asked for once more after the save).
TEST_F(HomeEndToEnd, AShirtChosenInTheAvatarEditorIsSavedAndDressesTheAvatar)
{
    if (!xt.open()) GTEST_SKIP() << "no XTest library";
    web = web_peer_start();
    ASSERT_NE(web, nullptr);
    web_peer_add_account(web, {"ann", "pw", "Ann", 7, "qgtok_editor", "", "", ""});
    WebPeerAvatar look;
    look.shirt = 5;
    web_peer_set_avatar(web, "qgtok_editor", look,
                        {{31, "Red Shirt", "shirt", "/uploads/thumbs/31.png", ""}, {32, "Jeans", "pants", "", ""}});
    web_peer_set_file(web, "/uploads/thumbs/31.png", test_png_solid(60, 60, 230, 20, 20));
    web_peer_set_file(web, "/uploads/shirts/31.png", test_png_solid(16, 16, 230, 20, 20));
    std::string site = web_peer_base_url(web);
    start_and_sign_in("editor_e2e", {"QG_LOCAL_SITE=" + site, "QG_PRODUCTION_SITE=" + site, "QG_LOCAL_TCP=127.0.0.1:1"});
    if (HasFatalFailure()) return;

    // The top bar's pills, from the right: Logout, the theme switch, Avatar.
    auto avatar_button = [&](int *x) {
        std::vector<unsigned char> rgb;
        int w = 0, h = 0;
        if (!test_client_grab_window(child, &rgb, &w, &h) || w < 1091 || h < 40) return false;
        auto at = [&](int px) { return &rgb[((size_t)16 * w + px) * 3]; };
        const unsigned char *bg = at(1080);
        auto differs = [&](int px) {
            const unsigned char *c = at(px);
            return std::abs(c[0] - bg[0]) + std::abs(c[1] - bg[1]) + std::abs(c[2] - bg[2]) > 24;
        };
        int runs = 0, right = 0;
        bool in = false;
        for (int px = 1070; px > 300; px--) {
            if (differs(px) && !in) in = true, runs++, right = px;
            else if (!differs(px) && in) {
                in = false;
                if (runs == 3) return *x = (px + right) / 2, true;
            }
        }
        return false;
    };
    int ax = 0;
    ASSERT_TRUE(test_wait_for([&] { return avatar_button(&ax); }, 60)) << test_read_file(dirs.out + ".err");
    // The editor fetches the look, then the inventory, then the shirt's thumbnail. (A second
    // click on the bar would close it again: the thumbnail waits long.)
    auto thumb_asked = [&] {
        for (const WebPeerRequest &r : web_peer_requests(web))
            if (r.path == "/uploads/thumbs/31.png") return true;
        return false;
    };
    for (int attempt = 0; attempt < 3 && !thumb_asked(); attempt++) {
        click(ax, 26);
        test_wait_for(thumb_asked, 40);
    }
    ASSERT_TRUE(thumb_asked()) << test_read_file(dirs.out + ".err");
    // The first cell of the Shirts tab (the panel is centred: 820 by 580 in 1091 by 711): the
    // preview asks for the shirt's image. A loaded machine may drop a click: it is made again then.
    auto shirt_asked = [&] {
        for (const WebPeerRequest &r : web_peer_requests(web))
            if (r.path == "/uploads/shirts/31.png") return true;
        return false;
    };
    for (int attempt = 0; attempt < 3 && !shirt_asked(); attempt++) {
        click(475, 217);
        test_wait_for(shirt_asked, 15);
    }
    ASSERT_TRUE(shirt_asked()) << test_read_file(dirs.out + ".err");
    // Save.
    for (int attempt = 0; attempt < 3 && calls("/api/avatar.php", "save") == 0; attempt++) {
        click(863, 608);
        test_wait_for([&] { return calls("/api/avatar.php", "save") > 0; }, 15);
    }
    ASSERT_GT(calls("/api/avatar.php", "save"), 0) << test_read_file(dirs.out + ".err");
    size_t saved_at = 0;
    std::vector<WebPeerRequest> log = web_peer_requests(web);
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].path == "/api/avatar.php" && log[i].form.count("action") && log[i].form.at("action") == "save") {
            saved_at = i;
            EXPECT_EQ(log[i].form.at("session_token"), "qgtok_editor");
            EXPECT_EQ(log[i].form.at("shirt"), "31");
        }
    ASSERT_TRUE(test_wait_for([&] { return web_peer_avatar(web, "qgtok_editor").shirt == 31; }, 10));
    auto dressed = [&] {
        std::vector<WebPeerRequest> all = web_peer_requests(web);
        for (size_t i = saved_at + 1; i < all.size(); i++)
            if (all[i].path == "/uploads/shirts/31.png") return true;
        return false;
    };
    EXPECT_TRUE(test_wait_for(dressed, 30)) << test_read_file(dirs.out + ".err");
}

} // namespace
