// The in-game menu drawn under a real context: the dim read back for light,
// dark and benchmark tints, a slider row's panel, track, filled part and knob,
// and rows clipped to the panel bounds with the scroll hint beneath.
#include "screens/menu.h"

#include "platform/settings.h"
#include "tests/support/gl_context.h"
#include "ui/hud.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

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
        glGenTextures(1, &panel);
        glBindTexture(GL_TEXTURE_2D, panel);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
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

}  // namespace
