// GPU resources the driver refuses or never completes, and the benchmark
// scene's targets, counted across 60 frames: a refused sun map size is asked
// for once and the next lower one kept, a multisampled target that never
// completes is not made again every frame, and the benchmark scene above
// 1280 x 720 keeps the targets it sized. The driver's refusals are played by
// a frame-buffer check that reports incomplete for the attachments named.
#include "tests/render/scene_fixture.h"

#include "platform/platform.h"
#include "render/bench_scene.h"

#include <string>

namespace {

PFNGLCHECKFRAMEBUFFERSTATUSPROC g_real_check;
PFNGLTEXIMAGE2DMULTISAMPLEPROC g_real_tex_multisample;
int g_refuse_wider_than;      // colour textures wider than this are refused (0 none)
bool g_refuse_multisample;    // multisampled colour render buffers are refused

GLint attachment_width(GLenum target, GLint *type, GLint *samples)
{
    GLint name = 0, w = 0, prev = 0;
    *samples = 0;
    glGetFramebufferAttachmentParameteriv(target, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, type);
    if (*type == GL_NONE) return 0;
    glGetFramebufferAttachmentParameteriv(target, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    if (*type == GL_RENDERBUFFER) {
        glGetIntegerv(GL_RENDERBUFFER_BINDING, &prev);
        glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)name);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
        glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, samples);
        glBindRenderbuffer(GL_RENDERBUFFER, (GLuint)prev);
    } else if (*type == GL_TEXTURE) {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
        glBindTexture(GL_TEXTURE_2D, (GLuint)name);   // a multisampled texture refuses the bind: width 0
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glBindTexture(GL_TEXTURE_2D, (GLuint)prev);
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    return w;
}

GLenum GLAPIENTRY refusing_check(GLenum target)
{
    GLint type = 0, samples = 0;
    GLint w = attachment_width(target, &type, &samples);
    if (g_refuse_wider_than > 0 && type == GL_TEXTURE && w > g_refuse_wider_than) return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
    if (g_refuse_multisample && type == GL_RENDERBUFFER && samples > 0) return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
    return g_real_check(target);
}

class GpuRefusal : public RenderScene {
protected:
    void SetUp() override
    {
        RenderScene::SetUp();
        if (!r) return;
        g_real_check = __glewCheckFramebufferStatus;
        g_real_tex_multisample = __glewTexImage2DMultisample;
        g_refuse_wider_than = 0;
        g_refuse_multisample = false;
        __glewCheckFramebufferStatus = refusing_check;
    }
    void TearDown() override
    {
        if (r) {
            __glewCheckFramebufferStatus = g_real_check;
            __glewTexImage2DMultisample = g_real_tex_multisample;
            platform_set_msaa(0);
            benchmark_release();
        }
        RenderScene::TearDown();
    }
    static int count(const std::string &text, const std::string &line)
    {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
        return n;
    }
};

TEST_F(GpuRefusal, ARefusedSunMapSizeIsAskedForOnceAndTheNextLowerKept)
{
    ASSERT_TRUE(renderer_create_sun_shadow_maps(r, 256));
    r->sun_shadows_enabled = 1;
    g_refuse_wider_than = 512;   // this driver takes 512 but not 1024
    int builds = r->stat_shadow_map_builds;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 60; i++) {
        renderer_resize_sun_shadow(r, 1024);   // what the tier asks for, every frame
        draw(nullptr, true);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "Sun shadow FBO incomplete (map=1024)"), 1) << err;
    EXPECT_EQ(count(err, "\n"), 1) << "one line in all: " << err;
    EXPECT_EQ(r->stat_shadow_map_builds, builds + 1) << "the 512 maps, once";
    EXPECT_EQ(r->shadow_map_size, 512);
    EXPECT_EQ(r->shadow_map_refused, 1024);
    EXPECT_EQ(renderer_sun_shadow_size(r), 512);
    EXPECT_EQ(tex_width(r->shadow_main.color_map), 512);
    EXPECT_EQ(r->sun_shadows_enabled, 1);
    // sizes below the refused one are still taken; larger ones step down below it
    EXPECT_EQ(renderer_sun_shadow_size_allowed(r, 4096), 512);
    EXPECT_EQ(renderer_sun_shadow_size_allowed(r, 2048), 512);
    EXPECT_EQ(renderer_sun_shadow_size_allowed(r, 512), 512);
    EXPECT_EQ(renderer_sun_shadow_size_allowed(r, 256), 256);
    renderer_resize_sun_shadow(r, 256);
    draw(nullptr, true);
    EXPECT_EQ(r->shadow_map_size, 256);
    EXPECT_EQ(r->stat_shadow_map_builds, builds + 2);
}

TEST_F(GpuRefusal, FirstSunMapsAtARefusedSizeComeAtTheNextLowerOne)
{
    // No maps yet: the quality switch's first size is made at once.
    ASSERT_EQ(r->shadow_main.fbo, 0u);
    g_refuse_wider_than = 256;
    testing::internal::CaptureStderr();
    renderer_resize_sun_shadow(r, 1024);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r->shadow_map_size, 256);
    EXPECT_EQ(r->shadow_map_refused, 512);
    EXPECT_EQ(count(err, "Sun shadow FBO incomplete"), 2) << "1024 and 512, a line each: " << err;
    EXPECT_EQ(r->sun_shadows_enabled, 1);
}

TEST_F(GpuRefusal, AMultisampledTargetThatNeverCompletesIsNotMadeAgainEveryFrame)
{
    __glewTexImage2DMultisample = nullptr;   // only the render-buffer form, which this driver never completes
    g_refuse_multisample = true;
    platform_set_msaa(4);
    if (platform_get_msaa() < 2) GTEST_SKIP() << "no multisampling here";
    int creates = r->stat_msaa_creates;
    for (int i = 0; i < 60; i++) draw();
    EXPECT_EQ(r->stat_msaa_creates, creates + 1);
    EXPECT_EQ(r->msaa_fbo, 0u);
    EXPECT_EQ(r->msaa_drawn, 0);
    EXPECT_EQ(r->msaa_refused, render_clamp_msaa_samples(4));
    // another sample count is a new request, tried once
    platform_set_msaa(2);
    for (int i = 0; i < 60; i++) draw();
    EXPECT_EQ(r->stat_msaa_creates, creates + 2);
    // and one the driver completes is made and kept
    g_refuse_multisample = false;
    platform_set_msaa(4);
    for (int i = 0; i < 60; i++) draw();
    EXPECT_EQ(r->stat_msaa_creates, creates + 3);
    EXPECT_NE(r->msaa_fbo, 0u);
}

TEST_F(GpuRefusal, TheBenchmarkSceneKeepsItsTargetsAbove1280x720)
{
    renderer_set_render_scale(r, 1.0f);
    int resizes = r->stat_target_resizes;
    for (int i = 0; i < 60; i++) {
        benchmark_scene_draw(r, 1920, 1080, nullptr, i / 60.0f);   // scale 2/3
        EXPECT_FLOAT_EQ(r->render_scale, 1.0f) << "the scale comes back after every frame";
    }
    EXPECT_EQ(r->stat_target_resizes, resizes + 1) << "sized once for the benchmark";
    EXPECT_EQ(r->scaled_width, render_scaled_size(W, benchmark_render_scale(1920, 1080)));
    // the game's next frame at its own scale sizes them back
    renderer_set_render_scale(r, 1.0f);
    EXPECT_EQ(r->scaled_width, W);
    EXPECT_EQ(r->stat_target_resizes, resizes + 2);
}

}  // namespace
