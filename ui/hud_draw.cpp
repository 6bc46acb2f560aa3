// HUD drawing primitives: the shared streaming buffer and quad program, the
// 8x8 font atlas made at build time, the white and soft-disc textures, quads,
// nine-slice panels, capsules, shadowed icons and badges, wedges, shadowed
// text; word wrap and the chat input's character wrap and hit test; cutting
// UTF-8 on whole characters; and the name colour table with its hash default.
#include "ui/hud.h"

#include <GL/glew.h>

#include "platform/log.h"
#include "render/gl_util.h"
#include "ui/batch2d.h"
#include "ui/hud_program.h"
#include "ui/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Also the most draw_vertices accepts in one call.
constexpr int HUD_VERTICES = 1200;   // of the shared buffer, 16 bytes each

// HUD drawing's state: its draw counts, the 2D pass's nesting with the GL state it
// gives back, the icons already given clamped edges, and the friends panel's reader.
static struct {
    // Counts accumulate until hud_stats_reset; nothing else in this file clears them.
    HudStats stats;
    // The 2D state of HUD drawing; the caller's depth test, culling and blending
    // come back at the end (the outermost pair of nested calls restores them).
    // The pair is one pass of the batched layer: the outermost end sends it.
    struct {
        int depth;
        GLboolean depth_test, cull, blend;
    } pass;
    uint32_t clamped[HUD_ICON_COUNT + 2];   // the icon each slot last had clamped
    // What the friends panel knows of a user: 1 friend, 2 or 3 a request sent or
    // received; the panel registers its reader at start-up.
    HudFriendStatusFn friend_status;
} g_hud_draw;

HudStats hud_stats() { return g_hud_draw.stats; }
void hud_stats_reset() { g_hud_draw.stats = HudStats{}; }

float hud_text_draw(const char *text, int w, int h, float x, float y, float size, float r, float g, float b, float a)
{
    if (!text) return 0;
    for (const char *p = text; *p;) {
        int32_t cp;
        p = utf8_next(p, &cp);
        // Only code points above 32 count, so spaces and control characters are left out of the
        // glyph total.
        g_hud_draw.stats.glyphs += cp > 32;
    }
    return text_draw(text, w, h, x, y, size, r, g, b, a);
}

// ---- GL objects ------------------------------------------------------------------------------

static uint32_t make_texture(int w, int h, GLenum format, const unsigned char *pixels, GLint filter)
{
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);   // the one-channel atlas has rows of any length
    uint32_t t = gl_make_texture_2d(format == GL_RED ? GL_R8 : GL_RGBA8, format, GL_UNSIGNED_BYTE, w, h, pixels, filter,
                                    GL_CLAMP_TO_EDGE);
    // Back to OpenGL's default, so that later uploads elsewhere do not inherit the tight packing.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return t;
}

// The 8x8 atlas of printable ASCII (16 glyphs a row, 128 x 48, one channel),
// written at build time as a binary PGM; null when it is missing or malformed.
static bool read_font_atlas(unsigned char out[128 * 48])
{
    size_t size = 0;
    unsigned char *bytes = asset_read_file("assets/textures/font8x8.pgm", &size);
    if (!bytes) return false;
    const char header[] = "P5\n128 48\n255\n";
    // Leaves out the string's terminator: the header is 14 bytes, so the file must be exactly 14 +
    // 6144 = 6158 bytes long.
    size_t hn = sizeof header - 1;
    // The size is compared first, so memcmp does not read beyond a short file.
    bool ok = size == hn + 128 * 48 && std::memcmp(bytes, header, hn) == 0;
    if (ok) std::memcpy(out, bytes + hn, 128 * 48);
    // The buffer belongs to this function and is freed on both outcomes; the pixels have been
    // copied out by then.
    free(bytes);
    return ok;
}

// Needs a current GL context. A missing program or atlas is logged and leaves its handle unset,
// yet the HUD still becomes ready.
void hud_create_gl_objects(Hud *hud)
{
    if (!hud) return;
    gl_make_quad_buffer(&hud->quad_vao, &hud->quad_vbo, HUD_VERTICES * 16);

    // One "ui_quad" program for the HUD and the screen flash.
    const Hud2dProgram *quad = hud_program_init() ? hud_program() : nullptr;
    // With program 0 draw_vertices returns early, so quads are skipped while the rest of the HUD
    // goes on working.
    hud->quad_program = quad ? quad->program : 0;
    if (!hud->quad_program) log_error("Quad shader failed to load\n");
    // A uniform location of -1 is ignored by OpenGL, which makes it a harmless value when there is
    // no program.
    hud->quad_u_projection = quad ? quad->projection : -1;
    hud->quad_u_tex = quad ? quad->sampler : -1;
    hud->quad_u_alpha = quad ? quad->opacity : -1;
    hud->quad_u_tint = quad ? quad->colour : -1;
    hud->quad_u_mask_tint = quad ? quad->extra : -1;

    static unsigned char atlas[128 * 48];
    if (read_font_atlas(atlas)) hud->font_texture = make_texture(128, 48, GL_RED, atlas, GL_NEAREST);
    else log_error("[HUD] Font atlas missing\n");
    const unsigned char white[4] = {255, 255, 255, 255};
    hud->white_texture = make_texture(1, 1, GL_RGBA, white, GL_NEAREST);
    static unsigned char disc[64 * 64 * 4];
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // The centre of a 64 pixel square lies between pixels 31 and 32, hence 31.5.
            float d = std::hypot(x - 31.5f, y - 31.5f);
            unsigned char *p = disc + (y * 64 + x) * 4;
            p[0] = p[1] = p[2] = 255;
            // Opaque up to a distance of 30.5 and clear from 31.5, with a one pixel ramp between:
            // distance 31 gives 0.5 and is stored as 128. The ramp gives pills smooth edges.
            p[3] = (unsigned char)std::lround(std::clamp(1 - (d - 30.5f), 0.0f, 1.0f) * 255);
        }
    hud->disc_texture = make_texture(64, 64, GL_RGBA, disc, GL_LINEAR);
    // Set last, because the drawing functions take it as the sign that the objects exist.
    hud->ready = 1;
}

// Deletes just what hud_create_gl_objects made for this HUD. The quad program is shared through
// hud_program and is left alone, as are the icons.
void hud_release_gl_objects(Hud *hud)
{
    if (!hud) return;
    GLuint tex[] = {hud->font_texture, hud->white_texture, hud->disc_texture};
    for (GLuint t : tex)
        if (t) glDeleteTextures(1, &t);
    if (hud->quad_vbo) glDeleteBuffers(1, &hud->quad_vbo);
    if (hud->quad_vao) glDeleteVertexArrays(1, &hud->quad_vao);
    // Zeroed handles make a second call do nothing, and ready 0 stops further drawing.
    hud->font_texture = hud->white_texture = hud->disc_texture = hud->quad_vbo = hud->quad_vao = 0;
    hud->ready = 0;
}

// Icons arrive from the asynchronous loader with repeating edges; panels cut
// into nine slices need clamped ones.
void hud_clamp_icons(Hud *hud)
{
    // Cheap enough to call repeatedly: a slot is touched only when its texture differs from the
    // one last clamped there.
    if (!hud) return;
    uint32_t ids[HUD_ICON_COUNT + 2];
    std::memcpy(ids, hud->icons, sizeof hud->icons);
    // The two icons held outside the icons array take the last two slots.
    ids[HUD_ICON_COUNT] = hud->music_icon, ids[HUD_ICON_COUNT + 1] = hud->more_icon;
    for (int i = 0; i < HUD_ICON_COUNT + 2; i++) {
        if (!ids[i] || ids[i] == g_hud_draw.clamped[i]) continue;
        glBindTexture(GL_TEXTURE_2D, ids[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        g_hud_draw.clamped[i] = ids[i];
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void hud_begin_2d(int w, int h)
{
    // Only the outermost call saves the caller's state; an inner one would record the HUD's own
    // settings and hud_end_2d would then restore those.
    if (g_hud_draw.pass.depth++ == 0) {
        g_hud_draw.pass.depth_test = glIsEnabled(GL_DEPTH_TEST);
        g_hud_draw.pass.cull = glIsEnabled(GL_CULL_FACE);
        g_hud_draw.pass.blend = glIsEnabled(GL_BLEND);
    }
    batch2d_begin();
    batch2d_viewport(0, 0, w, h);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    // The blend function is not among the saved state, so a caller with other needs sets it again
    // after the pass.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void hud_end_2d()
{
    // An end without a matching begin is ignored and cannot drive the depth below zero.
    if (g_hud_draw.pass.depth <= 0) return;
    // Comes before the restoring, so that the batched triangles are sent while the 2D state still
    // holds.
    batch2d_end();
    if (--g_hud_draw.pass.depth > 0) return;
    // The pass turned depth test and culling off and blending on, so each needs putting back in
    // one direction only.
    if (g_hud_draw.pass.depth_test) glEnable(GL_DEPTH_TEST);
    if (g_hud_draw.pass.cull) glEnable(GL_CULL_FACE);
    if (!g_hud_draw.pass.blend) glDisable(GL_BLEND);
}

// ---- primitives ------------------------------------------------------------------------------

// Triangles of window-pixel (x, y, u, v) vertices through the batched layer:
// the image program with the tint, opacity and mask, or the fill program for
// the white texture (the same colour, without a texture read).
static void draw_vertices(Hud *hud, uint32_t tex, int w, int h, const float *v, int count, float r, float g, float b,
                          float a, float mask)
{
    // The common gate for quads, panels and wedges. A texture of 0, as for an icon not loaded yet,
    // draws nothing, so callers need no test of their own; the count limit protects the clip
    // array.
    if (!hud || !hud->ready || !hud->quad_program || !tex || count <= 0 || count > HUD_VERTICES || w <= 0 || h <= 0) return;
    float clip[HUD_VERTICES * 4];
    // Window pixels have y pointing down, clip space has it pointing up, hence the negative scale.
    // At width 800, x 0 becomes -1 and x 400 becomes 0; y 0 becomes 1, the top edge.
    const float sx = 2.0f / w, sy = -2.0f / h;
    for (int i = 0; i < count; i++) {
        clip[i * 4] = v[i * 4] * sx - 1, clip[i * 4 + 1] = v[i * 4 + 1] * sy + 1;
        clip[i * 4 + 2] = v[i * 4 + 2], clip[i * 4 + 3] = v[i * 4 + 3];
    }
    Batch2dLook look = batch2d_look(r, g, b, a);
    look.mask = mask;
    if (tex == hud->white_texture) batch2d_triangles(BATCH2D_FILL, 0, BATCH2D_STRAIGHT, look, clip, count);
    else batch2d_triangles(BATCH2D_IMAGE, tex, BATCH2D_STRAIGHT, look, clip, count);
    // Counts accepted calls, not GL draw calls, since the batched layer decides what is sent
    // together.
    g_hud_draw.stats.draws++;
    g_hud_draw.stats.vertices += count;
}

// Six vertices of a rectangle with a texture rectangle.
static float *put_rect(float *v, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1)
{
    // Two triangles that share the diagonal from the upper left to the lower right corner, four
    // floats to a vertex.
    const float q[24] = {x0, y0, u0, v0, x1, y0, u1, v0, x1, y1, u1, v1, x0, y0, u0, v0, x1, y1, u1, v1, x0, y1, u0, v1};
    std::memcpy(v, q, sizeof q);
    // Returns the next free position, so that calls can be chained to fill one array.
    return v + 24;
}

void hud_draw_quad(Hud *hud, uint32_t tex, int w, int h, float x, float y, float qw, float qh, float r, float g, float b,
                   float a, float mask)
{
    float v[24];
    put_rect(v, x, y, x + qw, y + qh, 0, 0, 1, 1);
    draw_vertices(hud, tex, w, h, v, 6, r, g, b, a, mask);
}

void hud_draw_image(Hud *hud, uint32_t tex, int w, int h, float x, float y, float qw, float qh, const float uv[4], float r,
                    float g, float b, float a)
{
    // uv holds the left, top, right and bottom texture coordinates in that order.
    if (a <= 0.01f || !uv) return;
    float v[24];
    put_rect(v, x, y, x + qw, y + qh, uv[0], uv[1], uv[2], uv[3]);
    draw_vertices(hud, tex, w, h, v, 6, r, g, b, a, 0);
}

void hud_draw_nine_slice(Hud *hud, uint32_t tex, int w, int h, float x, float y, float qw, float qh, float corner, float a,
                         float border)
{
    const float white[3] = {1, 1, 1};
    hud_draw_nine_slice_tinted(hud, tex, w, h, x, y, qw, qh, corner, white, a, border);
}

void hud_draw_nine_slice_tinted(Hud *hud, uint32_t tex, int w, int h, float x, float y, float qw, float qh, float corner,
                                const float tint[3], float a, float border)
{
    // border is the part of the texture taken up by the frame, as a fraction; zero or less selects
    // 1/11. corner is its size on screen in pixels.
    float c = corner, l = border > 0 ? border : 1.0f / 11;
    // Two corners must fit, or the middle slices would turn inside out: with corner 8 a width of
    // 10 is drawn as 16.
    qw = std::max(qw, 2 * c), qh = std::max(qh, 2 * c);
    const float xs[4] = {x, x + c, x + qw - c, x + qw}, ys[4] = {y, y + c, y + qh - c, y + qh};
    const float us[4] = {0, l, 1 - l, 1};
    // Nine rectangles of six vertices. Corners keep their size, edges stretch along one axis and
    // the centre along both.
    float v[54 * 4], *p = v;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) p = put_rect(p, xs[i], ys[j], xs[i + 1], ys[j + 1], us[i], us[j], us[i + 1], us[j + 1]);
    draw_vertices(hud, tex, w, h, v, 54, tint[0], tint[1], tint[2], a, 0);
}

void hud_draw_pill(Hud *hud, int w, int h, float x, float y, float qw, float qh, float r, float g, float b, float a)
{
    if (!hud || !hud->disc_texture || !hud->white_texture || qw < 0.5f || qh < 0.5f || a <= 0.01f) return;
    // Too narrow for two round ends: a single disc as wide as the shape is drawn, centred
    // vertically.
    if (qw <= qh) {
        hud_draw_quad(hud, hud->disc_texture, w, h, x, y + (qh - qw) / 2, qw, qw, r, g, b, a, 0);
        return;
    }
    hud_draw_quad(hud, hud->disc_texture, w, h, x, y, qh, qh, r, g, b, a, 0);
    // Runs from the centre of one disc to that of the other: for 40 by 10 the discs sit at x and x
    // + 30, the strip from x + 5 to x + 35. Below half a pixel it is left out.
    if (qw - qh > 0.5f) hud_draw_quad(hud, hud->white_texture, w, h, x + qh / 2, y, qw - qh, qh, r, g, b, a, 0);
    hud_draw_quad(hud, hud->disc_texture, w, h, x + qw - qh, y, qh, qh, r, g, b, a, 0);
}

void hud_draw_icon_shadowed(Hud *hud, uint32_t tex, int w, int h, float x, float y, float size, float r, float g, float b,
                            float mask)
{
    // The shadow goes first so that the icon covers it; its offset is fixed in pixels and does not
    // grow with size.
    hud_draw_quad(hud, tex, w, h, x + 1.5f, y + 1.5f, size, size, 0, 0, 0, 0.75f, mask);
    hud_draw_quad(hud, tex, w, h, x, y, size, size, r, g, b, 1, mask);
}

void hud_draw_badge_icon(Hud *hud, uint32_t tex, int w, int h, float x, float y, float size)
{
    if (!hud || !tex) return;
    // tex is known to be non-zero here, so icons that are not loaded cannot match by both being 0.
    bool friendly = tex == hud->icons[HUD_ICON_BADGE_FRIEND] || tex == hud->icons[HUD_ICON_BADGE_FRIEND_REQUEST];
    if (friendly) hud_draw_icon_shadowed(hud, tex, w, h, x, y, size, 1, 1, 1, 1);
    else hud_draw_icon_shadowed(hud, tex, w, h, x, y, size, 0.91f, 0.627f, 0, 0);
}

// One reader serves every HUD record; until it is registered each user has status 0 and gets no
// friend badge.
void hud_set_friend_status_reader(HudFriendStatusFn fn) { g_hud_draw.friend_status = fn; }
static int friend_status(const void *panel, int32_t user_id)
{
    return g_hud_draw.friend_status ? g_hud_draw.friend_status(panel, user_id) : 0;
}

// Fills out with the textures to draw, left to right, and returns their number: at most six from
// the flags plus one for friendship, which is why out holds seven.
int hud_badge_icons(const Hud *hud, int32_t user_id, uint8_t flags, uint32_t out[7])
{
    if (!hud || !out) return 0;
    // The order of the entries sets the order of the badges, independently of the bit numbers.
    static const struct {
        int icon, bit;
    } order[] = {{HUD_ICON_BADGE_SHIELD, 2}, {HUD_ICON_BADGE_JUNIOR, 4}, {HUD_ICON_BADGE_TESTER, 3},
                 {HUD_ICON_BADGE_CREATOR, 1}, {HUD_ICON_BADGE_CONTENT_CREATOR, 5}, {HUD_ICON_BADGE_VERIFIED, 0}};
    int n = 0;
    for (const auto &o : order)
        if (flags & (1u << o.bit) && hud->icons[o.icon]) out[n++] = hud->icons[o.icon];
    // User 0 is not looked up; chat lines without a sender, such as notices, carry that number.
    if (user_id != 0 && hud->friends_panel) {
        int st = friend_status(hud->friends_panel, user_id);
        uint32_t t = st == 1 ? hud->icons[HUD_ICON_BADGE_FRIEND] : (st == 2 || st == 3 ? hud->icons[HUD_ICON_BADGE_FRIEND_REQUEST] : 0);
        if (t) out[n++] = t;
    }
    return n;
}

void hud_draw_wedge(Hud *hud, uint32_t tex, int w, int h, float cx, float cy, float radius, float a0, float a1, float r,
                    float g, float b, float a)
{
    if (a <= 0.01f || radius < 1) return;
    // Pushes the outer corners out so that the straight edge between them still reaches the
    // circle: a quarter turn needs radius / 0.707, or 1.414 times the radius. The 0.2 limits this
    // to five times for wide angles.
    float far = radius / std::max(0.2f, std::cos((a0 - a1) / 2));
    // Angles start at the top and run clockwise: 0 points straight up and a quarter turn points
    // right.
    float pts[3][2] = {{cx, cy}, {cx + far * std::sin(a0), cy - far * std::cos(a0)}, {cx + far * std::sin(a1), cy - far * std::cos(a1)}};
    float v[12];
    for (int i = 0; i < 3; i++) {
        v[i * 4] = pts[i][0], v[i * 4 + 1] = pts[i][1];
        // Maps the square around the circle to the whole texture, so neighbouring wedges join into
        // one picture. The pushed-out corners fall outside 0 to 1.
        v[i * 4 + 2] = (pts[i][0] - (cx - radius)) / (2 * radius);
        v[i * 4 + 3] = 1 - (pts[i][1] - (cy - radius)) / (2 * radius);
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    draw_vertices(hud, tex, w, h, v, 3, r, g, b, a, 0);
}

void hud_text(const char *text, int w, int h, float x, float y, float size, float r, float g, float b, float a, float shadow_a)
{
    if (!text || !text[0] || a <= 0.001f) return;
    // The shadow is drawn one pixel down and right, before the text; a shadow_a of 0 leaves it
    // out.
    if (shadow_a > 0) hud_text_draw(text, w, h, x + 1, y + 1, size, 0, 0, 0, shadow_a);
    hud_text_draw(text, w, h, x, y, size, r, g, b, a);
}

void hud_draw_text_shadowed(Hud *hud, const char *text, int w, int h, float x, float y, float f)
{
    if (!hud || !hud->ready || !text || !text[0]) return;
    // Opens its own pass, so it works on its own as well as inside another pass, where the two
    // simply nest.
    hud_begin_2d(w, h);
    hud_text(text, w, h, x, y, 8 * f, 1, 1, 1, 0.9f, 0.6f);
    hud_end_2d();
}

// ---- text layout -----------------------------------------------------------------------------

static float width_of(const char *bytes, int n, float size) { return textfield_measure_range(bytes, n, size); }

// Breaks text at blanks into at most max_lines rows. If 11 characters fit, "hello big world" stops
// after "hello big w", goes back to the blank at index 9 and gives "hello big" and "world". Text
// beyond max_lines is dropped.
int hud_wrap_text(const char *text, char lines[][HUD_LINE_BYTES], int max_lines, float width, float size)
{
    if (!lines || max_lines < 1) return 0;
    float wmax = std::max(width, 4.0f);
    const char *p = text ? text : "";
    int count = 0;
    while (*p && count < max_lines) {
        while (*p == ' ') p++;
        // At the start of a row a newline is skipped, so empty lines in the text take up no row.
        if (*p == '\n') {
            p++;
            continue;
        }
        if (!*p) break;
        int n = 0, last_blank = -1;
        while (p[n] && p[n] != '\n') {
            int next = n + utf8_decode(p + n, 4, nullptr);   // whole code points (a malformed sequence counts as one)
            // Leaves room for the terminator, so a row can also end because its bytes run out
            // before its width does.
            if (next > HUD_LINE_BYTES - 1) break;
            if (width_of(p, next, size) > wmax && n > 0) {
                // At the last blank, unless the text ends with the byte that overflows.
                if (last_blank > 0 && p[next]) n = last_blank;
                break;
            }
            // The index of the blank itself, so a row cut there does not include it; the next row
            // skips it.
            if (p[n] == ' ') last_blank = n;
            n = next;
        }
        if (n == 0) n = utf8_decode(p, 4, nullptr);   // every line takes at least one character
        int end = n;
        while (end > 0 && p[end - 1] == ' ') end--;
        if (end > 0) {
            std::memcpy(lines[count], p, (size_t)end);
            lines[count][end] = '\0';
            count++;
        }
        // Moves on by what was consumed, not by the trimmed length, so the trailing blanks are not
        // read again.
        p += n;
        if (*p == '\n') p++;
    }
    // Empty or blank text still gives one empty row, so callers with valid arguments get at least
    // 1.
    if (count == 0) {
        lines[0][0] = '\0';
        count = 1;
    }
    return count;
}

// Breaks between any two characters and drops nothing, blanks included, so each start is a byte
// offset into the input. If two characters fit, "abcde" gives starts 0, 2 and 4. starts needs room
// for 8.
int chat_input_wrap(const char *text, int length, int *starts, float width, float size)
{
    if (!starts) return 0;
    starts[0] = 0;
    int lines = 1;
    for (int i = 0; text && i < length;) {
        int next = textfield_next_char(text, length, i);
        // The second test lets a character wider than the line stand alone instead of opening
        // empty lines without end.
        if (width_of(text + starts[lines - 1], next - starts[lines - 1], size) > width && i > starts[lines - 1]) {
            // Further text stays on the eighth line, so every byte of the input still belongs to a
            // line.
            if (lines == 8) break;
            starts[lines++] = i;
        }
        i = next;
    }
    return lines;
}

// Turns a window position into a byte offset in the input. It relies on the layout stored by
// chat_draw, so callers test input_layout_valid first.
int chat_input_hit_test(const Hud *hud, float x, float y)
{
    if (!hud) return 0;
    float left = hud->input_rect.x + hud->input_pad, top = hud->input_rect.y + hud->input_pad;
    if (hud->input_len <= 0) return textfield_hit_test(hud->input, 0, 0, x - left, hud->input_text_size);
    int starts[8];
    int n = chat_input_wrap(hud->input, hud->input_len, starts, hud->input_wrap_w, hud->input_text_size);
    int line = hud->input_line_h > 0.5f ? std::max(0, (int)std::floor((y - top) / hud->input_line_h)) : 0;
    // Below the text the last line is used, so x still picks the character.
    if (line >= n) return textfield_hit_test(hud->input, starts[n - 1], hud->input_len, x - left, hud->input_text_size);
    int end = line + 1 < n ? starts[line + 1] : hud->input_len;
    return textfield_hit_test(hud->input, starts[line], end, x - left, hud->input_text_size);
}

// ---- name colours ----------------------------------------------------------------------------

static const unsigned char kNameColors[8][3] = {{253, 41, 67},   {1, 162, 255},   {2, 184, 87},    {107, 50, 124},
                                                {218, 133, 65},  {245, 205, 48},  {232, 186, 200}, {215, 197, 154}};

// Adds and subtracts the bytes in groups of two, counted from the end, and takes the sum modulo 8.
// For "Ann" that is -65 + 110 + 110 = 155, so entry 3. The same name gets the same colour each
// time; null gives entry 0.
void name_hash_color(const char *name, float *r, float *g, float *b)
{
    int n = name ? (int)std::strlen(name) : 0, sum = 0;
    for (int k = 0; k < n; k++) {
        int rk = (n % 2 == 0) ? n - k : n - k - 1;
        // Read as unsigned, so non-ASCII names give the same sum whether or not char is signed.
        int v = (unsigned char)name[k];
        sum += (rk % 4 == 2 || rk % 4 == 3) ? -v : v;
    }
    // In C++ the remainder of a negative sum is negative; adding 8 brings it into range, so -3
    // becomes 5.
    int c = ((sum % 8) + 8) % 8;
    *r = kNameColors[c][0] / 255.0f, *g = kNameColors[c][1] / 255.0f, *b = kNameColors[c][2] / 255.0f;
}

// A colour set for exactly this name wins, otherwise the hash decides. A null hud goes straight to
// the hash.
void hud_name_color(const Hud *hud, const char *name, float *r, float *g, float *b)
{
    if (hud && name)
        for (const HudNameColor &e : hud->name_colors)
            if (e.used && std::strcmp(e.name, name) == 0) {
                *r = e.r, *g = e.g, *b = e.b;
                return;
            }
    name_hash_color(name, r, g, b);
}

void hud_set_name_color(Hud *hud, const char *name, bool set, float r, float g, float b)
{
    if (!hud || !name || !name[0]) return;
    char key[HUD_NAME_BYTES];
    // Cut to the stored size before comparing, so a long name finds its own shortened entry again.
    utf8_copy(key, sizeof key, name, (int)std::strlen(name));
    HudNameColor *free_entry = nullptr;
    for (HudNameColor &e : hud->name_colors) {
        if (e.used && std::strcmp(e.name, key) == 0) {
            if (set) e.r = r, e.g = g, e.b = b;
            else e = HudNameColor{};
            // With set false the entry is emptied, which frees it and brings the hash colour back.
            return;
        }
        // The search goes on after the first free entry, because the name may be stored further
        // along and would otherwise be entered twice.
        if (!e.used && !free_entry) free_entry = &e;
    }
    // Removing an unknown name changes nothing, and with a full table a new name is ignored and
    // keeps its hash colour.
    if (!set || !free_entry) return;
    std::memcpy(free_entry->name, key, sizeof key);
    free_entry->r = r, free_entry->g = g, free_entry->b = b;
    free_entry->used = 1;
}

void hud_clear_name_colors(Hud *hud)
{
    // All zero means that no entry is in use, so each name falls back to its hash colour.
    if (hud) std::memset(hud->name_colors, 0, sizeof hud->name_colors);
}
