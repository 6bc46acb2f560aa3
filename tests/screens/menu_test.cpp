// In-game menu logic: the pages' rows and bounds, the slider table with Shift
// snapping, Manual seeded from the tier in effect, clicks by label and by
// button id (each change saved at once, antialias and volumes applied at
// once), pointer drags and drag scrolling, the wheel, the keys, and the
// graphics benchmark's timing and start-up run.
#include "screens/menu.h"

#include "net/web/account.h"
#include "net/game.h"
#include "net/game_routing.h"
#include "platform/audio.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/input_routing.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "screens/status.h"
#include "tests/support/temp_files.h"
#include "ui/routing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Key codes in the form settings_menu_key and the menu_key route take them; a letter such as 'A'
// is passed as its own character code.
enum { ENTER = 13, LEFT = 37, UP = 38, RIGHT = 39, DOWN = 40 };

// The stubs installed in SetUp capture nothing, so what they record or answer has to live outside
// the fixture. SetUp resets all three, otherwise one test's record would reach the next.
std::string g_applied;
bool g_shift;
int g_fullscreen;

// The settings under test are the member s, but much of what they act on is process-wide: the data
// directory, mixer, antialias level, appliers, window size route and keys. SetUp puts known values
// or stubs there and TearDown undoes them, so a test that touches another global must restore it
// too.
class Menu : public ::testing::Test {
protected:
    std::string dir;
    GameSettings s;
    static constexpr int W = 1280, H = 720;
    // Holds the route found before SetUp replaced it. A test may replace the route again, as the
    // drag scroll test does, and TearDown still restores the first one.
    void (*saved_window_size)(int *, int *) = nullptr;
    AudioMixer saved_sound;
    int saved_msaa = 0;

    void SetUp() override
    {
        dir = test_temp_dir("menu");
        platform_set_data_dir(dir.c_str());
        g_applied.clear();
        g_shift = false;
        g_fullscreen = 0;
        // Fullscreen and theme are replaced by recorders, so no test changes a real window or
        // palette. Antialias and the volumes keep their real appliers, and the tests read them
        // back from the platform and the mixer.
        SettingsAppliers *a = settings_appliers();
        a->set_fullscreen = [](bool on) { g_fullscreen = on; };
        a->is_fullscreen = [] { return g_fullscreen != 0; };
        a->theme_set_dark = [](bool on) { g_applied += on ? "dark;" : "light;"; };
        // A copy by value, taken before the volumes below are overwritten; keeping the pointer
        // would only give back the changed mixer.
        saved_sound = *audio_state();
        saved_msaa = platform_get_msaa();
        audio_set_volumes(1, 1, 1);
        platform_set_msaa(4);
        settings_menu_set_shift_source([] { return g_shift; });
        settings_init(&s, 1.0f);
        benchmark_fps_override = 0;
        input_reset_keys();
        saved_window_size = input_routes()->window_size;   // the window's drawable size, through its seam
        // settings_menu_update takes no window size, so the size it works with has to agree with
        // the W and H that tests pass to the other calls.
        input_routes()->window_size = [](int *w, int *h) { *w = W, *h = H; };
    }
    void TearDown() override
    {
        input_routes()->window_size = saved_window_size;
        audio_set_volumes(saved_sound.master, saved_sound.music_volume, saved_sound.effects);
        platform_set_msaa(saved_msaa);
        // A test can leave menu routes in the shared table, as RoutesDriveTheGameSettings does, so
        // the table is reset and only then filled by the game's own installer.
        routing_targets_reset();
        game_routing_install(routing_targets());
        settings_menu_set_shift_source(nullptr);
        settings_appliers_reset();
        platform_set_data_dir("");
        test_remove_tree(dir);
        input_reset_keys();
        benchmark_fps_override = 0;
    }

    // Read from disk on each call, so a test sees what has been written and not merely what s
    // holds.
    std::string options() { return test_read_file(dir + "/options.cfg"); }

    // Works the layout out afresh with the scale now in s, so a changed page, scale or quality
    // shows in the next call. Rows fetched earlier keep their old positions.
    int rows(MenuRow out[MENU_ROWS_MAX], int h = H) { return settings_menu_rows(&s, W, h, out, settings_menu_scale(&s)); }

    // Index of the row with this label prefix, -1 none.
    int find(const char *prefix, int h = H)
    {
        // Matching by prefix lets a test name a row without its current value: "Dark Mode" finds
        // both "Dark Mode: Off" and "Dark Mode: On". The first match wins, so a prefix shared by
        // two rows reaches only the upper one.
        MenuRow r[MENU_ROWS_MAX];
        int n = rows(r, h);
        for (int i = 0; i < n; i++)
            if (!std::strncmp(r[i].label, prefix, std::strlen(prefix))) return i;
        return -1;
    }

    // A missing label is recorded as a failure and gives a zeroed row, so the test runs on; the
    // fatal ASSERT macros cannot be used in a function that returns a value.
    MenuRow row(const char *prefix, int h = H)
    {
        MenuRow r[MENU_ROWS_MAX];
        rows(r, h);
        int i = find(prefix, h);
        EXPECT_GE(i, 0) << prefix;
        return i >= 0 ? r[i] : MenuRow{};
    }

    // Clicks the middle of the row. That suits buttons; on a slider it would set the halfway
    // position, so slider tests work out their own x.
    int click(const char *prefix)
    {
        MenuRow r = row(prefix);
        return settings_menu_click(&s, W, H, r.x + r.w / 2, r.y + r.h / 2);
    }

    // The toggle comes first because opening puts the menu back on its main page, which would
    // overwrite the page set here. Call it with the menu closed, as an open one would be closed
    // instead.
    void open_page(int page)
    {
        settings_menu_toggle(&s);
        s.page = page;
    }
};

// Joining the labels lets one comparison check their text, order and number; the bar after each
// label keeps neighbours from running together.
std::string labels(const MenuRow *r, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += std::string(r[i].label) + "|";
    return out;
}

TEST_F(Menu, PagesHoldTheirRowsInOrder)
{
    MenuRow r[MENU_ROWS_MAX];
    settings_menu_toggle(&s);
    int n = rows(r);
    EXPECT_EQ(labels(r, n), "Resume|Reset Character|Avatar Editor|Catalog|Settings|Leave Game|");
    // 280 s wide, centred, from 0.28 H in steps of 54 s (s = 1.5 here).
    s.ui_scale = 1.5f;
    n = rows(r);
    EXPECT_FLOAT_EQ(r[0].w, 420);
    EXPECT_FLOAT_EQ(r[0].x, (W - 420) / 2.0f);
    EXPECT_FLOAT_EQ(r[0].y, 0.28f * H);
    EXPECT_FLOAT_EQ(r[1].y - r[0].y, 81);
    // 44 s high in steps of 54 s: 44 * 1.5 = 66 and 54 * 1.5 = 81, which leaves a gap of 10 s
    // between rows.
    EXPECT_FLOAT_EQ(r[0].h, 66);
    s.ui_scale = 1.0f;

    // Forbidding reset only relabels its row, while a playtest drops Avatar Editor and Catalog and
    // renames the last row.
    s.reset_allowed = 0;
    s.playtest = 1;
    n = rows(r);
    EXPECT_EQ(labels(r, n), "Resume|Reset Disabled|Settings|Stop Playtest|");

    s.page = MENU_PAGE_SETTINGS;
    n = rows(r);
    EXPECT_EQ(labels(r, n), "Game Quality: High|Run Graphics Benchmark|Graphics|Audio|Dark Mode: Off|Touch Controls: Off|"
                            "Always Play: Off|Cloud Save Screenshots: Off|Back|");
    EXPECT_TRUE(r[0].is_slider);
    // Seven stops make six equal intervals, so stop i lies at i / 6: position 2 / 6 is the third
    // stop and 0.5 the fourth.
    EXPECT_EQ(r[0].steps, 7);
    EXPECT_FLOAT_EQ(r[0].h, 68);
    EXPECT_FLOAT_EQ(r[1].y, r[0].y + 78);
    EXPECT_FLOAT_EQ(r[8].y, r[7].y + 64);   // the extra 10 before Back
    EXPECT_EQ(r[8].id, BUTTON_BACK);

    s.page = MENU_PAGE_GRAPHICS;
    s.antialias = 0;
    n = rows(r);
    EXPECT_EQ(labels(r, n), "Lighting: Shadow Map|Antialiasing: Off|UI Scale: 100%|FPS Limit: Auto|Fullscreen: Off|Back|");
    EXPECT_FLOAT_EQ(r[0].y, 0.16f * H);
    // Quality 7 is Manual, which adds the Fog, Render scale and Glow Leak rows. The longer page
    // starts higher, at 0.12 * 720 = 86.4 instead of 0.16 * 720 = 115.2.
    s.gfx_quality = 7;
    // Below the slider's lowest value of 0.4, so the label shows the limit, 40%, and not the
    // stored 30%.
    s.manual_render_scale = 0.3f;
    s.antialias = 4;
    s.fps_limit = 144;
    n = rows(r);
    EXPECT_EQ(labels(r, n), "Lighting: Shadow Map|Antialiasing: 4x|Fog: On|Render scale: 40%|Glow Leak: Distance|"
                            "UI Scale: 100%|FPS Limit: 144|Fullscreen: Off|Back|");
    EXPECT_FLOAT_EQ(r[0].y, 0.12f * H);

    s.page = MENU_PAGE_AUDIO;
    s.vol_music = 0.37f;
    n = rows(r);
    EXPECT_EQ(labels(r, n), "Master: 100%|Music: 37%|SFX: 100%|Back|");
}

TEST_F(Menu, PanelBoundsByPage)
{
    // The bottom is h - 28 su while there is room: 1000 - 28 = 972, and 1000 - 56 = 944 at scale
    // 2. At height 100 that would be 72, only 32 below the top at 40, so it is held at 40 + 40 =
    // 80.
    struct Case {
        int page, h;
        float su, top, bottom;
    } cases[] = {
        {0, 1000, 1, 252, 972}, {1, 1000, 1, 112, 972}, {2, 1000, 1, 130, 972}, {3, 1000, 2, 180, 944},
        {1, 100, 1, 40, 80},    // bottom never closer than 40 s below the top
    };
    for (const Case &c : cases) {
        float top, bottom;
        settings_menu_panel_bounds(c.page, c.h, c.su, &top, &bottom);
        EXPECT_FLOAT_EQ(top, c.top) << c.page;
        EXPECT_FLOAT_EQ(bottom, c.bottom) << c.page;
    }
}

TEST_F(Menu, SliderTable)
{
    // UI scale is 0.75 + 3.25 * position: 0.19077 gives 1.37, which Shift snaps to the quarter
    // 1.25. Render scale is 0.4 + 0.6 * position: 0.52 gives 0.712, snapped to 0.7. Positions
    // outside 0 to 1 count as the nearer end, so -3 gives FPS 0 and 2 gives UI scale 4.
    struct Case {
        int type;
        float position;
        bool shift;
        float expect;
    } cases[] = {
        {SLIDER_ANTIALIAS, 0.4f, false, 2},  {SLIDER_ANTIALIAS, 1.0f, false, 8},   {SLIDER_FPS, 0.5f, false, 144},
        {SLIDER_FPS, 0.09f, false, 0},       {SLIDER_FPS, -3.0f, false, 0},        {SLIDER_RENDER_SCALE, 0.5f, false, 0.7f},
        {SLIDER_RENDER_SCALE, 0.52f, true, 0.7f}, {SLIDER_UI_SCALE, 0.19077f, false, 1.37f}, {SLIDER_UI_SCALE, 0.19077f, true, 1.25f},
        {SLIDER_UI_SCALE, 2.0f, false, 4.0f}, {SLIDER_VOL_SFX, 0.437f, false, 0.437f}, {SLIDER_VOL_SFX, 0.437f, true, 0.4f},
    };
    for (const Case &c : cases) {
        settings_init(&s, 1.0f);
        // Starts away from 0, so that an expected limit of 0 has to come from the slider.
        s.fps_limit = 60;
        settings_slider_set(&s, c.type, c.position, c.shift);
        float got = c.type == SLIDER_ANTIALIAS ? s.antialias : c.type == SLIDER_FPS ? s.fps_limit
                  : c.type == SLIDER_RENDER_SCALE ? s.manual_render_scale : c.type == SLIDER_UI_SCALE ? s.ui_scale : s.vol_sfx;
        EXPECT_NEAR(got, c.expect, 1e-5) << c.type << " at " << c.position << (c.shift ? " with Shift" : "");
    }
    // Positions of what is stored, and what is not a slider.
    settings_init(&s, 1.0f);
    // The stored number is not the stop's index: 6 lies at the middle stop, while the last stop
    // belongs to 7, Manual.
    s.gfx_quality = 6;
    EXPECT_FLOAT_EQ(settings_slider_value(&s, SLIDER_QUALITY), 0.5f);
    // Stored values under the range, here 0.3 below 0.4 and then 0.5 below 0.75, give position 0
    // and not a negative one.
    s.manual_render_scale = 0.3f;
    EXPECT_FLOAT_EQ(settings_slider_value(&s, SLIDER_RENDER_SCALE), 0);
    s.ui_scale = 0.5f;
    EXPECT_FLOAT_EQ(settings_slider_value(&s, SLIDER_UI_SCALE), 0);
    // A type that is no slider reads as 0, the same as a slider at its start; only the false
    // returned by settings_slider_set tells them apart.
    EXPECT_FLOAT_EQ(settings_slider_value(&s, 3), 0);
    EXPECT_FALSE(settings_slider_set(&s, 3, 0.5f, false));
}

TEST_F(Menu, SliderChangesOnlyWhenDifferentAndAppliesAtOnce)
{
    EXPECT_TRUE(settings_slider_set(&s, SLIDER_ANTIALIAS, 0, false));
    EXPECT_EQ(platform_get_msaa(), 0);   // applied at once
    // The platform is moved away from the stored 0 on purpose. Position 0.1 still picks 0, so if
    // the level were applied again the 4 would be lost.
    platform_set_msaa(4);
    EXPECT_FALSE(settings_slider_set(&s, SLIDER_ANTIALIAS, 0.1f, false));
    EXPECT_EQ(platform_get_msaa(), 4) << "an unchanged value is not applied again";
    EXPECT_TRUE(settings_slider_set(&s, SLIDER_VOL_MUSIC, 0.25f, false));
    EXPECT_FLOAT_EQ(audio_state()->music_volume, 0.25f);
    EXPECT_FLOAT_EQ(audio_state()->master, 1.0f);
    EXPECT_FLOAT_EQ(audio_state()->effects, 1.0f);
    audio_set_volumes(1, 1, 1);
    // Volumes this close, 0.2502 against 0.25, count as equal. The mixer was put back to 1 above
    // so that a repeated apply would show.
    EXPECT_FALSE(settings_slider_set(&s, SLIDER_VOL_MUSIC, 0.2502f, false));
    EXPECT_FLOAT_EQ(audio_state()->music_volume, 1.0f) << "an unchanged value is not applied again";
    // This is the position of the default 100%, 0.25 / 3.25 or about 0.077; rounding on the way
    // back to a scale must not count as a change.
    EXPECT_FALSE(settings_slider_set(&s, SLIDER_UI_SCALE, (1.0f - 0.75f) / 3.25f, false));
}

TEST_F(Menu, ManualIsSeededFromTheTierInEffect)
{
    struct Case {
        int from;
        uint8_t fog;
        float scale;
        int glow;
    } cases[] = {{0, 0, 0.42f, 0}, {1, 1, 0.65f, 1}, {2, 1, 0.75f, 1}, {5, 1, 1.0f, 1}, {6, 1, 1.0f, 1}};
    for (const Case &c : cases) {
        settings_init(&s, 1.0f);
        s.gfx_quality = c.from;
        // Values no tier gives are planted first, so a field that the seeding skipped would show
        // up as 7 or 0.5.
        s.manual_fog = 7, s.manual_render_scale = 0.5f, s.manual_glow_leak = 7;
        EXPECT_TRUE(settings_slider_set(&s, SLIDER_QUALITY, 1.0f, false));
        EXPECT_EQ(s.gfx_quality, 7);
        EXPECT_EQ(s.manual_fog, c.fog) << c.from;
        EXPECT_FLOAT_EQ(s.manual_render_scale, c.scale) << c.from;
        EXPECT_EQ(s.manual_glow_leak, c.glow) << c.from;
    }
    // Manual again changes nothing; a tier clears the benchmark's result line.
    s.manual_render_scale = 0.5f;
    // 0.97 * 6 = 5.82 rounds to the last stop, which is Manual already. Seeding again here would
    // throw away the player's own render scale of 0.5.
    EXPECT_FALSE(settings_slider_set(&s, SLIDER_QUALITY, 0.97f, false));
    EXPECT_FLOAT_EQ(s.manual_render_scale, 0.5f);
    std::strcpy(s.status, "Result: Low (40 FPS)");
    EXPECT_TRUE(settings_slider_set(&s, SLIDER_QUALITY, 2 / 6.0f, false));
    EXPECT_EQ(s.gfx_quality, 2);
    EXPECT_STREQ(s.status, "");
}

TEST_F(Menu, MainPageActions)
{
    // "Reset Disabled" returns MENU_RESET just as the enabled row does and differs only in leaving
    // the menu open, so the action alone does not tell a caller that a reset is allowed.
    struct Case {
        const char *label;
        bool playtest, reset_allowed;
        int action;
        bool stays_open;
    } cases[] = {
        {"Resume", false, true, MENU_RESUME, false},       {"Reset Character", false, true, MENU_RESET, false},
        {"Reset Disabled", false, false, MENU_RESET, true}, {"Avatar Editor", false, true, MENU_AVATAR_EDITOR, true},
        {"Catalog", false, true, MENU_CATALOG, true},       {"Leave Game", false, true, MENU_LEAVE, false},
        {"Stop Playtest", true, true, MENU_LEAVE, false},   {"Settings", true, true, MENU_NONE, true},
    };
    for (const Case &c : cases) {
        settings_init(&s, 1.0f);
        s.playtest = c.playtest;
        s.reset_allowed = c.reset_allowed;
        settings_menu_toggle(&s);
        EXPECT_EQ(click(c.label), c.action) << c.label;
        EXPECT_EQ(s.open != 0, c.stays_open) << c.label;
    }
    // s is still as the last case, Settings, left it; a case added after that one would change
    // what this checks.
    EXPECT_EQ(s.page, MENU_PAGE_SETTINGS);
    EXPECT_EQ(options(), "");   // page changes are not saved
    // A closed menu, a point between rows and one outside the bounds do nothing.
    settings_menu_toggle(&s);
    EXPECT_FALSE(s.open);
    EXPECT_EQ(settings_menu_click(&s, W, H, W / 2.0f, 0.28f * H + 10), MENU_NONE);
    settings_menu_toggle(&s);
    EXPECT_EQ(s.page, MENU_PAGE_MAIN);
    // Rows are 44 high in steps of 54 at scale 1, so 48 below the first row's top falls in the gap
    // before the second.
    EXPECT_EQ(settings_menu_click(&s, W, H, W / 2.0f, 0.28f * H + 48), MENU_NONE);
    // Level with the first row but left of it: the rows start at x (1280 - 280) / 2 = 500.
    EXPECT_EQ(settings_menu_click(&s, W, H, 10, 0.28f * H + 10), MENU_NONE);
    EXPECT_TRUE(s.open);
}

TEST_F(Menu, ButtonsFlipAndSaveAtOnce)
{
    open_page(MENU_PAGE_SETTINGS);
    click("Dark Mode");
    EXPECT_EQ(s.dark_mode, 1);
    // The whole record is compared, so a theme applied twice by one click would fail as well.
    EXPECT_EQ(g_applied, "dark;");
    EXPECT_NE(options().find("dark_mode=1"), std::string::npos);
    click("Touch Controls");
    click("Always Play");
    click("Cloud Save");
    std::string o = options();
    for (const char *k : {"force_mobile_controls=1", "always_play_cpu_limit=1", "cloud_save_screenshots=1"})
        EXPECT_NE(o.find(k), std::string::npos) << k;
    click("Graphics");
    EXPECT_EQ(s.page, MENU_PAGE_GRAPHICS);
    click("Lighting");
    click("Fullscreen");
    EXPECT_EQ(s.lighting_tech, 1);
    EXPECT_EQ(s.fullscreen, 1);
    o = options();
    EXPECT_NE(o.find("lighting_tech=1"), std::string::npos);
    EXPECT_NE(o.find("fullscreen=1"), std::string::npos);
    // Set directly to bring up the Manual rows without the slider's seeding; both switches are
    // then on from settings_init, and one click turns each off.
    s.gfx_quality = 7;
    click("Fog");
    click("Glow Leak");
    EXPECT_EQ(s.manual_fog, 0);
    EXPECT_EQ(s.manual_glow_leak, 0);
    click("Back");
    EXPECT_EQ(s.page, MENU_PAGE_SETTINGS);
    click("Back");
    EXPECT_EQ(s.page, MENU_PAGE_MAIN);
    // A click on a slider sets it from x and saves.
    s.page = MENU_PAGE_AUDIO;
    MenuRow r = row("Music");
    // The track is inset 22 from each side of the row at scale 1, so 30% lies at 22 + 0.3 * (w -
    // 44). The y is above the track itself: a click anywhere in the row's height counts.
    EXPECT_EQ(settings_menu_click(&s, W, H, r.x + 22 + (r.w - 44) * 0.3f, r.y + 10), MENU_NONE);
    EXPECT_NEAR(s.vol_music, 0.3f, 1e-4);
    EXPECT_NE(options().find("vol_music=0.30"), std::string::npos);
}

TEST_F(Menu, BenchmarkButtonStartsOneRun)
{
    open_page(MENU_PAGE_SETTINGS);
    EXPECT_EQ(click("Run Graphics Benchmark"), MENU_BENCHMARK);
    EXPECT_TRUE(s.bench_running);
    EXPECT_FALSE(s.bench_startup);
    EXPECT_FALSE(s.bench_requested);
    // The row is looked up by its running label, so this fails too if the label did not change
    // while the benchmark runs.
    EXPECT_EQ(click("Benchmarking..."), MENU_NONE);
}

TEST_F(Menu, SliderDragFollowsThePointerAndSavesOnRelease)
{
    open_page(MENU_PAGE_AUDIO);
    MenuRow r = row("Master");
    float x0 = r.x + 22, span = r.w - 44;
    settings_menu_mouse_down(&s, W, H, x0 + span * 0.5f, r.y + 20);
    EXPECT_EQ(s.slider_drag, SLIDER_VOL_MASTER);
    EXPECT_NEAR(s.vol_master, 0.5f, 1e-4);
    settings_menu_mouse_move(&s, W, H, x0 + span * 0.2f, r.y + 90);   // off the row: still the slider
    EXPECT_NEAR(s.vol_master, 0.2f, 1e-4);
    // This time the position reaches the slider through the input state and settings_menu_update,
    // with no move call. A cursor 50 left of the track gives 0.
    input_set_cursor(x0 - 50, r.y);
    settings_menu_update(&s, 0.016f);
    EXPECT_FLOAT_EQ(s.vol_master, 0);
    // During a drag the value and the mixer may change on every step, but the file is written only
    // at the release.
    EXPECT_EQ(options(), "");
    EXPECT_EQ(settings_menu_mouse_up(&s, W, H, x0 - 50, r.y), MENU_NONE);
    EXPECT_EQ(s.slider_drag, -1);
    EXPECT_NE(options().find("vol_master=0.00"), std::string::npos);
}

TEST_F(Menu, DragScrollStartsPastSixPixels)
{
    open_page(MENU_PAGE_SETTINGS);
    const int h = 600;
    MenuRow r[MENU_ROWS_MAX];
    // Gives the row positions at scroll 0 and the scroll_max for this height; 600 is short enough
    // for the page to need scrolling.
    settings_menu_rows(&s, W, h, r, 1);
    ASSERT_GT(s.scroll_max, 1);
    float x = r[1].x + 10, y = r[1].y + 10;   // the benchmark button
    settings_menu_mouse_down(&s, W, h, x, y);
    // On a page that scrolls, a press on a button may be the start of a drag, so whether it is a
    // click is settled at the release.
    ASSERT_TRUE(s.drag_scroll);
    input_mouse_press(0);
    // The update must see the same height of 600 as the calls above, or its scroll limit would
    // belong to a 720 high window.
    input_routes()->window_size = [](int *w, int *hh) { *w = W, *hh = 600; };
    input_set_cursor(x, y - 6);
    settings_menu_update(&s, 0.016f);
    EXPECT_FALSE(s.drag_moved);
    EXPECT_FLOAT_EQ(s.scroll, 0);
    // Once past the threshold the full distance from the press counts: 7 pixels scroll by 7, not
    // by the 1 beyond the limit.
    input_set_cursor(x, y - 7);
    settings_menu_update(&s, 0.016f);
    EXPECT_TRUE(s.drag_moved);
    EXPECT_FLOAT_EQ(s.scroll, std::min(7.0f, s.scroll_max));   // the content follows the cursor
    input_set_cursor(x, y + 500);
    settings_menu_update(&s, 0.016f);
    EXPECT_FLOAT_EQ(s.scroll, 0);
    input_mouse_release(0);
    // The drag has moved, so its release is not a click, and the benchmark button it began on
    // stays untouched.
    EXPECT_EQ(settings_menu_mouse_up(&s, W, h, x, y + 500), MENU_NONE);
    EXPECT_FALSE(s.bench_running);
    // A press that never moved is a click at the release point.
    settings_menu_rows(&s, W, h, r, 1);
    settings_menu_mouse_down(&s, W, h, r[1].x + 10, r[1].y + 10);
    EXPECT_EQ(settings_menu_mouse_up(&s, W, h, r[1].x + 12, r[1].y + 12), MENU_BENCHMARK);
}

TEST_F(Menu, WheelScrollsBy56sWithinLimits)
{
    open_page(MENU_PAGE_SETTINGS);
    s.ui_scale = 2;
    MenuRow r[MENU_ROWS_MAX];
    settings_menu_rows(&s, W, 600, r, 2);
    // One notch at scale 2 is 56 * 2 = 112; with less room the first check would meet the limit
    // and not the step.
    ASSERT_GT(s.scroll_max, 112);
    settings_menu_scroll(&s, 1);
    EXPECT_FLOAT_EQ(s.scroll, 112);
    settings_menu_scroll(&s, 100);
    EXPECT_FLOAT_EQ(s.scroll, s.scroll_max);
    settings_menu_scroll(&s, -100);
    EXPECT_FLOAT_EQ(s.scroll, 0);
    // The frame hands the wheel only to an open menu.
    input_add_scroll(0.5f);
    EXPECT_TRUE(settings_menu_take_wheel(&s));
    // Half a notch: 0.5 * 112 = 56. The wheel is then used up, so nothing else in the frame
    // scrolls with it.
    EXPECT_FLOAT_EQ(s.scroll, 56);
    EXPECT_EQ(input_get_state()->scroll, 0);
    settings_menu_toggle(&s);
    input_add_scroll(1);
    EXPECT_FALSE(settings_menu_take_wheel(&s));
    // A closed menu leaves the wheel amount in the input state for others to read, and the test
    // then clears it so that it cannot reach the next one.
    EXPECT_EQ(input_get_state()->scroll, 1);
    input_clear_scroll();
}

TEST_F(Menu, HoverSelectsTheRowUnderTheCursor)
{
    settings_menu_toggle(&s);
    MenuRow r = row("Catalog");
    settings_menu_mouse_move(&s, W, H, r.x + 5, r.y + 5);
    EXPECT_EQ(s.selected_row, 3);
    settings_menu_mouse_move(&s, W, H, r.x + 5.3f, r.y + 5);   // below half a pixel: no new test
    // Row 1 is planted: the cursor is still over row 3, so a new hit test would put 3 back.
    s.selected_row = 1;
    settings_menu_mouse_move(&s, W, H, r.x + 5.2f, r.y + 5.2f);
    EXPECT_EQ(s.selected_row, 1);
    settings_menu_mouse_move(&s, 5, 5, 5, 5);
    EXPECT_EQ(s.selected_row, -1);
}

TEST_F(Menu, KeysMoveWrapAndAct)
{
    settings_menu_toggle(&s);
    // Without a selection: Down picks row 1, Up the last row, Enter acts on row 0.
    EXPECT_EQ(settings_menu_key(&s, DOWN, W, H), MENU_NONE);
    // No selection counts as row 0 before the key acts: Down goes on to 1, Up wraps from 0 to the
    // last row, 5, and a key with no meaning here just leaves 0 selected.
    EXPECT_EQ(s.selected_row, 1);
    s.selected_row = -1;
    settings_menu_key(&s, UP, W, H);
    EXPECT_EQ(s.selected_row, 5);
    settings_menu_key(&s, DOWN, W, H);
    EXPECT_EQ(s.selected_row, 0);
    s.selected_row = -1;
    EXPECT_EQ(settings_menu_key(&s, 'A', W, H), MENU_NONE);
    EXPECT_EQ(s.selected_row, 0);
    s.selected_row = 3;
    EXPECT_EQ(settings_menu_key(&s, ENTER, W, H), MENU_CATALOG);
    s.selected_row = -1;
    EXPECT_EQ(settings_menu_key(&s, ENTER, W, H), MENU_RESUME);
    EXPECT_FALSE(s.open);
    EXPECT_EQ(settings_menu_key(&s, ENTER, W, H), MENU_NONE);

    // FPS Limit: Left at Auto stays at Auto, Right goes to 30; Enter on a slider does nothing.
    open_page(MENU_PAGE_GRAPHICS);
    // selected_row indexes the same list that settings_menu_rows fills, so the result of find can
    // be used directly.
    s.selected_row = find("FPS Limit");
    settings_menu_key(&s, LEFT, W, H);
    EXPECT_EQ(s.fps_limit, 0);
    // Left at the first stop changes nothing, and without a change there is no save.
    EXPECT_EQ(options(), "");
    settings_menu_key(&s, RIGHT, W, H);
    EXPECT_EQ(s.fps_limit, 30);
    EXPECT_NE(options(), "");
    EXPECT_EQ(settings_menu_key(&s, ENTER, W, H), MENU_NONE);
    EXPECT_EQ(s.fps_limit, 30);
    // Left or Right on a button clicks it.
    s.selected_row = find("Lighting");
    settings_menu_key(&s, RIGHT, W, H);
    EXPECT_EQ(s.lighting_tech, 1);
}

TEST_F(Menu, ShortWindowScrollsAndWraps)
{
    const int h = 600;
    open_page(MENU_PAGE_SETTINGS);
    MenuRow r[MENU_ROWS_MAX];
    int n = settings_menu_rows(&s, W, h, r, 1);
    ASSERT_EQ(n, 9);
    EXPECT_GT(s.scroll_max, 1);   // the drawing's hint shows
    float top, bottom;
    settings_menu_panel_bounds(MENU_PAGE_SETTINGS, h, 1, &top, &bottom);
    s.selected_row = 0;
    for (int i = 1; i < n; i++) {
        // Each step may scroll the page to keep the selected row 8 inside the bounds, so the rows
        // are laid out again before their positions are checked.
        settings_menu_key(&s, DOWN, W, h);
        settings_menu_rows(&s, W, h, r, 1);
        EXPECT_EQ(s.selected_row, i);
        EXPECT_GE(r[i].y, top + 8 - 0.01f) << i;
        // The last row ends 34 below the column, 2 short of the bottom margin.
        if (s.scroll < s.scroll_max) EXPECT_LE(r[i].y + r[i].h, bottom - 8 + 0.01f) << i;
    }
    EXPECT_FLOAT_EQ(s.scroll, s.scroll_max);
    settings_menu_key(&s, DOWN, W, h);
    EXPECT_EQ(s.selected_row, 0);
    EXPECT_FLOAT_EQ(s.scroll, 0);
    settings_menu_key(&s, UP, W, h);   // and Up from the first row to the bottom
    EXPECT_EQ(s.selected_row, n - 1);
    EXPECT_FLOAT_EQ(s.scroll, s.scroll_max);
}

// ---- benchmark -----------------------------------------------------------------------------

TEST_F(Menu, BenchmarkTiers)
{
    // Each limit belongs to the tier above it: 35, 50, 70, 100 and 140 start tiers 1 to 5. NAN is
    // false in every ordered comparison, so a chain of "less than" tests would let it fall through
    // to the top tier instead of 0.
    struct Case {
        float fps;
        int tier;
    } cases[] = {{0, 0}, {34.9f, 0}, {35, 1}, {49.9f, 1}, {50, 2}, {69.9f, 2}, {70, 3}, {99.9f, 3}, {100, 4}, {139.9f, 4},
                 {140, 5}, {1000, 5}, {NAN, 0}};
    for (const Case &c : cases) EXPECT_EQ(settings_benchmark_tier(c.fps), c.tier) << c.fps;
}

// Runs frames of dt until the benchmark ends (at most 400).
int run(GameSettings *s, float dt)
{
    // The cap matters for frames of length 0, which never bring a run to its end; the caller then
    // finds bench_running still set.
    int n = 0;
    while (s->bench_running && n < 400) {
        settings_menu_update(s, dt);
        // The update that ends the run also lifts the FPS override and the forced quality, so both
        // are checked only while it is still running.
        EXPECT_TRUE(!s->bench_running || benchmark_fps_override == -1);
        EXPECT_TRUE(!s->bench_running || settings_effective_quality(s) == 3);
        n++;
    }
    return n;
}

TEST_F(Menu, BenchmarkTimesFramesAfterTheWarmUp)
{
    s.gfx_quality = 0;
    settings_start_benchmark(&s, false);
    EXPECT_STREQ(s.status, "Benchmarking...");
    EXPECT_EQ(benchmark_fps_override, -1);
    // The run measures at quality 3 whatever the player has stored, here 0, so that results can be
    // compared with the tier limits.
    EXPECT_EQ(settings_effective_quality(&s), 3);
    settings_start_benchmark(&s, true);   // one runs: nothing changes
    EXPECT_FALSE(s.bench_startup);
    int frames = run(&s, 1 / 80.0f);
    // A run lasts 2.6 s: 2.6 * 80 = 208 frames, give or take one for the rounding of the summed
    // times. 80 FPS lies between 70 and 100, which is tier 3, High.
    EXPECT_NEAR(frames, 208, 1);
    EXPECT_EQ(s.gfx_quality, 3);
    EXPECT_STREQ(s.status, "Result: High (80 FPS)");
    EXPECT_EQ(benchmark_fps_override, 0);
    EXPECT_FALSE(s.startup_benchmark_done);
    EXPECT_NE(options().find("gfx_quality=3"), std::string::npos);

    // Frames of 0.1 s or longer count 0.1 s each: 10 FPS, Potato.
    for (float dt : {0.1f, 0.5f}) {
        settings_start_benchmark(&s, false);
        run(&s, dt);
        EXPECT_EQ(s.gfx_quality, 0) << dt;
        EXPECT_STREQ(s.status, "Result: Potato (10 FPS)") << dt;
    }
    // No counted time: no measurement, Potato.
    settings_start_benchmark(&s, false);
    run(&s, 0.0f);
    EXPECT_TRUE(s.bench_running);
    // Frames of length 0 never move the clock, so it is set by hand past the 2.6 s end. The next
    // frame finishes with no time counted, and the rate has to come out as 0 and not from a
    // division by zero.
    s.bench_elapsed = 2.7f;
    settings_menu_update(&s, 0);
    EXPECT_STREQ(s.status, "Result: Potato (0 FPS)");
}

TEST_F(Menu, StartupBenchmarkRunsOnce)
{
    EXPECT_TRUE(settings_needs_startup_benchmark(&s));
    settings_start_startup_benchmark(&s);
    EXPECT_TRUE(settings_benchmark_requested(&s));
    EXPECT_TRUE(s.bench_startup);
    // A marker value: a second start that began the run anew would put the clock back to 0.
    s.bench_elapsed = 1;
    settings_start_startup_benchmark(&s);   // requested: not restarted
    EXPECT_FLOAT_EQ(s.bench_elapsed, 1);
    run(&s, 1 / 60.0f);
    EXPECT_FALSE(settings_benchmark_requested(&s));
    EXPECT_FALSE(s.bench_startup);
    EXPECT_TRUE(s.startup_benchmark_done);
    EXPECT_FALSE(settings_needs_startup_benchmark(&s));
    EXPECT_NE(options().find("startup_benchmark_done=1"), std::string::npos);

    settings_init(&s, 1);
    // Fresh settings do ask for the run, as the first check shows, so the skip flag alone must
    // turn the answer to false.
    s.skip_startup_benchmark = 1;
    EXPECT_FALSE(settings_needs_startup_benchmark(&s));
}

TEST_F(Menu, RoutesDriveTheGameSettings)
{
    // The routes act on g_game's settings and not on the fixture's s, so the global game is
    // cleared here and again at the end to leave nothing for later tests.
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
    settings_init(&g_game.settings, 1.0f);
    RoutingTargets *t = routing_targets();
    menu_install_routes(t, &g_game.settings);
    EXPECT_TRUE(t->menu_toggle());
    EXPECT_TRUE(t->menu_is_open());
    t->menu_set_reset_allowed(false);
    EXPECT_EQ(t->menu_key(DOWN), MENU_NONE);
    // Down from no selection picked row 1, the reset row, so Enter returns MENU_RESET even though
    // resetting is not allowed.
    EXPECT_EQ(t->menu_key(ENTER), MENU_RESET);
    EXPECT_TRUE(t->menu_is_open());   // respawn disabled: the menu stays
    MenuRow r[MENU_ROWS_MAX];
    settings_menu_rows(&g_game.settings, W, H, r, 1);
    t->menu_mouse_down(W, H, r[0].x + 4, r[0].y + 4);
    EXPECT_EQ(t->menu_mouse_up(r[0].x + 4, r[0].y + 4), MENU_RESUME);
    EXPECT_FALSE(t->menu_is_open());
    // menu_toggle returns the state after the change: true when it has opened the menu, false when
    // it has closed it.
    EXPECT_TRUE(t->menu_toggle());
    EXPECT_FALSE(t->menu_toggle());
    std::memset(&g_game, 0, sizeof g_game);
    world_set_loaded(false);
}

}  // namespace
