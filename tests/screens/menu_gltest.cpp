// The in-game menu drawn under a real context: the dim read back for light,
// dark and benchmark tints, a slider row's panel, track, filled part and knob,
// and rows clipped to the panel bounds with the scroll hint beneath; and the
// real client in a game of the test server: Escape dims the window, Settings,
// Audio, and a volume dragged with the X test extension is in options.cfg at once.
#include "screens/menu.h"

#include "platform/settings.h"
#include "net/game.h"
#include "screens/screens.h"
#include "tests/support/client_process.h"
#include "tests/support/game_fixture.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/x_capture.h"
#include "ui/hud.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros clash with other headers' names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

// The X test extension's calls (its library is linked by the test build).
extern "C" int XTestFakeKeyEvent(Display *d, unsigned int keycode, Bool is_press, unsigned long delay);
extern "C" int XTestFakeButtonEvent(Display *d, unsigned int button, Bool is_press, unsigned long delay);
extern "C" int XTestFakeMotionEvent(Display *d, int screen, int x, int y, unsigned long delay);

namespace {

constexpr int W = 400, H = 400;

struct MenuGl : ::testing::Test {
    Hud hud{};
    GLuint panel = 0;
    GameSettings s{};
    void SetUp() override
    {
        if (!test_gl_context_open(W, H)) GTEST_SKIP() << "no display";
        ASSERT_TRUE(text_init());
        hud_init(&hud);
        ASSERT_TRUE(hud.ready);
        const unsigned char white[4] = {255, 255, 255, 255};
        panel = test_make_texture(1, 1, white);
        settings_menu_set_gl(&hud);
        settings_init(&s, 1.0f);
        s.panel_texture = panel;
        ui_theme_set_dark(false);
    }
    void TearDown() override
    {
        settings_menu_set_gl(nullptr);
        if (panel) glDeleteTextures(1, &panel);
        if (hud.ready) hud_release_gl_objects(&hud);
    }
    void draw(int h = H)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, W, H);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        settings_menu_draw(&s, W, h);
        glFinish();
    }
    // One window pixel, y from the top.
    static std::vector<int> pixel(int x, int y)
    {
        unsigned char p[4];
        glReadPixels(x, H - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    static bool near(const std::vector<int> &p, const float *c, int tolerance)
    {
        for (int i = 0; i < 3; i++)
            if (std::abs(p[i] - (int)(c[i] * 255 + 0.5f)) > tolerance) return false;
        return true;
    }
};

TEST_F(MenuGl, DimTintsTheWholeWindow)
{
    struct Case {
        bool dark, bench;
        float alpha;
    } cases[] = {{false, false, 0.5f}, {true, false, 0.62f}, {true, true, 0.2f}};
    for (const Case &c : cases) {
        settings_menu_toggle(&s);
        s.dark_mode = c.dark;
        s.bench_running = c.bench;
        draw();
        float expect[3];
        for (float &e : expect) e = 200 / 255.0f * (1 - c.alpha);
        // Corners and a point between the title and the rows: every fragment is dimmed.
        for (auto xy : {std::pair{0, 0}, std::pair{W - 1, H - 1}, std::pair{5, 200}, std::pair{W / 2, 60}})
            EXPECT_TRUE(near(pixel(xy.first, xy.second), expect, 3))
                << c.alpha << " at " << xy.first << "," << xy.second << ": " << pixel(xy.first, xy.second)[0];
        settings_menu_toggle(&s);
    }
    // Closed: nothing drawn.
    draw();
    const float grey[3] = {200 / 255.0f, 200 / 255.0f, 200 / 255.0f};
    EXPECT_TRUE(near(pixel(5, 200), grey, 1));
}

TEST_F(MenuGl, SliderRowShowsPanelTrackFillAndKnob)
{
    settings_menu_toggle(&s);
    s.page = MENU_PAGE_AUDIO;
    s.vol_master = 0.5f;
    draw();
    // Master: row x 30..370, y 88..156; track x 52..348, y 128..138; knob at x 200.
    const UiPalette *p = ui_theme_get();
    const float white[3] = {1, 1, 1};
    EXPECT_TRUE(near(pixel(36, 120), white, 4)) << "the row's panel";
    EXPECT_TRUE(near(pixel(100, 133), p->c[UI_COLOR_ACCENT], 4)) << "the filled part";
    EXPECT_TRUE(near(pixel(300, 133), p->c[UI_COLOR_PANEL], 4)) << "the track";
    EXPECT_TRUE(near(pixel(200, 133), white, 4)) << "the knob";
    EXPECT_FALSE(near(pixel(215, 133), p->c[UI_COLOR_ACCENT], 4)) << "the fill ends at the knob";
    // Silence: no filled part, the knob at the track's start.
    s.vol_master = 0;
    draw();
    EXPECT_TRUE(near(pixel(100, 133), p->c[UI_COLOR_PANEL], 4));
    EXPECT_TRUE(near(pixel(53, 133), white, 4));
}

TEST_F(MenuGl, RowsAreClippedToThePanelWithTheHintBelow)
{
    settings_menu_toggle(&s);
    s.page = MENU_PAGE_SETTINGS;
    draw(300);
    ASSERT_GT(s.scroll_max, 1);
    // Bounds 56..272: the Audio row (y 234..278) is cut at 272.
    const float white[3] = {1, 1, 1};
    EXPECT_TRUE(near(pixel(40, 265), white, 4));
    EXPECT_FALSE(near(pixel(40, 275), white, 40)) << "clipped below the bounds";
    int hint = 0;
    for (int y = 276; y < 282; y++)
        for (int x = 100; x < 300; x++) {
            std::vector<int> px = pixel(x, y);
            hint += px[0] > 120 && std::abs(px[0] - px[2]) < 8;
        }
    EXPECT_GT(hint, 10) << "\"Drag or scroll for more\"";
}

// ---- the benchmark in the game's frames ----

class MenuBenchmarkFrames : public GameRootTest {
protected:
    void prepare_root() override
    {
        test_write_file("options.cfg", "gfx_quality=2\nalways_play_cpu_limit=1\nskip_startup_benchmark=0\nstartup_benchmark_done=0\n");
    }
    // Menu frames of 0.1 s: each frame counts 0.1 s, so a run takes 26 frames.
    static void menu_frames(int n)
    {
        for (int i = 0; i < n; i++) game_frame(0.1);
    }
    void start_in_menus()
    {
        g_game.mode.in_menus = 1;
        ASSERT_TRUE(game_client_init());
        g_home.view = HOME_VIEW_SIGNIN;
        menu_frames(1);   // the home screen's first use clears its record
    }
};

TEST_F(MenuBenchmarkFrames, StartupRunOnceAfterSignIn)
{
    start_in_menus();
    const GameSettings &s = g_game.settings;
    EXPECT_FALSE(s.bench_requested) << "not before the sign-in";
    g_home.signed_in = true;
    g_home.view = HOME_VIEW_GAMES;
    g_game.settings.skip_startup_benchmark = 1;
    menu_frames(2);
    EXPECT_FALSE(s.bench_running) << "skipped";
    g_game.settings.skip_startup_benchmark = 0;
    menu_frames(1);
    EXPECT_TRUE(s.bench_requested);
    EXPECT_TRUE(s.bench_running);
    EXPECT_EQ(benchmark_fps_override, -1);
    EXPECT_EQ(settings_effective_quality(&s), 3);
    menu_frames(30);
    EXPECT_FALSE(s.bench_running);
    EXPECT_FALSE(s.bench_requested);
    EXPECT_TRUE(s.startup_benchmark_done);
    EXPECT_EQ(benchmark_fps_override, 0);
    EXPECT_EQ(s.gfx_quality, 0);
    EXPECT_STREQ(s.status, "Result: Potato (10 FPS)");
    EXPECT_NE(test_read_file("options.cfg").find("startup_benchmark_done=1"), std::string::npos);
    menu_frames(3);
    EXPECT_FALSE(s.bench_running) << "done: not again";
}

TEST_F(MenuBenchmarkFrames, InGameRunShowsBenchmarkingThenTheTier)
{
    ASSERT_TRUE(game_client_init());   // the offline default world
    ASSERT_TRUE(world_is_loaded());
    GameSettings &s = g_game.settings;
    settings_menu_toggle(&s);
    s.page = MENU_PAGE_SETTINGS;
    settings_start_benchmark(&s, false);
    menu_frames(1);
    EXPECT_TRUE(s.bench_running);
    EXPECT_FALSE(s.bench_requested);
    menu_frames(30);
    EXPECT_FALSE(s.bench_running);
    EXPECT_EQ(s.gfx_quality, 0);
    EXPECT_FALSE(s.startup_benchmark_done) << "a run from the menu is not the start-up one";
    EXPECT_TRUE(s.open);
}

// ---- the whole client ----

struct Picture {
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    int luma(int x, int y) const
    {
        const unsigned char *p = &rgb[((size_t)y * w + x) * 3];
        return p[0] + p[1] + p[2];
    }
};

TEST(MenuEndToEnd, EscapeSettingsAudioAndADraggedVolumeIsSavedAtOnce)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    std::vector<GamePeerStep> steps = peer_steps_floor_join();
    steps.push_back({PEER_GATE, 0, ""});
    GamePeer *game = game_peer_start(steps);
    ASSERT_NE(game, nullptr);
    ClientDirs dirs;
    std::string exe;
    ASSERT_TRUE(test_client_dirs("menu_e2e", &dirs));
    ASSERT_TRUE(test_client_private_install(dirs, &exe));
    const std::string options = dirs.root + "/install/options.cfg";
    pid_t pid = test_client_start({"--local", "--connect", "12", "127.0.0.1", std::to_string(game_peer_port(game)), "--guest", "-v"},
                                  dirs.home, dirs.bin, dirs.out,
                                  {"QG_LOCAL_SITE=" + web_peer_base_url(web), "QG_LOCAL_TCP=127.0.0.1"}, exe);
    ASSERT_GT(pid, 0);
    Display *d = XOpenDisplay(test_client_display(pid));
    ASSERT_NE(d, nullptr);
    bool in_game = game_peer_wait(game, 7);
    EXPECT_TRUE(in_game) << game_peer_error(game) << game_peer_frame_types(game) << test_read_file(dirs.out + ".err");
    Picture before, after;
    auto grab = [&](Picture *p) { return test_client_grab_window(pid, &p->rgb, &p->w, &p->h) && p->w > 400 && p->h > 400; };
    // A steady picture of the game view first (the sanitizer build may take a while to draw).
    bool drawn = in_game && test_wait_for([&] { return grab(&before) && before.luma(before.w / 2, 30) > 90; }, 60);
    ASSERT_TRUE(drawn) << test_read_file(dirs.out + ".err");
    const int W = before.w, H = before.h, px = 8, py = H / 2;   // left of the rows, under the HUD
    auto key = [&](KeySym ks) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, ks), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, ks), False, 0);
        XSync(d, False);
    };
    auto move = [&](int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    };
    auto button = [&](bool down) {
        XTestFakeButtonEvent(d, 1, down, 0);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    move(px, py);   // the pointer rests beside the rows
    // Escape: the window is dimmed to half.
    key(XK_Escape);
    bool dimmed = test_wait_for([&] {
        return grab(&after) && std::abs(after.luma(px, py) * 2 - before.luma(px, py)) <= 24;
    }, 60);
    EXPECT_TRUE(dimmed) << before.luma(px, py) << " then " << after.luma(px, py);
    // Settings (the fifth main row), then Audio (the fourth row of Settings), by
    // keys, each once the one before has been drawn (the highlight moved, a page opened).
    for (KeySym k : {XK_Down, XK_Down, XK_Down, XK_Down, XK_Return, XK_Down, XK_Down, XK_Down, XK_Return}) {
        Picture was, now;
        grab(&was);
        key(k);
        test_wait_for([&] { return grab(&now) && now.rgb != was.rgb; }, 30);
    }
    // The Master slider's track, dragged from 80 to 30 percent (once more when
    // a loaded machine lost the press).
    const int x0 = (W - 340) / 2 + 22, ty = (int)(0.22f * H) + 68 - 18 - 5;
    auto x_at = [&](float f) { return x0 + (int)(f * 296 + 0.5f); };
    auto holds = [&] { return test_read_file(options).find("vol_master=0.30\n") != std::string::npos; };
    for (int attempt = 0; attempt < 2 && !holds(); attempt++) {
        move(x_at(0.8f), ty);
        button(true);
        for (float f = 0.7f; f > 0.25f; f -= 0.1f) move(x_at(f), ty);
        move(x_at(0.3f), ty);
        button(false);
        test_wait_for(holds, 30);
    }
    bool saved = holds();
    EXPECT_TRUE(saved) << test_read_file(options) << test_read_file(dirs.out + ".err");
    if (!saved) {
        XCapture pic;
        pic.width = W, pic.height = H;
        if (grab(&after)) pic.rgb = after.rgb, x_capture_save_png(pic, std::string(QG_BINARY_DIR) + "/menu_e2e_capture.png");
    }
    XCloseDisplay(d);
    game_peer_open_gate(game);
    test_client_close_window(pid);
    EXPECT_EQ(test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, nullptr), 0) << test_read_file(dirs.out + ".err");
    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(dirs.root);
}

}  // namespace
