// The HUD under a real context: word wrap against measured text, the open
// chat window with its panel and lines read back from the window, and a name
// tag at depth 10 with its size unit of 1.5 and its hit rectangle.
#include "ui/hud.h"

#include <GL/glew.h>

#include "tests/support/gl_context.h"
#include "ui/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int W = 256, H = 256;

struct HudGl : ::testing::Test {
    Hud hud{};
    GLuint panel = 0;
    void SetUp() override
    {
        if (!test_gl_context_open(W, H)) GTEST_SKIP() << "no display";
        ASSERT_TRUE(text_init());
        hud_init(&hud);
        ASSERT_TRUE(hud.ready);
        ASSERT_NE(hud.quad_program, 0u);
        EXPECT_NE(hud.font_texture, 0u) << "the 8x8 atlas is made at build time";
        const unsigned char dark[4] = {40, 40, 90, 255};
        panel = test_make_texture(1, 1, dark);
        hud.icons[HUD_ICON_DARK] = panel;
        hud.icons[HUD_ICON_CHAT_OPEN] = hud.white_texture;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override
    {
        if (panel) glDeleteTextures(1, &panel);
        if (hud.ready) hud_release_gl_objects(&hud);
    }
    // One window pixel, y from the top.
    static void pixel(int x, int y, unsigned char out[4])
    {
        glFinish();
        glReadPixels(x, H - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out);
    }
    // Pixels of a window rectangle (y from the top) whose colour passes a test.
    template <class F> static int count(int x0, int y0, int x1, int y1, F f)
    {
        glFinish();
        std::vector<unsigned char> px((size_t)W * H * 4);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const unsigned char *p = &px[((size_t)(H - 1 - y) * W + x) * 4];
                n += f(p[0], p[1], p[2]);
            }
        return n;
    }
};

TEST_F(HudGl, WordWrap)
{
    float size = 16, one = text_measure_width("abcd ", size), both = text_measure_width("abcd efgh", size);
    char lines[8][HUD_LINE_BYTES];
    ASSERT_EQ(hud_wrap_text("abcd efgh", lines, 8, (one + both) / 2, size), 2);
    EXPECT_STREQ(lines[0], "abcd");
    EXPECT_STREQ(lines[1], "efgh");
    // Overflowing only at the text's last byte, the line is cut before that byte
    // rather than at its last blank.
    float most = (text_measure_width("abcd efg", size) + both) / 2;
    struct Cut { const char *text, *first, *second; } cuts[] = {
        {"abcd efgh", "abcd efg", "h"},
        {"abcd efgh!", "abcd", "efgh!"},
    };
    for (const Cut &c : cuts) {
        ASSERT_EQ(hud_wrap_text(c.text, lines, 8, most, size), 2) << c.text;
        EXPECT_STREQ(lines[0], c.first) << c.text;
        EXPECT_STREQ(lines[1], c.second) << c.text;
    }
    EXPECT_EQ(hud_wrap_text("ab\n\ncd", lines, 8, 1000, size), 2) << "two newlines make no empty line";
    EXPECT_STREQ(lines[1], "cd");
    // A word wider than the line is cut between code points.
    const char *word = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    int n = hud_wrap_text(word, lines, 8, text_measure_width("\xC3\xA9\xC3\xA9", size) + 1, size);
    EXPECT_GE(n, 3);
    for (int i = 0; i < n; i++) EXPECT_EQ(std::strlen(lines[i]) % 2, 0u) << lines[i];
    EXPECT_EQ(hud_wrap_text("", lines, 8, 100, size), 1);
    EXPECT_STREQ(lines[0], "");
    char many[400] = "";
    for (int i = 0; i < 20; i++) std::strcat(many, "word word ");
    EXPECT_EQ(hud_wrap_text(many, lines, 6, 60, size), 6) << "a centre message keeps its first six lines";
}

TEST_F(HudGl, OpenChatDrawsItsPanelAndLines)
{
    hud.chat_open = 1;
    hud.chat_anim = 1;
    for (int i = 0; i < 3; i++) chat_add(&hud, "Bob: hello there", 0);
    for (int i = 0; i < 3; i++) hud.grow[i] = 1;
    chat_draw(&hud, W, H);
    ASSERT_TRUE(hud.window_rect_valid);
    EXPECT_FLOAT_EQ(hud.window_rect.x, 10);
    EXPECT_FLOAT_EQ(hud.window_rect.y, 48);
    unsigned char p[4];
    pixel(100, 240, p);
    EXPECT_LT(p[0] + p[1] + p[2], 30) << "outside the window stays clear";
    // The panel colour fills the window; Bob's name colour and white text sit in the history.
    int panel_px = count(12, 50, 268 < W ? 268 : W, 60, [](int r, int g, int b) { return std::abs(b - 90) < 12 && r < 60; });
    EXPECT_GT(panel_px, 500);
    int name_px = count(16, 50, 60, 150, [](int r, int g, int b) { return r > 150 && g > 140 && b > 90 && b < 170 && r - b > 35; });
    EXPECT_GT(name_px, 5) << "Bob's name in colour 7";
    pixel(60, 25, p);
    EXPECT_GT(p[0], 200) << "the chat button";
}

TEST_F(HudGl, NameTagAtDepthTen)
{
    float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // A perspective projection with a 90 degree field and clip w = -z.
    float n = 0.1f, f = 100;
    float proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    hud_begin_2d(W, H);
    hud_draw_name_tag_projected(&hud, "Bob", 0, 0, view, proj, 0, 0, -10, W, H, 1, 0, 0);
    hud_end_2d();
    ASSERT_EQ(hud.tag_count, 1);
    float k = 1.5f;
    EXPECT_NEAR(hud.tag_y1[0] - hud.tag_y0[0], 18 * k, 1e-3) << "10 k of text and 4 k round it";
    EXPECT_NEAR(hud.tag_y0[0], H / 2.0f - 8 * k - 4 * k, 1e-3);
    float width = hud.tag_x1[0] - hud.tag_x0[0] - 8 * k;
    EXPECT_NEAR(width, text_measure_width("Bob", 8 * k), 0.01f);
    int red = count(0, 0, W, H, [](int r, int g, int b) { return r > 200 && g < 60 && b < 60; });
    EXPECT_GT(red, 10) << "the name in its colour";
    int blackened = count((int)hud.tag_x0[0], (int)hud.tag_y0[0], (int)hud.tag_x1[0], (int)hud.tag_y1[0],
                          [](int r, int g, int b) { return r > 200 && g < 60; });
    EXPECT_EQ(blackened, red) << "all of it inside the hit rectangle";
    hud_reset_hover(&hud);
    hud_draw_name_tag_projected(&hud, "Far", 0, 0, view, proj, 0, 0, -21, W, H, 1, 0, 0);
    EXPECT_EQ(hud.tag_count, 0) << "past 20 there is no tag";
}

// Four bars 6 long and 2 thick, 4 from the centre, which stays clear.
TEST_F(HudGl, GamepadCrosshairBarsAroundTheCentre)
{
    hud_draw_crosshair(&hud, W, H);
    unsigned char p[4];
    const int cx = W / 2, cy = H / 2;
    const int lit[4][2] = {{cx - 7, cy}, {cx + 7, cy}, {cx, cy - 7}, {cx, cy + 7}};
    for (const int *q : lit) {
        pixel(q[0], q[1], p);
        EXPECT_GT(p[0], 200) << q[0] << "," << q[1];
    }
    const int dark[3][2] = {{cx, cy}, {cx - 12, cy}, {cx + 7, cy + 3}};
    for (const int *q : dark) {
        pixel(q[0], q[1], p);
        EXPECT_LT(p[0], 30) << q[0] << "," << q[1];
    }
}

} // namespace
