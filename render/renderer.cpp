// Renderer record and initialisation: the world and glow programs, the screen
// quad and instance stream, GL defaults, sun-shadow set-up, the voxel volume,
// the fog and SSAO programs; the material textures and the scene, AO, MSAA and
// scaled targets on the first frame; and the shutdown that deletes all of it.
#include "render/renderer.h"
#include "render/voxel_light.h"

#include "platform/log.h"
#include "platform/platform.h"
#include "platform/vecmath.h"
#include "render/gl_util.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Brings a Renderer record from zero to drawable and back, in stages that cost little until a 3D
// frame is wanted. Base set-up fills the record's defaults and makes the small GL objects, program
// loading compiles the shaders, and the first frame makes the large targets at the scaled size.
// Later stages read what earlier ones left in the record: an id of 0 means the feature is absent,
// so a failed fog program also leaves out the scene target, AO and MSAA. Latches in the record
// make program loading and the frame stage run once. Shutdown deletes what the stages made and
// zeroes the record, which also resets the latches.
static const char k_no_glow_shadows[] = "#define QG_NO_GLOW_SHADOWS 1\n";

// Fills the sample offsets and the 4 x 4 noise from one seeded generator, so each run gets the
// same values. The noise draws follow the kernel draws in the same sequence, so changing
// RENDER_SSAO_KERNEL or the order of the calls changes the noise as well.
void render_ssao_kernel(float kernel[RENDER_SSAO_KERNEL][3], unsigned char noise[16 * 3])
{
    uint32_t s = 0xa341316cu;
    auto next = [&]() {
        // A linear congruential step that relies on 32-bit unsigned wraparound. The low 8 bits,
        // the least random ones in such a generator, are dropped; the remaining 24 divided by 2^24
        // give a value from 0 up to but not including 1.
        s = s * 1664525u + 1013904223u;
        return (double)(s >> 8) / 16777216.0;
    };
    for (int k = 1; k <= RENDER_SSAO_KERNEL; k++) {
        double a = next(), b = next(), c = next();
        // x and y span -1 to 1 while z stays at 0 or above, so the directions fill the half-space
        // around +z rather than a whole sphere.
        Vec3 v = vec3_normalize({2 * a - 1, 2 * b - 1, c});
        double t = (double)k / (double)RENDER_SSAO_KERNEL;
        // Squaring t crowds the samples near the origin, with the last one reaching full length.
        // With 12 samples, k = 1 gives 0.1 + 0.9 / 144 = 0.106, k = 6 gives 0.325 and k = 12 gives
        // 1.0.
        v = vec3_scale(v, 0.1 + 0.9 * t * t);
        kernel[k - 1][0] = (float)v.x;
        kernel[k - 1][1] = (float)v.y;
        kernel[k - 1][2] = (float)v.z;
    }
    for (int i = 0; i < 16; i++) {
        noise[i * 3] = (unsigned char)(int)(next() * 255);
        noise[i * 3 + 1] = (unsigned char)(int)(next() * 255);
        // The third channel is constant, so the noise varies in x and y only; 128 is about the
        // middle of the byte range.
        noise[i * 3 + 2] = 128;
    }
}

// Half size rounds up, so an odd side keeps its last row or column: 1081 gives 541 and 1 gives 1.
// Sides below 1 count as 1, because a texture of size 0 could not complete a framebuffer.
int render_ao_size(int n, int full_res)
{
    if (n < 1) n = 1;
    return full_res ? n : (n + 1) / 2;
}

// Compiles the world shader with the variant's define lines, followed by the one shared by every
// variant. Each line passed in must end in a newline, since the shared define is appended directly
// after it. A failed variant is left zeroed, so its id reads 0.
static void load_world_variant(ShaderProgram *p, const char *lines, bool *ok)
{
    char defs[384];
    snprintf(defs, sizeof defs, "%s%s", lines, k_no_glow_shadows);
    *ok = shader_load(p, "world", defs);
    if (!*ok) memset(p, 0, sizeof *p);
}

// For optional programs: a failure is not reported to the caller but leaves id 0, for which loc
// then answers -1.
static void load_or_zero(ShaderProgram *p, const char *name, const char *defines)
{
    if (!shader_load(p, name, defines)) memset(p, 0, sizeof *p);
}

// A location of -1 is ignored by glUniform calls, so a missing program or uniform needs no special
// case where values are set. The id test also avoids the GL error that querying program 0 would
// raise.
static GLint loc(const ShaderProgram &p, const char *name) { return p.id ? glGetUniformLocation(p.id, name) : -1; }

// The SSAO programs, kernel and noise; its targets come with the others.
static void load_ssao(Renderer *r)
{
    if (!shader_load_simple(&r->ssao_program, "ssao")) {
        memset(&r->ssao_program, 0, sizeof r->ssao_program);
        return;
    }
    const char *names[9] = {"u_depth", "u_noise", "u_projection", "u_inv_projection", "u_noise_scale",
                            "u_samples", "u_sample_count", "u_radius", "u_bias"};
    for (int i = 0; i < 9; i++) r->ssao_locs[i] = loc(r->ssao_program, names[i]);
    // An array uniform may also be asked for by its first element; this second name is tried only
    // when the plain one was not found.
    if (r->ssao_locs[5] < 0) r->ssao_locs[5] = loc(r->ssao_program, "u_samples[0]");
    unsigned char noise[48];
    render_ssao_kernel(r->ssao_kernel, noise);
    // Each row is 4 texels of 3 bytes, 12 in all, which fits GL's default 4-byte unpack alignment.
    // Nearest filtering with repeat tiles the pattern over the screen without blending
    // neighbouring values.
    r->ssao_noise = gl_make_texture_2d(GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 4, 4, noise, GL_NEAREST, GL_REPEAT);
    // SSAO is kept only with its blur. When the blur fails, the main program and the noise made
    // above are released again, and the zero ssao_program.id keeps the AO targets from being made.
    if (!shader_load_simple(&r->ssao_blur_program, "ssao_blur")) {
        shader_destroy(&r->ssao_program);
        memset(&r->ssao_program, 0, sizeof r->ssao_program);
        memset(&r->ssao_blur_program, 0, sizeof r->ssao_blur_program);
        gl_delete_texture(&r->ssao_noise);
        return;
    }
    const char *blur[4] = {"u_ssao", "u_depth", "u_inv_projection", "u_mode"};
    for (int i = 0; i < 4; i++) r->ssao_blur_locs[i] = loc(r->ssao_blur_program, blur[i]);
}

// Switches SSAO off for good in this record: programs_loaded stops the loader from making the
// programs again. Zeroing after the destroy leaves id 0, so later tests and the shutdown see
// nothing to use.
static void drop_ssao(Renderer *r)
{
    shader_destroy(&r->ssao_program);
    shader_destroy(&r->ssao_blur_program);
    memset(&r->ssao_program, 0, sizeof r->ssao_program);
    memset(&r->ssao_blur_program, 0, sizeof r->ssao_blur_program);
    gl_delete_texture(&r->ssao_noise);
}

// AO targets for a w x h scene in the first format the driver completes; none
// complete switches SSAO off.
static void create_ao_target(Renderer *r, int w, int h)
{
    w = render_ao_size(w, r->ssao_full_res);
    h = render_ao_size(h, r->ssao_full_res);
    // Ordered by preference: one half-float channel first, then four, then four 8-bit channels as
    // the last resort.
    const GLint formats[3][3] = {{GL_R16F, GL_RED, GL_FLOAT}, {GL_RGBA16F, GL_RGBA, GL_FLOAT},
                                 {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE}};
    glGenFramebuffers(1, &r->ao_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, r->ao_fbo);
    for (const auto &f : formats) {
        // Drops the texture that the previous round's format left incomplete; in the first round
        // there is none yet.
        gl_delete_texture(&r->ao_tex);
        r->ao_tex = gl_make_texture_2d(f[0], f[1], f[2], w, h, nullptr, GL_LINEAR, GL_CLAMP_TO_EDGE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->ao_tex, 0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
            // The winning format and size are recorded with the target, so a texture made later
            // can match it.
            r->ao_internal = f[0];
            r->ao_format = f[1];
            r->ao_type = f[2];
            r->ao_width = w;
            r->ao_height = h;
            // The second texture is made only once a format has been accepted, so rejected formats
            // leave just ao_tex to clean up. It is not attached here.
            r->ao_tex2 = gl_make_texture_2d(f[0], f[1], f[2], w, h, nullptr, GL_LINEAR, GL_CLAMP_TO_EDGE);
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            return;
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_delete_framebuffer(&r->ao_fbo);
    gl_delete_texture(&r->ao_tex);
    drop_ssao(r);
}

// Clears fog_mrt together with the textures, so the flag cannot claim a fog attachment that is
// gone.
static void delete_scene_target(Renderer *r)
{
    gl_delete_framebuffer(&r->scene_fbo);
    gl_delete_texture(&r->scene_color);
    gl_delete_texture(&r->scene_fog);
    gl_delete_texture(&r->scene_depth);
    r->fog_mrt = 0;
}

// Makes colour, fog depth and scene depth as textures rather than renderbuffers, so that later
// passes can sample them. An incomplete framebuffer is deleted whole, and the caller tests
// scene_fbo to decide whether AO and MSAA targets follow.
static void create_scene_target(Renderer *r, int w, int h)
{
    glGenFramebuffers(1, &r->scene_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, r->scene_fbo);
    r->scene_color = gl_make_texture_2d(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h, nullptr, GL_NEAREST, GL_CLAMP_TO_EDGE);
    r->scene_fog = gl_make_texture_2d(GL_R32F, GL_RED, GL_FLOAT, w, h, nullptr, GL_NEAREST, GL_CLAMP_TO_EDGE);
    r->scene_depth = gl_make_texture_2d(GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, w, h, nullptr,
                                        GL_NEAREST, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, r->scene_depth);
    // With comparison off, sampling returns the stored depth itself instead of a pass or fail
    // result.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->scene_color, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, r->scene_fog, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, r->scene_depth, 0);
    const GLenum bufs[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    // Without this list only attachment 0 would be written. The order ties fragment output 0 to
    // colour and output 1 to fog.
    glDrawBuffers(2, bufs);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) r->fog_mrt = r->scene_fog != 0;
    else delete_scene_target(r);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Depth and stencil share one renderbuffer, as they are not sampled. This target does not depend
// on the fog program, so it is also tried when the scene target is absent.
static void create_scaled_target(Renderer *r, int w, int h)
{
    glGenFramebuffers(1, &r->scaled_fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, r->scaled_fbo);
    r->scaled_color = gl_make_texture_2d(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, w, h, nullptr, GL_LINEAR, GL_CLAMP_TO_EDGE);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, r->scaled_color, 0);
    glGenRenderbuffers(1, &r->scaled_depth_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, r->scaled_depth_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, r->scaled_depth_rb);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        gl_delete_framebuffer(&r->scaled_fbo);
        gl_delete_texture(&r->scaled_color);
        gl_delete_renderbuffer(&r->scaled_depth_rb);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

// Takes n vertices of two floats, 8 bytes each, and feeds them to attribute 0. The attribute call
// stores the buffer in the vertex array, so unbinding GL_ARRAY_BUFFER afterwards does not detach
// it.
static void create_quad(uint32_t *vao, uint32_t *vbo, const float *verts, int n)
{
    glGenVertexArrays(1, vao);
    glBindVertexArray(*vao);
    glGenBuffers(1, vbo);
    glBindBuffer(GL_ARRAY_BUFFER, *vbo);
    glBufferData(GL_ARRAY_BUFFER, n * 8, verts, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// None of these programs is required: a failure switches off the feature and whatever builds on
// it, and the world still loads.
static void load_world_extras(Renderer *r)
{
    if (!shader_load_simple(&r->shadow_program, "shadow")) {
        log_error("Sun shadow shader failed to compile\n");
        r->sun_shadows_enabled = 0;
    } else {
        r->shadow_id_loc = r->shadow_program.u_shadow_id;
        r->caster_group_loc = loc(r->shadow_program, "u_caster_group");
        r->evsm_c_loc = loc(r->shadow_program, "u_evsm_c");
        r->glow_far_loc = loc(r->shadow_program, "u_glow_far");
        r->glow_lamp_loc = loc(r->shadow_program, "u_glow_lamp");
        // Without the blur the moments are still read, only with harder edges.
        if (shader_load_simple(&r->shadow_blur_program, "shadow_blur")) {
            r->shadow_blur_locs[0] = loc(r->shadow_blur_program, "u_moments");
            r->shadow_blur_locs[1] = loc(r->shadow_blur_program, "u_step");
        }
    }
    // The scene target needs the fog composite; SSAO needs both.
    if (shader_load_simple(&r->fog_program, "fog")) {
        const char *names[14] = {"u_scene_color", "u_scene_depth", "u_fog_depth", "u_clear_color", "u_zenith",
                                 "u_horizon", "u_ground", "u_inv_view_proj", "u_near", "u_far",
                                 "u_fog_start", "u_fog_end", "u_fxaa", "u_fog_linear"};
        for (int i = 0; i < 14; i++) r->fog_locs[i] = loc(r->fog_program, names[i]);
        // Four corners in triangle-strip order, unlike the six-vertex triangle list behind
        // quad_vao; the two need different draw modes and counts.
        const float strip[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        create_quad(&r->fog_vao, &r->fog_vbo, strip, 4);
        if (r->fog_vao) load_ssao(r);
    } else {
        memset(&r->fog_program, 0, sizeof r->fog_program);
    }
}

// The world's programs: its variants, glow, sun shadows, fog and SSAO. The
// menus draw none of them, so a client that starts there loads them when a
// world or a 3D preview is first drawn (renderer_programs_ensure).
bool renderer_load_programs(Renderer *r)
{
    // Both outcomes are latched. A repeated call costs nothing after success, and after a failure
    // it returns false at once instead of compiling and logging again each frame.
    if (r->programs_loaded) return true;
    if (r->programs_failed) return false;
    bool ok = false;
    load_world_variant(&r->world[RV_WORLD], "", &ok);
    if (!ok) {
        log_error("No shaders :(\n");
        r->programs_failed = 1;
        return false;
    }
    // Only the base variant decides the result. The value of ok from here on is not read; a
    // variant that failed is known by its zero id.
    load_world_variant(&r->world[RV_FAST_LIT], "#define QG_FAST_LIT 1\n", &ok);
    load_world_variant(&r->world[RV_INSTANCED], "#define QG_INSTANCED 1\n", &ok);
    load_world_variant(&r->world[RV_FAST_INSTANCED], "#define QG_FAST_LIT 1\n#define QG_INSTANCED 1\n", &ok);
    load_world_variant(&r->world[RV_BATCH], "#define QG_BATCH 1\n", &ok);

    load_or_zero(&r->glow[GP_HALO], "glow_halo", nullptr);
    r->halo_center = loc(r->glow[GP_HALO], "u_center");
    r->halo_right = loc(r->glow[GP_HALO], "u_right");
    r->halo_up = loc(r->glow[GP_HALO], "u_up");
    r->halo_radius = loc(r->glow[GP_HALO], "u_radius");
    r->halo_extent = loc(r->glow[GP_HALO], "u_extent");
    r->halo_inner = loc(r->glow[GP_HALO], "u_inner");
    r->halo_box = loc(r->glow[GP_HALO], "u_box");
    load_or_zero(&r->glow[GP_OUTLINE], "glow_outline", nullptr);
    r->outline_expand = loc(r->glow[GP_OUTLINE], "u_expand");
    load_or_zero(&r->glow[GP_FILL], "glow_fill", "#define QG_NO_FOG_MRT 1\n");
    load_or_zero(&r->glow[GP_BLOOM], "glow_bloom", nullptr);
    r->bloom_tex = loc(r->glow[GP_BLOOM], "u_tex");
    r->bloom_texel = loc(r->glow[GP_BLOOM], "u_texel");
    r->bloom_mode = loc(r->glow[GP_BLOOM], "u_mode");
    r->bloom_threshold = loc(r->glow[GP_BLOOM], "u_threshold");
    r->bloom_gain = loc(r->glow[GP_BLOOM], "u_gain");

    load_world_extras(r);
    if (!render_debug_ready()) render_debug_init();
    r->programs_loaded = 1;
    return true;
}

// Needs a current GL context and a record that is either zeroed or already initialised, because
// the old voxel pointers are read and freed before the memset. GL objects named in the record are
// forgotten, not deleted, so an earlier renderer has to be shut down first.
bool renderer_init_base(Renderer *r, int width, int height)
{
    uint8_t *occ0 = r->voxel_occ[0], *occ1 = r->voxel_occ[1];
    memset(r, 0, sizeof *r);
    free(occ0);
    free(occ1);
    r->width = width;
    r->height = height;
    r->scaled_width = width;
    r->scaled_height = height;
    r->render_scale = 1.0f;
    const double light_dir[3] = {-0.7, -0.58, 0.4}, light_col[3] = {1.0, 0.98, 0.94};
    memcpy(r->light_dir, light_dir, sizeof light_dir);
    memcpy(r->light_color, light_col, sizeof light_col);
    const float clear[4] = {0.53f, 0.81f, 0.92f, 1.0f};
    memcpy(r->clear_color, clear, sizeof clear);
    const double zen[3] = {0.23, 0.5, 0.92}, hor[3] = {0.62, 0.78, 0.96}, gnd[3] = {0.08, 0.16, 0.4};
    memcpy(r->zenith, zen, sizeof zen);
    memcpy(r->horizon, hor, sizeof hor);
    memcpy(r->ground, gnd, sizeof gnd);
    r->ov_uv[2] = r->ov_uv[3] = 1.0f;
    r->shape_lod_quality = 2;

    // Makes GLEW look up entry points even when the driver does not list their extension, as
    // happens with core profiles.
    glewExperimental = GL_TRUE;
    glewInit();
    // glewInit can itself leave a GL error behind on a core context; draining it keeps later error
    // checks from blaming their own calls.
    gl_drain_errors();
    // The loaded function pointers are the test for a usable context. It stands before the first
    // object is created, so this failure leaves no GL objects behind.
    if (!glCreateShader || !glCreateProgram) return false;
    if (platform_get_msaa() > 0) glEnable(GL_MULTISAMPLE);
    else glDisable(GL_MULTISAMPLE);

    const float quad[12] = {-1, -1, 1, -1, 1, 1, -1, -1, 1, 1, -1, 1};
    create_quad(&r->quad_vao, &r->quad_vbo, quad, 6);
    glGenBuffers(1, &r->instance_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, r->instance_vbo);
    // Reserves 256 instances of 24 floats: 256 * 96 = 24576 bytes. No data is given yet.
    glBufferData(GL_ARRAY_BUFFER, RENDER_INSTANCE_CHUNK * RENDER_INSTANCE_BYTES, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    r->ssao_samples = 12;
    r->glow_mode = 2;
    r->part_depth_write = 1;
    r->lamp_range_mode = 1;
    r->max_glow_lamps = 32;
    r->ssao_enabled = 1;

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glClearColor(r->clear_color[0], r->clear_color[1], r->clear_color[2], 1.0f);
    glViewport(0, 0, width, height);

    // Sun shadows.
    r->sun_shadows_enabled = 1;
    // The memset left these at 0, which is a valid uniform location; -1 makes writes harmless
    // until the shadow program supplies real ones.
    r->shadow_id_loc = r->caster_group_loc = r->evsm_c_loc = r->glow_far_loc = r->glow_lamp_loc = -1;
    r->glow_shadow_locs[0] = r->glow_shadow_locs[1] = -1;
    r->shadow_map_size = 2048;
    r->evsm_exponent = 40.0f;
    r->near_range = 40.0f;
    if (r->shadow_range <= 0) r->shadow_range = 50.0f;
    r->shadow_main.view = r->shadow_main.projection = r->shadow_main.light_space = mat4_identity();
    r->shadow_near.view = r->shadow_near.projection = r->shadow_near.light_space = mat4_identity();
    r->shadow_main.depth_span = 400.0f;
    r->shadow_near.depth_span = 300.0f;
    // The cascades come with the first quality switch that asks for them
    // (renderer_resize_sun_shadow); until then the shadow units read fully lit.
    r->shadow_main.color_map = render_lit_shadow_texture();
    r->shadow_fallback = render_lit_shadow_texture();

    // Voxel volume: one fully lit texel until the volume is built.
    r->voxel_side = 48;
    r->voxel_cell = 4.0f;
    r->voxel_range = 96.0f;
    r->voxel_occ[0] = (uint8_t *)calloc(48 * 48 * 48, 1);
    r->voxel_occ[1] = (uint8_t *)calloc(48 * 48 * 48, 1);
    const uint8_t full = 255;
    glGenTextures(1, &r->voxel_tex);
    render_upload_light_volume(r->voxel_tex, 1, &full);

    // Done last, so window-size changes are not directed at a half-filled record.
    renderer_set_active(r);
    return true;
}

// If only the programs fail, the base objects exist and the renderer stays registered as active,
// so renderer_shutdown is still needed after a false result.
bool renderer_init(Renderer *r, int width, int height)
{
    return renderer_init_base(r, width, height) && renderer_load_programs(r);
}

// Loads them in the middle of a draw as well: the bindings the loading moves
// are put back.
void renderer_programs_ensure(Renderer *r)
{
    if (r->programs_loaded || r->programs_failed) return;
    GLint program = 0, unit = 0, texture = 0, vao = 0, buffer = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    // This query reads the texture of the active unit only, so it pairs with the unit read just
    // above.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    // Runs at most once per record, since either outcome sets a flag tested at the top; the
    // message is therefore not repeated each frame.
    if (!renderer_load_programs(r)) log_error("The world cannot be drawn without its programs\n");
    glUseProgram((GLuint)program);
    // The unit must be restored before the texture, or the texture would be bound to whichever
    // unit the loading left active. Just these five bindings are put back; a loading step that
    // moves other state has to save it here too.
    glActiveTexture((GLenum)unit);
    glBindTexture(GL_TEXTURE_2D, (GLuint)texture);
    glBindVertexArray((GLuint)vao);
    glBindBuffer(GL_ARRAY_BUFFER, (GLuint)buffer);
}

// The frame targets hold tens of megabytes at window size and the material
// textures ten more, so the game view's first frame makes them, not start-up:
// the start window and the menus hold none of it.
void renderer_ensure_frame_resources(Renderer *r)
{
    if (r->frame_resources_made) return;
    // Must come before the targets: the ids of the fog and SSAO programs decide below which of
    // them are made.
    renderer_programs_ensure(r);
    // Set before the work, so a target that fails is not tried again by this function on every
    // frame.
    r->frame_resources_made = 1;
    material_textures_load(&r->mat);
    // The scaled size is preferred, the window size stands in when it is not positive, and 1 is
    // the floor, for instance for a window reported as 0 x 0.
    int w = r->scaled_width > 0 ? r->scaled_width : r->width, h = r->scaled_height > 0 ? r->scaled_height : r->height;
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    // A chain of needs: the scene target is useless without the fog composite that reads it, and
    // AO and MSAA are made only once the scene target has completed.
    if (r->fog_program.id && r->fog_vao) {
        create_scene_target(r, w, h);
        if (r->scene_fbo && r->ssao_program.id) create_ao_target(r, w, h);
        if (r->scene_fbo) renderer_create_msaa_target(r, w, h, platform_get_msaa());
    }
    create_scaled_target(r, w, h);
}

static void delete_buffer(uint32_t *b)
{
    if (*b) glDeleteBuffers(1, b);
    *b = 0;
}

static void delete_vertex_array(uint32_t *a)
{
    if (*a) glDeleteVertexArrays(1, a);
    *a = 0;
}

// Needs the GL context still current. Meshes named in the caster queue are not freed here; they
// stay with their owners.
void renderer_shutdown(Renderer *r)
{
    if (!r) return;
    // Comes first, so that a window-size change cannot reach a record whose targets are being
    // deleted.
    renderer_forget_active(r);
    glUseProgram(0);   // a program still in use would outlive its deletion
    for (ShaderProgram &p : r->world) shader_destroy(&p);
    for (ShaderProgram &p : r->glow) shader_destroy(&p);
    ShaderProgram *programs[] = {&r->shadow_program, &r->glow_shadow_program, &r->fog_program, &r->ssao_program,
                                 &r->ssao_blur_program, &r->shadow_blur_program};
    for (ShaderProgram *p : programs) shader_destroy(p);
    delete_vertex_array(&r->quad_vao);
    delete_vertex_array(&r->fog_vao);
    delete_buffer(&r->quad_vbo);
    delete_buffer(&r->fog_vbo);
    delete_buffer(&r->instance_vbo);
    material_textures_free(&r->mat);
    SunShadowCascade *cascades[2] = {&r->shadow_main, &r->shadow_near};
    for (SunShadowCascade *c : cascades) {
        gl_delete_framebuffer(&c->fbo);
        uint32_t *textures[3] = {&c->color_map, &c->depth_tex, &c->id_map};
        for (uint32_t *t : textures) gl_delete_texture(t);
    }
    gl_delete_framebuffer(&r->glow_shadow_fbo);
    gl_delete_framebuffer(&r->shadow_blur_fbo);
    gl_delete_texture(&r->shadow_blur_tex);
    gl_delete_framebuffer(&r->ao_fbo);
    gl_delete_framebuffer(&r->scaled_fbo);
    for (int i = 0; i < 2; i++) gl_delete_framebuffer(&r->bloom_fbo[i]);
    uint32_t *textures[] = {&r->shadow_fallback, &r->glow_shadow_map[0], &r->glow_shadow_map[1], &r->glow_shadow_depth,
                            &r->voxel_tex, &r->ssao_noise, &r->ao_tex, &r->ao_tex2, &r->scaled_color,
                            &r->bloom_color[0], &r->bloom_color[1]};
    for (uint32_t *t : textures) gl_delete_texture(t);
    gl_delete_renderbuffer(&r->scaled_depth_rb);
    delete_scene_target(r);
    renderer_destroy_msaa_target(r);
    shadow_state_free(&r->shadow_plan);
    free(r->voxel_occ[0]);
    free(r->voxel_occ[1]);
    // Leaves null pointers, zero ids and cleared latches, so the record can go through
    // renderer_init_base again without freeing the voxel arrays twice.
    memset(r, 0, sizeof *r);
}
