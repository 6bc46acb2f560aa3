// Kept pictures under a real context: shapes of every kind drawn into a
// picture at an odd corner, under clips of their own, and the picture drawn
// back read the same as the shapes drawn on the window; where nothing was
// drawn the picture lets the window through, in later frames too.
#include "ui/kept_picture.h"

#include "ui/batch2d.h"
#include "ui/draw2d.h"
#include "ui/text.h"

#include "tests/support/gl_context.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int W = 160, H = 120;
constexpr int RX = 13, RY = 9, RW = 101, RH = 77;   // the picture's rectangle, odd on both axes

struct KeptPictureGl : ::testing::Test {
    GLuint tex[2] = {0, 0};   // straight colour; the same premultiplied
    KeptPicture picture = {};
    void SetUp() override
    {
        if (!test_gl_context_open(W, H)) GTEST_SKIP() << "no display";
        ASSERT_TRUE(text_init());
        unsigned char px[2][4 * 4 * 4];
        for (int i = 0; i < 16; i++) {
            const int rgba[4] = {30 + i * 12, i * 15, 200, i % 3 ? 255 : 120};
            for (int c = 0; c < 4; c++) px[0][i * 4 + c] = (unsigned char)rgba[c];
            for (int c = 0; c < 4; c++) px[1][i * 4 + c] = (unsigned char)(c < 3 ? rgba[c] * rgba[3] / 255 : rgba[3]);
        }
        for (int t = 0; t < 2; t++) {
            tex[t] = test_make_texture(4, 4, px[t]);
            // Filtered: a nearest texel at a tie between two falls either way
            // wherever the interpolation rounds apart by a unit in the last place.
            glBindTexture(GL_TEXTURE_2D, tex[t]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, W, H);
    }
    void TearDown() override
    {
        kept_picture_release(&picture);
        if (tex[0]) glDeleteTextures(2, tex);
    }
};

std::vector<unsigned char> read_window() { return test_read_window(W, H); }

// The window's alpha is not shown: colours only.
TestPixelDiff compare_colours(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    return test_compare_pixels(a, b, W, 3);
}

void clear_window(float r, float g, float b)
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Shapes inside the picture's rectangle from a seed: on an opaque box or
// not, rectangles at fractional places, rounded ones, images, text, and a
// part under a clip rectangle of its own.
void shapes(uint32_t seed, const GLuint tex[2], bool on_box)
{
    uint32_t s = seed * 2654435761u + 1;
    auto next = [&s](int n) {
        s = s * 1664525u + 1013904223u;
        return (int)((s >> 8) % (uint32_t)n);
    };
    // Text may run past the rectangle: on the window it is cut there too.
    batch2d_clip(RX, H - (RY + RH), RW, RH);
    if (on_box) ui_draw_rect(RX + 0.3f, RY + 0.6f, RW - 1.0f, RH - 1.0f, 0.95f, 0.95f, 0.9f, 1);
    for (int i = 0; i < 40; i++) {
        if (i == 20) batch2d_clip(RX + 20, H - (RY + 60), 45, 40);
        if (i == 30) batch2d_clip(RX, H - (RY + RH), RW, RH);
        float w = 4.0f + next(40), h = 4.0f + next(30);
        // Parts of a pixel clear of its centre: an edge exactly there falls either way.
        static const float kParts[5] = {0.0f, 0.2f, 0.35f, 0.65f, 0.9f};
        float x = RX + 1 + next(RW - 2 - (int)w) + kParts[next(5)], y = RY + 1 + next(RH - 2 - (int)h) + kParts[next(5)];
        float r = next(256) / 255.0f, g = next(256) / 255.0f, b = next(256) / 255.0f, a = 0.3f + next(180) / 255.0f;
        switch (next(5)) {
        case 0: ui_draw_rect(x, y, w, h, r, g, b, a); break;
        case 1: ui_draw_rounded_rect(x, y, w, h, (float)next(8), r, g, b, a); break;
        case 2: ui_draw_image(tex[0], x, y, w, h); break;
        case 3: ui_draw_image_premultiplied(tex[1], x, y, w, h); break;
        default: ui_draw_text("Kept Ag_", x, y, 8.0f + next(10), r, g, b, a); break;
        }
    }
    batch2d_unclip();
}

void pass(uint32_t seed, const GLuint tex[2], bool on_box)
{
    ui_begin_frame(W, H, false, 0, 0);
    shapes(seed, tex, on_box);
    ui_end_frame();
}

void kept_pass(KeptPicture *k, uint32_t seed, const GLuint tex[2], bool on_box)
{
    ui_begin_frame(W, H, false, 0, 0);
    ASSERT_TRUE(kept_picture_begin(k, W, H, RX, RY, RW, RH));
    shapes(seed, tex, on_box);
    kept_picture_end(k);
    kept_picture_draw(k);
    ui_end_frame();
}

} // namespace

TEST_F(KeptPictureGl, APictureOnAnOpaqueBoxReadsAsTheShapesDrawnOnTheWindow)
{
    for (uint32_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE(seed);
        clear_window(0.1f, 0.2f, 0.3f);
        pass(seed, tex, true);
        std::vector<unsigned char> direct = read_window();
        clear_window(0.1f, 0.2f, 0.3f);
        kept_pass(&picture, seed, tex, true);
        std::vector<unsigned char> kept = read_window();
        // The same pixels, but where the picture's interpolation rounds apart
        // from the window's by a unit in the last place (a filtered texel, a
        // glyph's coverage): a step in one channel, here and there.
        TestPixelDiff d = compare_colours(direct, kept);
        EXPECT_LE(d.worst, 1);
        EXPECT_LT(d.pixels, RW * RH / 100);
        // a later frame, drawn from the picture alone
        clear_window(0.1f, 0.2f, 0.3f);
        ui_begin_frame(W, H, false, 0, 0);
        kept_picture_draw(&picture);
        ui_end_frame();
        EXPECT_EQ(compare_colours(kept, read_window()).pixels, 0);
    }
}

TEST_F(KeptPictureGl, TranslucentShapesBlendOnceOverWhateverIsBehind)
{
    for (uint32_t seed = 7; seed <= 10; seed++) {
        SCOPED_TRACE(seed);
        clear_window(0.1f, 0.2f, 0.3f);
        kept_pass(&picture, seed, tex, false);
        // over the background it was drawn over and another: its shapes
        // blended among themselves first, so their sum is rounded apart
        for (const float *bg : {(const float[3]){0.1f, 0.2f, 0.3f}, (const float[3]){0.9f, 0.5f, 0.1f}}) {
            clear_window(bg[0], bg[1], bg[2]);
            pass(seed, tex, false);
            std::vector<unsigned char> direct = read_window();
            clear_window(bg[0], bg[1], bg[2]);
            ui_begin_frame(W, H, false, 0, 0);
            kept_picture_draw(&picture);
            ui_end_frame();
            EXPECT_LE(compare_colours(direct, read_window()).worst, 2);
        }
    }
}

TEST_F(KeptPictureGl, BeginLeavesTheWindowsFramebufferViewportAndClipAsTheyWere)
{
    clear_window(0.1f, 0.2f, 0.3f);
    glEnable(GL_SCISSOR_TEST);
    glScissor(3, 4, 50, 60);
    glViewport(0, 0, W, H);
    ASSERT_TRUE(kept_picture_begin(&picture, W, H, RX, RY, RW, RH));
    kept_picture_end(&picture);
    GLint fb = -1, viewport[4], box[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fb);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(fb, 0);
    EXPECT_EQ(viewport[2], W);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(box[0], 3);
    EXPECT_EQ(box[3], 60);
    glDisable(GL_SCISSOR_TEST);
}
