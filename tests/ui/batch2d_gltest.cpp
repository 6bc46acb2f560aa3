// The batched 2D layer under a real context: passes of overlapping and
// separate shapes of every program, clipped and not, read back equal to the
// same shapes sent one draw each in the order asked; separate shapes of one
// kind share a draw, and an overlap keeps the order.
#include "ui/batch2d.h"
#include "ui/draw2d.h"
#include "ui/text.h"

#include "tests/support/gl_context.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int W = 160, H = 120;

struct Batch2dGl : ::testing::Test {
    GLuint tex[2] = {0, 0};
    void SetUp() override
    {
        if (!test_gl_context_open(W, H)) GTEST_SKIP() << "no display";
        ASSERT_TRUE(text_init());
        for (int t = 0; t < 2; t++) {
            unsigned char px[4 * 4 * 4];
            for (int i = 0; i < 16; i++) {
                px[i * 4] = (unsigned char)(t ? 250 : 30 + i * 12), px[i * 4 + 1] = (unsigned char)(i * 15);
                px[i * 4 + 2] = (unsigned char)(t ? 40 : 200), px[i * 4 + 3] = (unsigned char)(i % 3 ? 255 : 120);
            }
            tex[t] = test_make_texture(4, 4, px);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, W, H);
    }
    void TearDown() override
    {
        batch2d_set_immediate(false);
        if (tex[0]) glDeleteTextures(2, tex);
    }
};

std::vector<unsigned char> read_window() { return test_read_window(W, H); }
TestPixelDiff compare_pixels(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    return test_compare_pixels(a, b, W, 4);
}

void clear_window()
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.1f, 0.2f, 0.3f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// A pass of 80 shapes from a seed: rectangles, rounded rectangles, images of
// two textures (one premultiplied), rounded images and text, anywhere in the
// window, some under a clip rectangle, and now and then an opaque rectangle
// large enough to cut away what it hides.
void random_pass(uint32_t seed, const GLuint tex[2], bool opaque_cutters = true)
{
    uint32_t s = seed * 2654435761u + 1;
    auto next = [&s](int n) {
        s = s * 1664525u + 1013904223u;
        return (int)((s >> 8) % (uint32_t)n);
    };
    ui_begin_frame(W, H, false, 0, 0);
    for (int i = 0; i < 80; i++) {
        if (i % 20 == 10) batch2d_clip(next(W / 2), next(H / 2), 20 + next(W / 2), 20 + next(H / 2));
        if (i % 20 == 0) batch2d_unclip();
        float x = (float)next(W) - 10, y = (float)next(H) - 10, w = 4.0f + next(60), h = 4.0f + next(40);
        float r = next(256) / 255.0f, g = next(256) / 255.0f, b = next(256) / 255.0f, a = 0.3f + next(180) / 255.0f;
        if (opaque_cutters && i % 13 == 5) {
            ui_draw_rect(x + next(100) / 100.0f, y, 40 + w, 30 + h, r, g, b, 1);
            continue;
        }
        switch (next(7)) {
        case 0: ui_draw_rect(x, y, w, h, r, g, b, a); break;
        case 1: ui_draw_rounded_rect(x, y, w, h, (float)next(12), r, g, b, a); break;
        case 2: ui_draw_image(tex[0], x, y, w, h); break;
        case 3: ui_draw_texture_uv(tex[1], x, y, w, h, 0.25f, 0, 1, 0.75f); break;
        case 4: ui_draw_rounded_texture(tex[next(2)], x, y, w, h, (float)next(10), 0, 0.25f, 0.75f, 1); break;
        case 5: ui_draw_image_premultiplied(tex[1], x, y, w, h); break;
        default: ui_draw_text(next(2) ? "Batch Ag_" : "wide text line", x, y, 8.0f + next(14), r, g, b, a); break;
        }
    }
    ui_end_frame();
}

} // namespace

TEST_F(Batch2dGl, PassReadsBackAsTheShapesDrawnOneByOneInOrder)
{
    for (uint32_t seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(seed);
        clear_window();
        batch2d_set_immediate(true);
        batch2d_stats_reset();
        random_pass(seed, tex);
        std::vector<unsigned char> one_by_one = read_window();
        int64_t single_draws = batch2d_stats().draws;
        clear_window();
        batch2d_set_immediate(false);
        batch2d_stats_reset();
        random_pass(seed, tex);
        std::vector<unsigned char> batched = read_window();
        // Moving shapes into earlier draws changes no pixel; a rounded rectangle
        // cut around an opaque one is drawn in pieces whose interpolated box
        // coordinates may round apart by a unit in the last place, which can
        // move a pixel of its soft rim by one step in one channel.
        TestPixelDiff d = compare_pixels(one_by_one, batched);
        EXPECT_LE(d.worst, 1) << "the batched pass changed the picture";
        EXPECT_LT(d.pixels, W * H / 200);
        EXPECT_EQ(single_draws, batch2d_stats().shapes);
        EXPECT_LT(batch2d_stats().draws, single_draws);
    }
}

TEST_F(Batch2dGl, ReorderedDrawsChangeNoPixel)
{
    for (uint32_t seed = 11; seed <= 16; seed++) {
        SCOPED_TRACE(seed);
        clear_window();
        batch2d_set_immediate(true);
        random_pass(seed, tex, false);
        std::vector<unsigned char> one_by_one = read_window();
        clear_window();
        batch2d_set_immediate(false);
        batch2d_stats_reset();
        random_pass(seed, tex, false);
        EXPECT_EQ(compare_pixels(one_by_one, read_window()).pixels, 0);
        EXPECT_LT(batch2d_stats().draws, batch2d_stats().shapes);
    }
}

TEST_F(Batch2dGl, SeparateCardsWithLabelsGoOutInTwoDraws)
{
    clear_window();
    batch2d_stats_reset();
    ui_begin_frame(W, H, false, 0, 0);
    for (int i = 0; i < 24; i++) {
        float x = 4 + (i % 6) * 26.0f, y = 4 + (i / 6) * 28.0f;
        ui_draw_rect(x, y, 22, 24, 0.9f, 0.9f, 0.9f, 1);
        ui_draw_text("ab", x + 2, y + 4, 10, 0, 0, 0, 1);
    }
    ui_end_frame();
    Batch2dStats st = batch2d_stats();
    EXPECT_EQ(st.shapes, 48);
    EXPECT_EQ(st.draws, 2);
    // a card's label is drawn over its card: dark ink inside the light card
    std::vector<unsigned char> px = read_window();
    int darkest = 255;
    for (int y = 8; y < 18; y++)
        for (int x = 6; x < 20; x++) darkest = std::min(darkest, (int)px[((size_t)(H - 1 - y) * W + x) * 4]);
    EXPECT_LT(darkest, 120);
}

TEST_F(Batch2dGl, AnOpaqueRectangleCutsAwayWhatItHides)
{
    // a veil and soft rounded shadows under an opaque panel, as a dialog draws them
    auto dialog = [] {
        ui_begin_frame(W, H, false, 0, 0);
        ui_draw_rect(0, 0, W, H, 0.1f, 0.12f, 0.08f, 0.45f);
        for (int i = 3; i >= 1; i--) ui_draw_rounded_rect(20.5f - 2 * i, 15.25f - 2 * i + 4, 120 + 4 * i, 90 + 4 * i, 16, 0, 0, 0, 0.06f);
        ui_draw_rect(20.5f, 15.25f, 120, 90, 0.95f, 0.95f, 0.9f, 1);
        ui_draw_rounded_rect(30, 25, 40, 30, 6, 0.2f, 0.4f, 0.8f, 1);
        ui_end_frame();
    };
    clear_window();
    batch2d_set_immediate(true);
    dialog();
    std::vector<unsigned char> one_by_one = read_window();
    batch2d_set_immediate(false);
    clear_window();
    batch2d_stats_reset();
    dialog();
    EXPECT_EQ(compare_pixels(read_window(), one_by_one).pixels, 0);
    // the veil keeps only its border around the panel, the shadows their rims
    EXPECT_LT(batch2d_stats().vertices, 6 * 6 + 4 * 6 * 4);
    EXPECT_GT(batch2d_stats().vertices, 6 * 2);
}

TEST_F(Batch2dGl, AnOverlapKeepsTheOrderOfDraws)
{
    clear_window();
    batch2d_stats_reset();
    ui_begin_frame(W, H, false, 0, 0);
    ui_draw_rect(10, 10, 60, 40, 1, 0, 0, 1);
    ui_draw_image(tex[0], 20, 20, 40, 20);
    ui_draw_rect(30, 25, 10, 10, 0, 0, 1, 1);   // over the image: may not join the first rectangle's draw
    ui_draw_rect(100, 10, 20, 20, 0, 1, 0, 1);  // apart from both: joins the last rectangle's draw
    ui_end_frame();
    EXPECT_EQ(batch2d_stats().draws, 3);
    std::vector<unsigned char> px = read_window();
    const unsigned char *centre = &px[((size_t)(H - 1 - 30) * W + 35) * 4];
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[2], 255);
    const unsigned char *apart = &px[((size_t)(H - 1 - 20) * W + 110) * 4];
    EXPECT_EQ(apart[1], 255);
}

TEST_F(Batch2dGl, ClipAndViewportReachGlAtOnceAndAfterThePass)
{
    batch2d_begin();
    batch2d_viewport(0, 0, W / 2, H / 2);
    batch2d_clip(5, 6, 30, 20);
    GLint vp[4], box[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(vp[2], W / 2);
    EXPECT_EQ(box[0], 5);
    EXPECT_EQ(box[3], 20);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    float quad[24];
    batch2d_quad_vertices(quad, W / 2, H / 2, 0, 0, 10, 10, 0, 0, 1, 1);
    batch2d_triangles(BATCH2D_FILL, 0, BATCH2D_STRAIGHT, batch2d_look(1, 1, 1, 1), quad, 6);
    batch2d_unclip();
    batch2d_end();
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], W / 2);
    glViewport(0, 0, W, H);
}

// A pass that drew nothing leaves the layer taking GL's viewport afresh: a shape
// drawn at once after it lands where the viewport GL was given since puts it.
TEST_F(Batch2dGl, AnEmptyPassLeavesNoViewportBehind)
{
    glViewport(0, 0, W / 4, H / 4);
    batch2d_begin();
    batch2d_unclip();   // takes in GL's clip and viewport
    batch2d_end();      // nothing held
    glViewport(0, 0, W, H);
    clear_window();
    float quad[24];
    batch2d_quad_vertices(quad, W, H, W - 20, 0, 20, 20, 0, 0, 1, 1);
    batch2d_triangles(BATCH2D_FILL, 0, BATCH2D_STRAIGHT, batch2d_look(1, 1, 1, 1), quad, 6);
    std::vector<unsigned char> px = read_window();
    const unsigned char *top_right = &px[((size_t)(H - 10) * W + (W - 10)) * 4];
    EXPECT_GT(top_right[0], 250);   // white in the window's top right corner
    const unsigned char *shrunk = &px[((size_t)(H / 4 - 10) * W + (W / 4 - 10)) * 4];
    EXPECT_LT(shrunk[0], 60);       // not in the corner of the old, smaller viewport
}

// A capture that asks for whole vertices gets each one as sent, with the
// program that drew it: a fill keeps its colour, a rounded box its radius, a
// glyph its program, beside the x, y, u, v sets of shapes and glyphs.
TEST_F(Batch2dGl, ACaptureKeepsEachVertexWholeWithItsProgram)
{
    auto pass = [] {
        ui_begin_frame(W, H, false, 0, 0);
        ui_draw_rect(4, 4, 30, 20, 0.25f, 0.5f, 0.75f, 1);
        ui_draw_rounded_rect(50, 4, 30, 20, 6, 1, 0, 0, 0.5f);
        ui_draw_text("Ag", 4, 40, 12, 0, 1, 0, 1);
        ui_end_frame();
    };
    batch2d_stats_reset();
    pass();
    const int n = (int)batch2d_stats().vertices;
    ASSERT_GT(n, 12);
    std::vector<float> shapes((size_t)n * 4), glyphs((size_t)n * 4), whole((size_t)n * BATCH2D_VERTEX_FLOATS);
    std::vector<uint8_t> programs((size_t)n, 255);
    Batch2dCapture capture = {shapes.data(), glyphs.data(), n, 0, 0, whole.data(), programs.data(), 0};
    batch2d_set_capture(&capture);
    pass();
    batch2d_set_capture(nullptr);
    ASSERT_EQ(capture.whole_count, n);
    EXPECT_EQ(capture.shape_count + capture.glyph_count, n);
    int fills = 0, rounds = 0, glyph_vertices = 0;
    for (int v = 0; v < n; v++) {
        const float *f = &whole[(size_t)v * BATCH2D_VERTEX_FLOATS];
        if (programs[(size_t)v] == BATCH2D_FILL) {
            fills++;
            EXPECT_FLOAT_EQ(f[4], 0.25f);
            EXPECT_FLOAT_EQ(f[6], 0.75f);
        } else if (programs[(size_t)v] == BATCH2D_ROUND) {
            rounds++;
            EXPECT_FLOAT_EQ(f[14], 6);   // the corner radius
            EXPECT_FLOAT_EQ(f[7], 0.5f);
        } else if (programs[(size_t)v] == BATCH2D_GLYPH) {
            glyph_vertices++;
            EXPECT_FLOAT_EQ(f[5], 1);
        }
    }
    EXPECT_EQ(fills, 6);
    EXPECT_EQ(rounds, 6);
    EXPECT_EQ(glyph_vertices, capture.glyph_count);
    EXPECT_GT(glyph_vertices, 0);
}
