// The UI frame under a real context: the click edge, rectangle edges, the
// rounded rectangle's radius clamp read back in pixels, and hex colours.
#include "ui/draw2d.h"

#include "tests/support/gl_context.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <vector>

namespace {

constexpr int VW = 64, VH = 32;

std::vector<unsigned char> frame_of_rounded(float radius)
{
    glViewport(0, 0, VW, VH);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ui_begin_frame(VW, VH, false, 0, 0);
    ui_draw_rounded_rect(4, 4, 20, 10, radius, 1, 1, 1, 1);
    ui_end_frame();
    std::vector<unsigned char> px((size_t)VW * VH * 4);
    glReadPixels(0, 0, VW, VH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

} // namespace

TEST(UiFrame, ClickOnlyOnThePressEdgeAndEdgesOfRects)
{
    if (!test_gl_context_open(VW, VH)) GTEST_SKIP() << "no display";
    ui_begin_frame(VW, VH, false, 10, 10);           // released, whatever frame came before
    ui_end_frame();
    ui_begin_frame(VW, VH, true, 10, 10);
    EXPECT_TRUE(ui_clicked_in_rect(10, 10, 5, 5));   // left and top edges inside
    EXPECT_FALSE(ui_clicked_in_rect(5, 5, 5, 5));    // right and bottom edges outside
    ui_end_frame();
    ui_begin_frame(VW, VH, true, 10, 10);            // still held: no new click
    EXPECT_FALSE(ui_clicked_in_rect(10, 10, 5, 5));
    EXPECT_TRUE(ui_mouse_in_rect(10, 10, 5, 5));
    ui_end_frame();
    ui_begin_frame(VW, VH, false, 10, 10);
    ui_end_frame();
    ui_begin_frame(VW, VH, true, 10, 10);
    EXPECT_TRUE(ui_button("", 0, 0, 20, 20, 10));
    ui_end_frame();
}

TEST(UiFrame, RoundedRectRadiusClampedToHalfTheShortSide)
{
    if (!test_gl_context_open(VW, VH)) GTEST_SKIP() << "no display";
    EXPECT_EQ(ui_round_radius(20, 10, 8), 5);
    std::vector<unsigned char> r8 = frame_of_rounded(8), r5 = frame_of_rounded(5), r2 = frame_of_rounded(2);
    EXPECT_EQ(r8, r5);
    EXPECT_NE(r5, r2);
    // window (4, 4) is the corner: outside the rounding; the middle is filled
    auto at = [](const std::vector<unsigned char> &px, int x, int y) { return px[((size_t)(VH - 1 - y) * VW + x) * 4]; };
    EXPECT_LT(at(r5, 4, 4), 60);
    EXPECT_GT(at(r5, 14, 9), 250);
    // almost transparent rectangles are skipped
    glClear(GL_COLOR_BUFFER_BIT);
    ui_begin_frame(VW, VH, false, 0, 0);
    ui_draw_rect(0, 0, VW, VH, 1, 1, 1, 0.0005f);
    ui_end_frame();
    unsigned char p[4];
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    EXPECT_EQ(p[0], 0);
}

TEST(UiColor, ParseHex)
{
    struct Case {
        const char *text;
        float r, g, b;
    } cases[] = {
        {nullptr, 0.92f, 0.92f, 0.92f}, {"ff8000", 0.92f, 0.92f, 0.92f}, {"#", 0.92f, 0.92f, 0.92f},
        {"#zz", 0.92f, 0.92f, 0.92f},   {"#ff8000", 1.0f, 0.502f, 0.0f},  {"#0000FF", 0, 0, 1},
    };
    for (const Case &c : cases) {
        float r, g, b;
        color_parse_hex(c.text, &r, &g, &b);
        EXPECT_NEAR(r, c.r, 0.001f) << (c.text ? c.text : "null");
        EXPECT_NEAR(g, c.g, 0.001f);
        EXPECT_NEAR(b, c.b, 0.001f);
    }
}
