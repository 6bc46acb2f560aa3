// The updater's splash picture under a real context: the image fills the
// window through the splash program; without the image the window is cleared
// to the plain splash colour; the shipped picture is the window's size and
// shows light lettering on the dark splash colour.
#include "platform/files.h"
#include "render/texture.h"
#include "render/window_gl.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_png.h"

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Both draws go to the same window with no clear in between, so the second half also shows that
// the fallback paints over the picture left by the first.
TEST(Splash, ImageFillsTheWindowElseThePlainColour)
{
    if (!test_gl_context_open(64, 64)) GTEST_SKIP() << "no display";
    // The picture names below are relative, so they resolve against the working directory entered
    // here; the old one is put back at the end.
    std::string old_cwd = test_enter_game_root("SplashPicture");
    ASSERT_FALSE(old_cwd.empty());
    // One opaque texel stretched over the window gives the same colour wherever it is sampled, so
    // reading the centre is enough.
    const unsigned char orange[4] = {240, 120, 20, 255};
    ASSERT_TRUE(test_write_file("splash.png", test_png(1, 1, orange)));

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 64, 64);
    unsigned char px[4] = {};
    render_draw_splash("splash.png");
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_NEAR(px[0], 240, 2);
    EXPECT_NEAR(px[1], 120, 2);
    EXPECT_NEAR(px[2], 20, 2);

    render_draw_splash("missing.png");
    glReadPixels(32, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // A channel is the float times 255: 0.15 gives 38.25 and 0.18 gives 45.9, hence 38 and 46 with
    // one step for rounding.
    EXPECT_NEAR(px[0], 38, 1);   // 0.15, 0.15, 0.18
    EXPECT_NEAR(px[1], 38, 1);
    EXPECT_NEAR(px[2], 46, 1);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    (void)!chdir(old_cwd.c_str());
}

TEST(Splash, ShippedPictureIsLightLetteringOnTheSplashColour)
{
    if (!test_gl_context_open(64, 64)) GTEST_SKIP() << "no display";
    const std::string path = std::string(QG_SOURCE_DIR) + "/assets/update_splash.png";
    size_t len = 0;
    char *bytes = platform_read_file(path.c_str(), &len);
    ASSERT_NE(bytes, nullptr) << "made at build time";
    int w = 0, h = 0;
    unsigned char *px = picture_decode_rgba((const unsigned char *)bytes, len, &w, &h, false);
    // The decoded pixels are a separate allocation, so the file bytes can go before the checks; px
    // is freed on its own below.
    std::free(bytes);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1091);
    EXPECT_EQ(h, 711);
    // Rows are packed, four bytes a pixel: at(40, 355) starts at byte (355 * 1091 + 40) * 4 =
    // 1549380.
    auto at = [&](int x, int y) { return px + ((size_t)y * w + x) * 4; };
    EXPECT_NEAR(at(40, h / 2)[0], 38, 2) << "the splash colour beside the name";
    EXPECT_NEAR(at(40, h / 2)[2], 46, 2);
    EXPECT_LT(at(40, 0)[0], at(40, h / 2)[0]) << "darker at the top";
    int light = 0;
    // Each comparison adds 0 or 1, so this counts bright red values; the background's 38 adds
    // nothing.
    for (int x = 0; x < w; x++) light += at(x, h / 2)[0] > 200;
    EXPECT_GT(light, 40) << "the name crosses the middle row";
    std::free(px);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, 64, 64);
    render_draw_splash(path.c_str());
    unsigned char corner[4] = {};
    // GL counts rows from the bottom, so this reads near the lower left corner.
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, corner);
    EXPECT_LT(corner[0], 50);
    EXPECT_LT(corner[2], 60);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace
