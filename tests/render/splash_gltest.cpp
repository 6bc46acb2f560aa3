// The updater's splash picture under a real context: the image fills the
// window through the splash program; without the image the window is cleared
// to the plain splash colour.
#include "render/window_gl.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/test_png.h"

#include <gtest/gtest.h>

#include <GL/glew.h>
#include <unistd.h>

#include <string>

namespace {

TEST(Splash, ImageFillsTheWindowElseThePlainColour)
{
    if (!test_gl_context_open(64, 64)) GTEST_SKIP() << "no display";
    std::string old_cwd = test_enter_game_root("SplashPicture");
    ASSERT_FALSE(old_cwd.empty());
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
    EXPECT_NEAR(px[0], 38, 1);   // 0.15, 0.15, 0.18
    EXPECT_NEAR(px[1], 38, 1);
    EXPECT_NEAR(px[2], 46, 1);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    (void)!chdir(old_cwd.c_str());
}

} // namespace
