// The renderer under a real context: initialisation and its fallbacks,
// targets and sizes, and pixels of drawn scenes read back from the scene target.
#include "tests/render/scene_fixture.h"

#include "platform/files.h"
#include "platform/http.h"
#include "platform/platform.h"
#include "platform/worker.h"
#include "render/post.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

// Drives the renderer against a live GL context and checks GL object names, GL state, the
// renderer's own fields and counters, and pixels. The cases share the fixture's `r`, `pool`,
// `view` and `proj`: a pixel case adds boxes, draws, then samples what read_scene returns, often
// at a point worked out by project. Cases that need another starting state build a second renderer
// `q` and shut it down before they end. Shading is compared by ratios, margins or a tolerance
// rather than exact values, and near is the tolerance test, applied to each channel separately.
static bool near(Rgb a, Rgb b, float tol) { return fabsf(a.r - b.r) <= tol && fabsf(a.g - b.g) <= tol && fabsf(a.b - b.b) <= tol; }

TEST_F(RenderScene, InitBuildsProgramsAndDefaults)
{
    for (int v = 0; v < RV_COUNT; v++) EXPECT_NE(r->world[v].id, 0u) << v;
    for (int g = 0; g < GP_COUNT; g++) EXPECT_NE(r->glow[g].id, 0u) << g;
    EXPECT_NE(r->fog_program.id, 0u);
    EXPECT_NE(r->ssao_program.id, 0u);
    EXPECT_NE(r->voxel_tex, 0u);
    EXPECT_EQ(r->glow_mode, 2);
    EXPECT_EQ(r->ssao_samples, 12);
    // GL_VIEWPORT returns x, y, width and height in that order, so elements 2 and 3 are the sizes
    // to compare.
    GLint vp[4], func = 0;
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(vp[2], W);
    EXPECT_EQ(vp[3], H);
    EXPECT_EQ(func, GL_LESS);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(RenderScene, MaterialFilesFillOnlyTheSlotsTheyAreNamedFor)
{
    typedef uint32_t *(*Slot)(MaterialTextureSet &);
    // Each row pairs a load callback with a captureless lambda, convertible to a plain function
    // pointer, that finds the one field the callback has to fill.
    struct { HttpCallback loaded; Slot slot; } cases[] = {
        {material_tex_loaded_inlet_normal, [](MaterialTextureSet &s) { return &s.inlet_normal; }},
        {material_tex_loaded_grass, [](MaterialTextureSet &s) { return &s.albedo[MATERIAL_GRASS]; }},
        {material_tex_loaded_tiles_normal, [](MaterialTextureSet &s) { return &s.normal[MATERIAL_TILES]; }},
        {material_tex_loaded_metal_specular, [](MaterialTextureSet &s) { return &s.specular[MATERIAL_METAL]; }},
    };
    size_t len = 0;
    unsigned char *png = (unsigned char *)platform_read_file("assets/stud.png", &len);
    ASSERT_TRUE(png);
    for (const auto &c : cases) {
        // Both sets start zeroed. Once the expected slot is cleared again, a byte comparison with
        // the second set exposes a write to a wrong slot.
        MaterialTextureSet set{}, untouched{};
        c.loaded("u", png, len, &set);
        // The id is kept aside because the slot is zeroed for the comparison. It goes back
        // afterwards, or material_textures_free would have no name to delete.
        uint32_t *slot = c.slot(set), id = *slot;
        // glIsTexture turns true only after a name has been bound, so this proves a real texture
        // object and not just a nonzero number.
        EXPECT_TRUE(glIsTexture(id));
        *slot = 0;
        EXPECT_EQ(memcmp(&set, &untouched, sizeof set), 0);   // no other slot was written
        *slot = id;
        material_textures_free(&set);
        EXPECT_FALSE(glIsTexture(id));
    }
    free(png);
}

TEST_F(RenderScene, FrameResourcesWaitForTheFirstFrameAndShutdownDeletesEverything)
{
    // nothing of the frame's targets or the sun cascades exists before a frame is drawn
    EXPECT_EQ(r->scene_fbo, 0u);
    EXPECT_EQ(r->scaled_fbo, 0u);
    EXPECT_EQ(r->ao_fbo, 0u);
    EXPECT_EQ(r->msaa_fbo, 0u);
    EXPECT_EQ(r->shadow_main.fbo, 0u);
    EXPECT_EQ(r->shadow_near.fbo, 0u);
    EXPECT_EQ(r->mat.stud, 0u);
    EXPECT_EQ(tex_width(r->shadow_main.color_map), 1);   // the lit stand-in the shadow units read
    // a size change before then only moves the size the targets are made at,
    // multisampling asked for or not
    int samples = platform_get_msaa();
    // The sample count is a platform setting, not a field of `r`, so it is raised only around the
    // resize and put back before the first frame.
    platform_set_msaa(4);
    renderer_resize_window(r, 200, 100);
    platform_set_msaa(samples);
    EXPECT_EQ(r->scene_fbo, 0u);
    EXPECT_EQ(r->msaa_fbo, 0u);
    renderer_begin_frame(r);
    ASSERT_NE(r->scene_fbo, 0u);
    EXPECT_NE(r->scene_fog, 0u);
    EXPECT_EQ(r->fog_mrt, 1);
    EXPECT_NE(r->scaled_fbo, 0u);
    EXPECT_EQ(tex_width(r->scene_color), 200);
    EXPECT_EQ(tex_height(r->scene_depth), 100);
    EXPECT_EQ(tex_width(r->scaled_color), 200);
    // Ambient occlusion works at half the scene size on each axis: 200x100 gives 100x50.
    EXPECT_EQ(r->ao_width, 100);
    EXPECT_EQ(r->ao_height, 50);
    EXPECT_NE(r->mat.stud, 0u);
    EXPECT_NE(r->mat.albedo[12], 0u);
    EXPECT_NE(r->mat.specular[6], 0u);
    // Zero is the expected value here: specular slot 6 is filled while slot 5 stays empty after
    // the same load.
    EXPECT_EQ(r->mat.specular[5], 0u);
    EXPECT_NE(r->mat.black, 0u);
    uint32_t scene = r->scene_fbo;
    renderer_begin_frame(r);
    EXPECT_EQ(r->scene_fbo, scene);   // made once
    renderer_resize_sun_shadow(r, 256);   // the quality switch brings the cascades
    ASSERT_NE(r->shadow_main.fbo, 0u);
    EXPECT_EQ(tex_width(r->shadow_main.color_map), 256);
    draw(nullptr, true);
    // The lists below include the bloom and scaled targets, so a glowing box goes through the
    // world and post passes first. Without such a frame the liveness asserts could meet names that
    // do not exist yet.
    renderer_set_render_scale(r, 0.5f);
    r->glow_mode = 2;
    add_box({0, 0, 0}, {1, 1, 1}, {1, 1, 1})->glow = 1.0f;
    renderer_begin_frame(r);
    renderer_begin_scene(r);
    render_world_pass(r, pool, view.m, proj.m, nullptr, nullptr);
    render_post_pass(r, view.m, proj.m, 0.1f, 800.0f);

    // Names are copied out before the shutdown, because shutdown resets the renderer's fields
    // (scene_fbo and width read 0 afterwards) and nothing would be left to query.
    std::vector<uint32_t> textures, buffers, programs, framebuffers;
    for (const ShaderProgram &p : r->world) programs.push_back(p.id);
    for (const ShaderProgram &p : r->glow) programs.push_back(p.id);
    for (const ShaderProgram *p : {&r->shadow_program, &r->fog_program, &r->ssao_program, &r->ssao_blur_program})
        programs.push_back(p->id);
    for (const SunShadowCascade *c : {&r->shadow_main, &r->shadow_near}) {
        framebuffers.push_back(c->fbo);
        textures.insert(textures.end(), {c->color_map, c->depth_tex, c->id_map});
    }
    framebuffers.insert(framebuffers.end(), {r->scene_fbo, r->scaled_fbo, r->ao_fbo, r->bloom_fbo[0]});
    textures.insert(textures.end(), {r->scene_color, r->scene_fog, r->scene_depth, r->scaled_color, r->ao_tex,
                                     r->ao_tex2, r->ssao_noise, r->voxel_tex, r->shadow_fallback, r->bloom_color[0],
                                     r->mat.stud, r->mat.albedo[MATERIAL_TILES], r->mat.specular[MATERIAL_METAL],
                                     r->mat.black});
    buffers.insert(buffers.end(), {r->quad_vbo, r->fog_vbo, r->instance_vbo});
    uint32_t vaos[2] = {r->quad_vao, r->fog_vao}, depth_rb = r->scaled_depth_rb;
    // Liveness is asserted before the shutdown because glIsTexture and its siblings also return
    // false for names that never existed. Without this step the checks afterwards could pass on a
    // zero id.
    for (uint32_t t : textures) ASSERT_TRUE(glIsTexture(t)) << t;
    for (uint32_t f : framebuffers) ASSERT_TRUE(glIsFramebuffer(f)) << f;
    for (uint32_t p : programs) ASSERT_TRUE(glIsProgram(p)) << p;

    renderer_shutdown(r);
    for (uint32_t t : textures) EXPECT_FALSE(glIsTexture(t)) << t;
    for (uint32_t f : framebuffers) EXPECT_FALSE(glIsFramebuffer(f)) << f;
    for (uint32_t p : programs) EXPECT_FALSE(glIsProgram(p)) << p;
    for (uint32_t b : buffers) EXPECT_FALSE(glIsBuffer(b)) << b;
    for (uint32_t a : vaos) EXPECT_FALSE(glIsVertexArray(a)) << a;
    EXPECT_FALSE(glIsRenderbuffer(depth_rb));
    // The occupancy data is a pointer in the renderer, not a GL name, so its release shows as a
    // null pointer.
    EXPECT_EQ(r->voxel_occ[0], nullptr);
    EXPECT_EQ(r->scene_fbo, 0u);
    renderer_apply_window_size(90, 90);   // the platform's size changes no longer reach it
    EXPECT_EQ(r->width, 0);
    renderer_shutdown(r);   // twice is harmless
}

TEST_F(RenderScene, InitFallsBackWhenProgramsAreMissing)
{
    // Only the base world program compiles: the rest is switched off, init still succeeds.
    // Broken copies in the development folder take precedence over every other source.
    mkdir("assets/shaders/NO_PROD1", 0755);
    // Breaking the fragment stage is enough to lose a program, since a program cannot link with a
    // stage that failed to compile.
    const char *broken[] = {"glow_halo", "glow_outline", "glow_fill", "glow_bloom", "fog", "shadow"};
    for (const char *n : broken) {
        std::string f = std::string("assets/shaders/NO_PROD1/") + n + ".frag";
        FILE *o = fopen(f.c_str(), "w");
        ASSERT_TRUE(o);
        fputs("this is not GLSL\n", o);
        fclose(o);
    }
    FILE *out = fopen("assets/shaders/NO_PROD1/world.frag", "w");
    std::string src = std::string(QG_SOURCE_DIR) + "/assets/shaders/world.frag";
    FILE *in = fopen(src.c_str(), "r");
    ASSERT_TRUE(in && out);
    // The #error fires only when one of the variant macros is defined. A build with QG_INSTANCED
    // stops there, while the plain build skips the block and compiles the copied source, which
    // leaves world[0] as the only usable entry.
    fputs("#if defined(QG_FAST_LIT) || defined(QG_INSTANCED) || defined(QG_BATCH)\n#error variant off\n#endif\n", out);
    // The buffer size does not limit the line length: fgets hands over a longer line in pieces and
    // fputs adds no newline, so the copy keeps the text as it was.
    char line[4096];
    while (fgets(line, sizeof line, in)) fputs(line, out);
    fclose(in);
    fclose(out);
    // A separate zeroed renderer is used, so the ids of programs that fail can be compared with 0
    // and the fixture's `r` keeps its full set.
    Renderer *q = (Renderer *)calloc(1, sizeof *q);
    // The capture ends before `ok` is asserted. A failing ASSERT returns from the test, and stderr
    // would otherwise stay redirected.
    testing::internal::CaptureStderr();
    bool ok = renderer_init(q, W, H);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    EXPECT_NE(q->world[0].id, 0u);
    for (int i = 1; i < RV_COUNT; i++) EXPECT_EQ(q->world[i].id, 0u) << i;
    for (int g = 0; g < GP_COUNT; g++) EXPECT_EQ(q->glow[g].id, 0u) << g;
    EXPECT_EQ(q->bloom_gain, -1);
    EXPECT_EQ(q->fog_program.id, 0u);
    EXPECT_EQ(q->scene_fbo, 0u);   // no fog program: no scene target, SSAO or MSAA
    EXPECT_EQ(q->ssao_program.id, 0u);
    EXPECT_EQ(q->msaa_fbo, 0u);
    EXPECT_EQ(q->sun_shadows_enabled, 0);
    // The message matters as well as the flag: switching sun shadows off has to be reported on
    // stderr, not done silently.
    EXPECT_NE(err.find("Sun shadow shader failed to compile"), std::string::npos);
    // a renderer without a scene target still draws into the window path
    renderer_begin_frame(q);
    EXPECT_NE(q->scaled_fbo, 0u);
    renderer_begin_scene(q);
    EXPECT_EQ(q->scene_active, 0);
    renderer_shutdown(q);
    free(q);
}

// A client that starts in the menus has no world programs until a world or a
// preview is drawn; loading them then leaves the caller's GL bindings as they were.
TEST_F(RenderScene, BaseInitLoadsTheWorldProgramsAtTheirFirstUse)
{
    // Base init alone must leave the program ids at zero; the rest of the test then loads them
    // with one explicit call.
    Renderer *q = (Renderer *)calloc(1, sizeof *q);
    ASSERT_TRUE(renderer_init_base(q, W, H));
    EXPECT_EQ(q->programs_loaded, 0);
    for (int v = 0; v < RV_COUNT; v++) EXPECT_EQ(q->world[v].id, 0u) << v;
    EXPECT_EQ(q->fog_program.id, 0u);
    EXPECT_EQ(q->shadow_program.id, 0u);
    GLuint tex = 0, vao = 0, buf = 0;
    glGenTextures(1, &tex);
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &buf);
    // The bindings are deliberately not the defaults. With unit 0 and zero names bound, a loader
    // that merely reset everything to zero would look the same as one that restores the caller's
    // state.
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, tex);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, buf);
    glUseProgram(0);
    renderer_programs_ensure(q);
    ASSERT_EQ(q->programs_loaded, 1);
    for (int v = 0; v < RV_COUNT; v++) EXPECT_NE(q->world[v].id, 0u) << v;
    EXPECT_NE(q->fog_program.id, 0u);
    EXPECT_NE(q->ssao_program.id, 0u);
    EXPECT_NE(q->shadow_program.id, 0u);
    GLint got = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &got);
    EXPECT_EQ(got, GL_TEXTURE3);
    // This query reports the texture bound on the active unit, so it speaks for unit 3 only
    // because the active unit was checked just before.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &got);
    EXPECT_EQ((GLuint)got, tex);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &got);
    EXPECT_EQ((GLuint)got, vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &got);
    EXPECT_EQ((GLuint)got, buf);
    glGetIntegerv(GL_CURRENT_PROGRAM, &got);
    EXPECT_EQ(got, 0);
    uint32_t world = q->world[0].id;
    renderer_programs_ensure(q);   // once
    // An unchanged id shows that the second call did not build the programs again.
    EXPECT_EQ(q->world[0].id, world);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteTextures(1, &tex);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &buf);
    renderer_shutdown(q);
    free(q);
    // `q` is gone at this point, so the fixture's renderer is named as the active one again.
    renderer_set_active(r);
}

TEST_F(RenderScene, RenderScaleMsaaAndWindowSizesGiveExpectedTargets)
{
    // W is 128, so half scale gives 64, and the occlusion targets halve that once more to 32.
    renderer_set_render_scale(r, 0.5f);
    EXPECT_EQ(r->scaled_width, 64);
    EXPECT_EQ(tex_width(r->scene_color), 64);
    EXPECT_EQ(tex_height(r->scene_depth), 64);
    EXPECT_EQ(tex_width(r->scaled_color), 64);
    EXPECT_EQ(r->ao_width, 32);
    EXPECT_EQ(tex_width(r->ao_tex2), 32);
    renderer_set_render_scale(r, 0.1f);
    // A request below the minimum is raised to 0.28, not refused. The width then follows from the
    // raised value: 128 * 0.28 = 35.84, which becomes 36.
    EXPECT_FLOAT_EQ(r->render_scale, 0.28f);
    EXPECT_EQ(r->scaled_width, 36);

    // At scale 1 the scene target has the window's size, so the checks below can compare the two
    // directly.
    renderer_set_render_scale(r, 1.0f);
    renderer_resize_window(r, 200, 100);
    EXPECT_EQ(r->width, 200);
    EXPECT_EQ(tex_width(r->scene_color), 200);
    EXPECT_EQ(tex_height(r->scene_color), 100);
    renderer_resize_window(r, 201, 100);   // one-pixel jitter rebuilds nothing
    EXPECT_EQ(r->width, 200);
    // A zero side is ignored as a whole: the width stays 200 and the valid height of 100 does not
    // make it a resize.
    renderer_resize_window(r, 0, 100);
    EXPECT_EQ(r->width, 200);
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    // A width above the GL limit is cut to the limit rather than refused, so max + 500 ends as
    // max.
    renderer_resize_window(r, max + 500, 90);
    EXPECT_EQ(r->width, max);
    renderer_apply_window_size(150, 120);   // the platform's entry reaches the initialised renderer
    EXPECT_EQ(r->width, 150);
    // Back to the fixture's size, because the pixel positions below are computed from W and H.
    renderer_resize_window(r, W, H);

    GLint max_samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
    // The multisampling part comes last because a skip returns from the test; the size checks
    // above have run by then.
    if (max_samples < 2) GTEST_SKIP() << "no multisampling";
    // The stored request is compared with the clamped form of 6. The count actually in use is only
    // held to a floor of 2, as it depends on what the driver supports.
    renderer_create_msaa_target(r, W, H, 6);
    ASSERT_NE(r->msaa_fbo, 0u);
    EXPECT_GE(r->msaa_samples, 2);
    EXPECT_EQ(r->msaa_requested, render_clamp_msaa_samples(6));
    EXPECT_EQ(r->msaa_width, W);

    // draw a red box into the MSAA target, resolve, read the scene target
    add_box({0, 0, 0}, {4, 4, 4}, {1, 0, 0});
    renderer_begin_frame(r);
    // renderer_begin_scene is not called here, so both flags are set by hand: one marks the scene
    // target as in use, the other says the multisampled target holds something to resolve. The
    // resolve clears the second.
    r->scene_active = 1;
    r->msaa_drawn = 1;
    renderer_bind_scene_target(r);
    // Blue is absent from the red box, so a blue corner shows that the cleared background came
    // through the resolve and a centre without blue shows the box did.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render_world_pass(r, pool, view.m, proj.m, nullptr, nullptr);
    renderer_resolve_msaa(r);
    EXPECT_EQ(r->msaa_drawn, 0);
    glFinish();
    auto px = read_scene();
    Rgb centre = pixel(px, W / 2, H / 2), corner = pixel(px, 2, 2);
    EXPECT_GT(centre.r, 0.15f);
    EXPECT_LT(centre.b, 0.05f);
    EXPECT_TRUE(near(corner, {0, 0, 1}, 0.02f));
    // Starts at -1 so that a read which writes nothing cannot pass for the expected 0.
    float fog = -1;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r->scene_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT1);
    glReadPixels(W / 2, H / 2, 1, 1, GL_RED, GL_FLOAT, &fog);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(fog, 0.0f);   // the resolve leaves fog depth cleared
    renderer_destroy_msaa_target(r);
    EXPECT_EQ(r->msaa_fbo, 0u);
}

TEST_F(RenderScene, LitBoxAppearsWhereTheProjectionPutsIt)
{
    r->clear_color[0] = r->clear_color[1] = r->clear_color[2] = 0;
    // The box is 2 units wide around x = 3, covering x from 2 to 4, so the mirrored point at x =
    // -3 sampled later must show only the background.
    add_box({3, 0, 0}, {2, 2, 2}, {0.1f, 0.9f, 0.1f});
    draw();
    auto px = read_scene();
    int x, y;
    project({3, 0, 1}, &x, &y);   // centre of the face towards the camera
    Rgb at = pixel(px, x, y);
    EXPECT_GT(at.g, 0.15f);
    // Ratios are used because lighting scales the colour: green is nine times red and blue in the
    // part, and twice is enough to recognise it.
    EXPECT_GT(at.g, at.r * 2);
    EXPECT_GT(at.g, at.b * 2);
    int mx, my;
    project({-3, 0, 1}, &mx, &my);
    EXPECT_TRUE(near(pixel(px, mx, my), {0, 0, 0}, 0.01f));
    // lit from the front it is brighter than from behind
    r->light_dir[0] = 0, r->light_dir[1] = 0, r->light_dir[2] = -1;
    draw();
    float front = pixel(read_scene(), x, y).g;
    // light_dir is the direction the light travels. With z = -1 it runs from the camera into the
    // visible +Z face; with z = 1 it strikes the far side, and the visible face loses its direct
    // light.
    r->light_dir[2] = 1;
    draw();
    float back = pixel(read_scene(), x, y).g;
    EXPECT_GT(front, back + 0.2f);
}

TEST_F(RenderScene, OrderedTransparentBoxesBlend)
{
    r->clear_color[0] = r->clear_color[1] = r->clear_color[2] = 0;
    r->clear_color[0] = 0.2f;
    Rgb red{1, 0, 0}, blue{0, 0, 1};
    int x = W / 2, y = H / 2;
    // shaded colours of each box alone, fully opaque
    SceneEntity *near_box = add_box({0, 0, 2}, {2, 2, 0.5f}, red);
    draw();
    Rgb cn = pixel(read_scene(), x, y);
    near_box->opacity = 0;   // never drawn
    // The far box is added after the near one, so blending in the order of adding would put it on
    // top. The expected colour below needs drawing from back to front.
    SceneEntity *far_box = add_box({0, 0, -2}, {4, 4, 0.5f}, blue);
    draw();
    Rgb cf = pixel(read_scene(), x, y);
    near_box->opacity = 0.5f;
    far_box->opacity = 0.6f;
    draw();
    Rgb got = pixel(read_scene(), x, y);
    Rgb bg{0.2f, 0, 0};
    // Ordinary source-over blending, applied to the far box first. The final weights are near 0.5,
    // far 0.5 * 0.6 = 0.3 and background 0.5 * 0.4 = 0.2. In the wrong order they would be near
    // 0.2, far 0.6 and background 0.2, so a sorting mistake shows in the red and blue channels.
    auto blend = [](float src, float dst, float a) { return src * a + dst * (1 - a); };
    Rgb want{blend(cn.r, blend(cf.r, bg.r, 0.6f), 0.5f), blend(cn.g, blend(cf.g, bg.g, 0.6f), 0.5f),
             blend(cn.b, blend(cf.b, bg.b, 0.6f), 0.5f)};
    EXPECT_TRUE(near(got, want, 0.03f)) << got.r << " " << got.g << " " << got.b << " want " << want.r << " " << want.g
                                        << " " << want.b;
}

TEST_F(RenderScene, InstancedAndSinglePartDrawsMatch)
{
    look({6, 8, 12}, {0, 0, 0});
    // Runs once with normal and once with fast lighting, since each has its own instanced program.
    for (int fast = 0; fast < 2; fast++) {
        r->fast_lit = fast;
        memset(pool, 0, sizeof *pool);   // every slot free again, and the pool's scan start with them
        for (int i = 0; i < 12; i++) {
            // Twelve boxes in a grid of 4 by 3, with a colour for each so that mixed-up instance
            // data would show. For i = 5 the position is x = 1 * 2.5 - 4 = -1.5 and z = 1 * 2.5 -
            // 3 = -0.5, with red 0.5 and blue 0.65.
            SceneEntity *e = add_box({(double)(i % 4) * 2.5 - 4, 0, (double)(i / 4) * 2.5 - 3}, {2, 1.2, 2},
                                     {0.2f + 0.06f * i, 0.5f, 0.9f - 0.05f * i});
            if (fast) e->surface[0] = 1, e->surface[1] = 2;   // studs on top, inlets below
        }
        draw();
        EXPECT_GT(r->stat_instanced_draws, 0) << fast;
        // All twelve boxes share one instanced call; without the instanced programs the same scene
        // takes twelve.
        EXPECT_EQ(r->stat_draw_calls, 1) << fast;
        auto inst = read_scene();
        // Whole structs are saved, then only the ids are zeroed, which makes the renderer draw
        // part by part. They must be put back: the next round needs the programs, and a lost id
        // could no longer be deleted.
        ShaderProgram a = r->world[RV_INSTANCED], b = r->world[RV_FAST_INSTANCED];
        r->world[RV_INSTANCED].id = r->world[RV_FAST_INSTANCED].id = 0;
        draw();
        r->world[RV_INSTANCED] = a;
        r->world[RV_FAST_INSTANCED] = b;
        EXPECT_EQ(r->stat_instanced_draws, 0);
        EXPECT_EQ(r->stat_draw_calls, 12);
        auto single = read_scene();
        int differ = 0;
        // Counts values that differ by more than 3. Fewer than one in 500 may do so, which leaves
        // room for rounding between the two paths but not for a misplaced or wrongly coloured box.
        for (size_t i = 0; i < inst.size(); i++) differ += abs(inst[i] - single[i]) > 3;
        EXPECT_LT(differ, (int)inst.size() / 500) << "fast-lit " << fast;
    }
}

TEST_F(RenderScene, PartsOutsideTheViewAreCulled)
{
    // Parts of material 7 are drawn one by one, so the draw-call counter equals the number of
    // visible parts.
    for (int i = 0; i < 3; i++) add_box({(double)i * 2 - 2, 0, 0}, {1, 1, 1}, {1, 1, 1})->material = 7;
    for (int i = 0; i < 5; i++) add_box({(double)i * 1.5 - 3, 0, 40}, {1, 1, 1}, {1, 1, 1})->material = 7;   // behind
    add_box({200, 0, 0}, {1, 1, 1}, {1, 1, 1})->material = 7;                                         // far right
    draw();
    EXPECT_EQ(r->stat_draw_calls, 3);
    // The five behind the camera plus the one far to the right.
    EXPECT_EQ(r->stat_parts_culled, 6);
    // frozen culling keeps the planes of the frame it began in
    renderer_set_freeze_culling(r, 1);
    // This frame is drawn before the camera turns, so the planes that stay frozen are those of the
    // old view.
    draw();
    look({0, 0, 30}, {0, 0, 50});   // now facing the five
    draw();
    // Still the three parts of the old view. Had the planes followed the camera, the count would
    // be 5, as it is once freezing ends.
    EXPECT_EQ(r->stat_draw_calls, 3);
    renderer_set_freeze_culling(r, 0);
    draw();
    EXPECT_EQ(r->stat_draw_calls, 5);
}

TEST_F(RenderScene, SkyColoursFollowTheTimeOfDay)
{
    Sky *sky = (Sky *)calloc(1, sizeof(Sky));
    ASSERT_TRUE(sky_init(sky));
    look({0, 2, 0}, {0, 12, -10});   // up towards the sky, nothing else drawn
    Rgb at[2];
    // Noon comes first and midnight second, so at[0] is the day pixel in the comparisons below.
    float hours[2] = {12.0f, 0.0f};
    for (int i = 0; i < 2; i++) {
        sky_set_time(sky, hours[i]);
        draw(sky);
        at[i] = pixel(read_scene(), W / 2, H / 2);
        // the pixel follows the model's zenith-to-horizon gradient
        EXPECT_GE(at[i].b, at[i].r) << hours[i];
    }
    EXPECT_GT(at[0].b, at[1].b + 0.3f);
    EXPECT_GT(at[0].g, at[1].g + 0.2f);
    // Copied before sky_shutdown so the names can still be queried once the sky has let go of
    // them.
    uint32_t program = sky->program, vao = sky->vao, black = sky->black_cube;
    sky_shutdown(sky);
    EXPECT_FALSE(glIsProgram(program));
    EXPECT_FALSE(glIsVertexArray(vao));
    EXPECT_FALSE(glIsTexture(black));
    EXPECT_EQ(sky->drawable, 0);
    free(sky);
}

TEST_F(RenderScene, TexturesAndDownloadTargets)
{
    unsigned char px[4 * 4 * 4];
    for (int i = 0; i < 64; i++) px[i] = (unsigned char)(i * 4);
    uint32_t t = texture_create_from_pixels(px, 4, 4, 4);
    ASSERT_NE(t, 0u);
    int32_t w = 0, h = 0;
    EXPECT_TRUE(texture_get_size((int32_t)t, &w, &h));
    EXPECT_EQ(w, 4);
    // Null pixels and a zero dimension both give 0, the value that stands for no texture, instead
    // of an unusable object.
    EXPECT_EQ(texture_create_from_pixels(nullptr, 4, 4, 4), 0u);
    EXPECT_EQ(texture_create_atlas(px, 0, 4, 4), 0u);
    uint32_t a = texture_create_atlas(px, 4, 4, 3);
    EXPECT_NE(a, 0u);

    size_t len = 0;
    unsigned char *png = (unsigned char *)platform_read_file("assets/stud.png", &len);
    ASSERT_TRUE(png);
    // -7 is neither a texture name nor the 0 of a failed load, so a slot that still holds it has
    // not been written at all.
    int32_t slot = -7, gone = -7;
    // The returned pointer is a handle for the download callback, not the slot's address. That
    // lets an owner cancel and disappear while a download is still under way.
    void *user = texture_target_register(&slot);
    void *user_gone = texture_target_register(&gone);
    texture_target_cancel(&gone);   // owner went away before the download finished
    texture_on_image_downloaded("u", png, len, user);
    texture_on_image_downloaded("u", png, len, user_gone);
    // The slot is filled only after the worker has decoded the image, so it must be drained before
    // the slot is read.
    worker_drain();   // decoded on the worker
    EXPECT_GT(slot, 0);
    EXPECT_EQ(gone, -7);
    int32_t again = slot;
    texture_on_image_downloaded("u", png, len, user);   // a target is used once
    worker_drain();
    EXPECT_EQ(slot, again);
    // This handle was never registered. The step has no value to compare: it passes if the call
    // returns without using the number as an address.
    texture_on_image_downloaded("u", png, len, (void *)(uintptr_t)0xdeadbeef);
    free(png);
}

// Every level down to 1x1 exists (the texture is complete) and each texel is
// the rounded mean of the 2x2 block above it (a side of 1 repeats its only row or column).
TEST_F(RenderScene, MipmapsAreTheMeansOfTheLevelAbove)
{
    // Three texels wide, so level 1 is a single texel averaged from the left 2x2 block. The third
    // column, full of 255s and zero alpha, has to be left out; mixing it in would shift red and
    // alpha. Blue works out as (200 + 100 + 0 + 50 + 2) / 4 = 88.
    const unsigned char px[3 * 2 * 4] = {0, 10, 200, 255, 4, 20, 100, 255, 255, 0, 0, 0,
                                         8, 30, 0, 255, 12, 41, 50, 255, 255, 255, 0, 0};
    uint32_t t = texture_create_from_pixels(px, 3, 2, 4);
    ASSERT_NE(t, 0u);
    glBindTexture(GL_TEXTURE_2D, t);
    GLint w1 = 0, h1 = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &w1);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_HEIGHT, &h1);
    EXPECT_EQ(w1, 1);
    EXPECT_EQ(h1, 1);
    unsigned char level1[4] = {};
    // Rows are read back tightly packed, as the small arrays here expect, notably the three-byte
    // RGB one. The default of 4 is restored after the last read.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, level1);
    const unsigned char expect[4] = {6, 25, 88, 255};   // (0+4+8+12+2)/4, (10+20+30+41+2)/4, ...
    EXPECT_EQ(0, memcmp(level1, expect, 4));
    GLint w2 = -1;
    // GL reports width 0 for a level that was never defined; starting at -1 tells that apart from
    // a query that wrote nothing.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &w2);
    EXPECT_EQ(w2, 0);   // no level past 1x1
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    unsigned char odd[5 * 5 * 3];
    // The value at column x, row y, channel c is 45y + 9x + 3c, at most 74 * 3 = 222, so no byte
    // wraps. For red the four level 1 texels are 27, 45, 117 and 135, and their mean is 324 / 4 =
    // 81; green and blue lie 3 and 6 higher. The fifth row and column do not take part.
    for (int i = 0; i < 75; i++) odd[i] = (unsigned char)(i * 3);
    uint32_t rgb = texture_create_from_pixels(odd, 5, 5, 3);
    ASSERT_NE(rgb, 0u);
    glBindTexture(GL_TEXTURE_2D, rgb);
    unsigned char last[3] = {};
    glGetTexImage(GL_TEXTURE_2D, 2, GL_RGB, GL_UNSIGNED_BYTE, last);   // 5 -> 2 -> 1
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    const unsigned char mean[3] = {81, 84, 87};   // of the 2x2 level made from the top-left 4x4 texels
    EXPECT_EQ(0, memcmp(last, mean, 3));
    texture_delete(&t);
    texture_delete(&rgb);
}

TEST_F(RenderScene, DecalArraysAreCachedAndFreed)
{
    unsigned char px[8 * 8 * 4];
    memset(px, 200, sizeof px);
    uint32_t t = texture_create_from_pixels(px, 8, 8, 4);
    SceneEntity *e = add_box({0, 0, 0}, {3, 3, 3}, {1, 1, 1});
    // The bit number in the face mask is also the index into decal_texture, so bit 2 and element 2
    // must be set together.
    e->decal_faces = 1 << 2;   // +Z slot
    e->decal_texture[2] = (int32_t)t;
    draw();
    EXPECT_EQ(render_decal_cache_used(), 1);
    e->material = 1;   // same decals, another material byte: a second entry
    draw();
    EXPECT_EQ(render_decal_cache_used(), 2);
    // The cache functions take no renderer, so the cache is emptied explicitly; one call must drop
    // both entries.
    render_decal_cache_clear();
    EXPECT_EQ(render_decal_cache_used(), 0);
}

TEST_F(RenderScene, MeshUploadsAreChecked)
{
    Mesh m{};
    ASSERT_TRUE(mesh_make_box(&m, 1, 1, 1));
    GpuMesh g{};
    // The box has 24 vertices, four for each of six faces, so 23 is the highest valid index. The
    // upload must be refused before a vertex array is made.
    m.indices[5] = 24;   // one past the last vertex
    EXPECT_FALSE(render_mesh_upload(&m, &g));
    EXPECT_EQ(g.vao, 0u);
    // Any index below 24 would do here: the check is about range, not about the triangle it forms.
    m.indices[5] = 3;
    EXPECT_TRUE(render_mesh_upload(&m, &g));
    EXPECT_EQ(g.has_colours, 1);
    EXPECT_NE(g.colour_buffer, 0u);
    EXPECT_FLOAT_EQ(g.max[0], 1.0f);
    // The arguments of mesh_make_box act as half sizes: the corners lie at 1 on each axis, so the
    // bounding radius is sqrt(1 + 1 + 1). The index count is 6 faces * 2 triangles * 3 = 36.
    EXPECT_NEAR(g.radius, sqrtf(3), 1e-5);
    EXPECT_EQ(g.cpu_index_count, 36);
    render_mesh_free(&g);
    EXPECT_EQ(g.vao, 0u);
    Mesh empty{};
    EXPECT_FALSE(render_mesh_upload_checked(&empty, &g));
    EXPECT_FALSE(render_mesh_upload_checked(nullptr, &g));
    mesh_free(&m);
    // Shape meshes are shared: the same arguments give the same pointer, so a caller must not free
    // the result. A second argument of 99 resolves to the same mesh as 6.
    GpuMesh *s = render_get_shape_mesh(1, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->shape_kind, 1);
    EXPECT_EQ(render_get_shape_mesh(1, 1), s);
    EXPECT_EQ(render_get_shape_mesh(2, 99), render_get_shape_mesh(2, 6));
}

TEST_F(RenderScene, GlowPartsLightTheirNeighboursAndDrawHalos)
{
    r->clear_color[0] = r->clear_color[1] = r->clear_color[2] = 0;
    r->light_color[0] = r->light_color[1] = r->light_color[2] = 0;   // no sun: only lamps light
    SceneEntity *wall = add_box({0, 0, -1}, {8, 8, 1}, {1, 1, 1});
    wall->material = 7;   // drawn one by one
    SceneEntity *lamp = add_box({2.5, 0, 0.5}, {0.6, 0.6, 0.6}, {1, 0.1, 0.1});
    int x, y;
    // The wall is 1 thick around z = -1, so its visible face is at z = -0.5. The lamp covers x
    // from 2.2 to 2.8, so x = 1.5 samples the wall and not the lamp itself.
    project({1.5, 0, -0.5}, &x, &y);   // the wall beside the lamp
    int hx, hy;
    // The lamp's top is at y = 0.3, so this point lies 0.25 above it, where only a halo can add
    // light.
    project({2.5, 0.55, 0.5}, &hx, &hy);   // just above the lamp
    r->glow_mode = 2;
    draw();
    auto dark = read_scene();
    // The lamp box is already in the scene but has no glow yet, so this frame is the baseline with
    // the same geometry.
    EXPECT_EQ(r->light_count, 0);
    lamp->glow = 1.0f;
    draw();
    auto lit = read_scene();
    EXPECT_EQ(r->light_count, 1);
    // The entry holds the entity index plus one, so index 0 is stored as 1.
    EXPECT_EQ(r->light_entity[0], (uint32_t)lamp->index + 1);
    EXPECT_GT(pixel(lit, x, y).r, pixel(dark, x, y).r + 0.1f);
    EXPECT_GT(pixel(lit, x, y).r, pixel(lit, x, y).g * 1.5f);   // lit in the lamp's colour
    wall->opacity = 0;   // halos over the empty background
    // Drawn without the wall while still in mode 2, so the next comparison differs in the glow
    // mode alone.
    draw();
    auto plain = read_scene();
    r->glow_mode = 1;
    draw();
    auto halo = read_scene();
    EXPECT_GT(pixel(halo, hx, hy).r, pixel(plain, hx, hy).r + 0.05f);
    // fast-lit drops the lamps
    r->fast_lit = 1;
    draw();
    EXPECT_EQ(r->light_count, 0);
}

TEST_F(RenderScene, DecalsAndPartTexturesShowOnTheirFaces)
{
    r->clear_color[0] = r->clear_color[1] = r->clear_color[2] = 0;
    r->light_dir[0] = 0, r->light_dir[1] = 0, r->light_dir[2] = -1;   // light on the face towards the camera
    unsigned char green[8 * 8 * 4];
    // Each texel is opaque green and the box is red, so the dominant channel tells whether the
    // texture or the part colour is on screen.
    for (int i = 0; i < 64; i++) green[i * 4] = 0, green[i * 4 + 1] = 255, green[i * 4 + 2] = 0, green[i * 4 + 3] = 255;
    uint32_t t = texture_create_from_pixels(green, 8, 8, 4);
    SceneEntity *e = add_box({0, 0, 0}, {4, 4, 4}, {1, 0, 0});
    draw();
    Rgb plain = pixel(read_scene(), W / 2, H / 2);
    EXPECT_GT(plain.r, plain.g * 3);
    // a decal on the stored +Z slot (2) covers the face the camera sees
    e->decal_faces = 1 << 2;
    e->decal_opaque_faces = 1 << 2;
    e->decal_texture[2] = (int32_t)t;
    e->decal_repeat_u[2] = e->decal_repeat_v[2] = 1;
    draw();
    Rgb decal = pixel(read_scene(), W / 2, H / 2);
    EXPECT_GT(decal.g, decal.r * 3);
    // on the -Z slot it stays hidden
    e->decal_faces = e->decal_opaque_faces = 1 << 3;
    // Slot 2 is emptied as well as its mask bit, so the texture is attached only to the face
    // turned away from the camera.
    e->decal_texture[2] = 0;
    e->decal_texture[3] = (int32_t)t;
    draw();
    Rgb hidden = pixel(read_scene(), W / 2, H / 2);
    EXPECT_GT(hidden.r, hidden.g * 3);
    // a part texture in mode 5 (white colour) shows the texture, opaque in the opaque pass
    e->decal_faces = e->decal_opaque_faces = 0;
    e->colour[0] = e->colour[1] = e->colour[2] = 1;
    // decal_texture[3] still holds the same texture, but the decal masks are zero, so green on
    // screen can only come from the part texture.
    e->texture = (int32_t)t;
    e->texture_mode = 5;
    e->texture_transparent = 0;
    draw();
    Rgb textured = pixel(read_scene(), W / 2, H / 2);
    EXPECT_GT(textured.g, textured.r * 3);
    // The ratio alone would also hold for an almost black pixel, so a minimum brightness is
    // required too.
    EXPECT_GT(textured.g, 0.3f);
}
