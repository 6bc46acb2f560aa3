// Lens flare: projects the sun, reads the scene depth at five pixels around it,
// and draws the element table with the "lens_flare" program, leaving the 3-D
// state as the passes expect it.
#include "render/lens_flare.h"

#include <GL/glew.h>

#include <cmath>

#include "render/renderer.h"
#include "render/shader.h"

// The path is one call, render_lens_flare: it turns the sun direction into screen coordinates and
// a fade, loads the program on first use, votes on scene depth, then draws one quad per table row.
// Each rejection returns before the blend and depth state is touched. A row's position scales the
// sun's screen coordinates, so 1 sits on the sun, 0 would be the screen centre and negative values
// fall on the far side: with the sun at x = 0.8, position -0.38 lands at -0.304. The program,
// uniform locations and optional quad persist in g_lens_flare.
const LensFlareElement lens_flare_elements[LENS_FLARE_ELEMENTS] = {
    {1.0f, 0.34f, 0.34f, 1.0f, 0.86f, 0.48f, 0.28f, 1, 0},
    {1.0f, 0.09f, 0.09f, 1.0f, 0.97f, 0.88f, 0.7f, 1, 0},
    {1.0f, 0.62f, 0.045f, 1.0f, 0.9f, 0.55f, 0.18f, 1, 1},
    {0.52f, 0.055f, 0.055f, 1.0f, 0.42f, 0.18f, 0.22f, 0, 0},
    {0.22f, 0.038f, 0.038f, 0.35f, 0.62f, 1.0f, 0.18f, 0, 0},
    {-0.16f, 0.032f, 0.032f, 1.0f, 0.38f, 0.16f, 0.14f, 0, 0},
    {-0.38f, 0.024f, 0.024f, 0.55f, 0.8f, 1.0f, 0.12f, 0, 0},
};

// Pixel offsets in the scene target: the sun pixel itself and four neighbours two pixels away.
static const int kSampleOffsets[LENS_FLARE_SAMPLES][2] = {{0, 0}, {-2, 0}, {2, 0}, {0, -2}, {0, 2}};

enum { U_CENTER, U_SIZE, U_COLOR, U_DEPTH, U_SUN_UV, U_VP, U_OCCLUDE, U_LOCAL_DEPTH, U_SHAPE, U_COUNT };

// The flare's program and uniforms, and its own quad.
static struct {
    int32_t state;                 // 0 not loaded, 1 loaded, -1 failed (never retried)
    ShaderProgram program;
    int32_t loc[U_COUNT];
    uint32_t vao, vbo;             // own quad, only without the renderer's
} g_lens_flare;

// dy is the height of the unit sun direction, m the larger of the two absolute screen coordinates.
// The edge term falls from 1 at m = 0.92 to 0 at m = 1.45. For example m = 1.185 gives 0.5, and dy
// = 0.04 halves that to 0.25. Results under 0.02, negative ones included, become 0.
float lens_flare_fade(double dy, double m)
{
    double f = m > 0.92 ? 1.0 - (m - 0.92) / 0.53 : 1.0;
    if (dy < 0.08) f *= dy / 0.08;
    return f < 0.02 ? 0.0f : (float)f;
}

// Five samples need three at the far plane, three need two. No samples at all counts as hidden.
bool lens_flare_unoccluded(int read, int far) { return read > 0 && 2 * far >= read; }

bool lens_flare_project(const float view[16], const float proj[16], Vec3 sun, double s[2], float *fade)
{
    // The negated comparisons in this function also reject NaN, which would pass a plain "less
    // than" test.
    if (!view || !proj || !(vec3_length(sun) >= 1e-4)) return false;
    Vec3 d = vec3_normalize(sun);
    if (d.y < -0.02) return false;
    Mat4 v, p;
    for (int i = 0; i < 16; i++) v.m[i] = view[i], p.m[i] = proj[i];
    // Dropping the view translation leaves rotation, so the sun behaves as infinitely distant and
    // does not shift as the camera moves.
    v.m[12] = v.m[13] = v.m[14] = 0.0f;
    Vec4d e = mat4_mul_vec4(v, d.x, d.y, d.z, 1.0);
    // The camera looks down negative z, so this rejects a sun behind or beside it before the
    // divide by w.
    if (!(e.z < -0.02)) return false;
    Vec4d c = mat4_mul_vec4(p, e.x, e.y, e.z, e.w);
    if (!(c.w > 0.001)) return false;
    s[0] = c.x / c.w, s[1] = c.y / c.w;
    double m = std::fmax(std::fabs(s[0]), std::fabs(s[1]));
    // Coordinates past 1 are off screen but still accepted up to the point where the edge fade
    // reaches zero.
    if (!(m <= 1.45)) return false;
    *fade = lens_flare_fade(d.y, m);
    return *fade > 0.0f;
}

static bool load_program(Renderer *r)
{
    // The first outcome is kept, so a failed load costs nothing on later frames.
    if (g_lens_flare.state) return g_lens_flare.state == 1;
    if (!shader_load_simple(&g_lens_flare.program, "lens_flare")) {
        g_lens_flare.state = -1;
        return false;
    }
    static const char *const names[U_COUNT] = {"u_center", "u_size", "u_color", "u_depth", "u_sun_uv",
                                               "u_vp", "u_occlude", "u_local_depth", "u_shape"};
    for (int i = 0; i < U_COUNT; i++) g_lens_flare.loc[i] = glGetUniformLocation(g_lens_flare.program.id, names[i]);
    // The shared quad is preferred. Otherwise a four-corner strip is built, two floats per vertex,
    // hence the stride of 8.
    if (!r->fog_vao) {
        static const float strip[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
        glGenVertexArrays(1, &g_lens_flare.vao);
        glBindVertexArray(g_lens_flare.vao);
        glGenBuffers(1, &g_lens_flare.vbo);
        glBindBuffer(GL_ARRAY_BUFFER, g_lens_flare.vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof strip, strip, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    g_lens_flare.state = 1;
    return true;
}

// Depth samples around the sun pixel of the scene target; false when too few
// of those inside the target reach the far plane.
static bool sun_in_view(Renderer *r, const float u[2])
{
    int W = r->scaled_width > 0 ? r->scaled_width : r->width, H = r->scaled_height > 0 ? r->scaled_height : r->height;
    GLint draw_fbo = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, r->scene_fbo);
    int px = (int)(W * u[0] + 0.5f), py = (int)(H * u[1] + 0.5f), read = 0, far = 0;
    for (const int *o : kSampleOffsets) {
        int x = px + o[0], y = py + o[1];
        // Pixels outside the target are not counted as read, so near an edge the vote is taken
        // over fewer samples.
        if (x < 0 || y < 0 || x >= W || y >= H) continue;
        float depth = 0.0f;
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        read++;
        if (depth >= 0.9994f) far++;
    }
    // GL_FRAMEBUFFER sets both targets, so the read binding also ends on the earlier draw
    // framebuffer.
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)draw_fbo);
    return lens_flare_unoccluded(read, far);
}

void render_lens_flare(Renderer *r, const float view[16], const float proj[16], Vec3 sun_dir)
{
    if (!r || r->width <= 0 || r->height <= 0) return;
    double s[2];
    float f;
    if (!lens_flare_project(view, proj, sun_dir, s, &f)) return;
    if (!load_program(r)) return;
    bool occlusion = r->scene_depth && r->scene_fbo;
    const float u[2] = {(float)(0.5 * s[0] + 0.5), (float)(0.5 * s[1] + 0.5)};
    GLint vp[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, vp);
    float vw = vp[2] < 1 ? (float)r->width : (float)vp[2], vh = vp[3] < 1 ? (float)r->height : (float)vp[3];
    // This must stay ahead of the state changes below, since returning after them would skip the
    // restore at the end.
    if (occlusion && !sun_in_view(r, u)) return;

    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    // Additive blending weighted by alpha: sprites can brighten the picture but not darken it.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    shader_use(&g_lens_flare.program);
    const int32_t *L = g_lens_flare.loc;
    if (occlusion) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, r->scene_depth);
        // With comparison off, the shader's texture lookup returns the stored depth instead of a
        // shadow-test result.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
        if (L[U_DEPTH] >= 0) glUniform1i(L[U_DEPTH], 0);
    }
    if (L[U_SUN_UV] >= 0) glUniform2f(L[U_SUN_UV], u[0], u[1]);
    if (L[U_VP] >= 0) glUniform2f(L[U_VP], vw, vh);
    if (L[U_OCCLUDE] >= 0) glUniform1i(L[U_OCCLUDE], occlusion ? 1 : 0);
    glBindVertexArray(r->fog_vao ? r->fog_vao : g_lens_flare.vao);
    // Screen coordinates span the same range on both axes, so the width is scaled to keep round
    // sprites round: at 1920x1080 a size of 0.34 becomes about 0.19 across.
    float aspect = (float)r->height / (float)r->width;
    for (const LensFlareElement &e : lens_flare_elements) {
        if (L[U_CENTER] >= 0) glUniform2f(L[U_CENTER], (float)(s[0] * e.position), (float)(s[1] * e.position));
        if (L[U_SIZE] >= 0) glUniform2f(L[U_SIZE], aspect * e.size_x, e.size_y);
        if (L[U_COLOR] >= 0) glUniform4f(L[U_COLOR], e.red, e.green, e.blue, f * e.intensity);
        if (L[U_LOCAL_DEPTH] >= 0) glUniform1i(L[U_LOCAL_DEPTH], occlusion && e.local_depth > 0.5f ? 1 : 0);
        if (L[U_SHAPE] >= 0) glUniform1i(L[U_SHAPE], (int)e.shape);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glBindVertexArray(0);
    if (occlusion) glBindTexture(GL_TEXTURE_2D, 0);
    // These are fixed values, not saved ones, and blending is left enabled.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}
