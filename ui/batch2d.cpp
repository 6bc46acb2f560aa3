// The batched 2D layer: shapes held in one vertex store, grouped into draws by
// program, texture, blending, clip rectangle and viewport; a shape moves into
// an earlier draw of its kind only past draws it does not overlap. A large
// opaque rectangle cuts away the parts of the plain and rounded rectangles held
// before it that it hides, so pixels it paints over are not blended first. One
// vertex array and one buffer carry every draw of a send.
#include "ui/batch2d.h"

#include "render/shader.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kVertexFloats = BATCH2D_VERTEX_FLOATS;   // x, y, u, v, colour, uv rectangle, box w, h, radius, mask
constexpr int kMaxVertices = 16384;
constexpr int kMaxShapes = 4096;
constexpr int kMaxDraws = 512;
constexpr int kLookBack = 64;          // draws searched back for one of the same kind
constexpr float kOccluderArea = 0.25f; // clip-space area (a sixteenth of the viewport) from which an opaque rectangle cuts

const char *const kProgramNames[BATCH2D_PROGRAMS] = {"ui_color", "ui_tex", "ui_round", "ui_round_tex", "ui_glyph"};

struct DrawKey {
    int program, blend;
    uint32_t texture;
    int clip_on, clip[4];
    int viewport[4];
};

struct Shape {
    float box[4];      // clip space: left, bottom, right, top
    int first, count;  // in the vertex store
    int next;          // the next shape of the same draw, -1 none
    int draw;          // the draw it joined
    bool cuttable;     // a fill or rounded rectangle whose box is its geometry (cut by opaque rectangles)
};

struct PendingDraw {
    DrawKey key;
    int head, tail;    // its shapes in the order asked
    int vertices;
    float box[4];      // around all its shapes
};

struct Batch2dState {
    bool gl_tried;
    GLuint programs[BATCH2D_PROGRAMS];
    GLuint vao;
    int depth;                     // nested passes
    bool immediate;                // tests: no batching
    Batch2dCapture *capture;       // benchmarks: the vertices sent
    bool gl_state_known;           // clip and viewport below were read from GL (a pass's start, after each send)
    int clip_on, clip[4], viewport[4];   // framebuffer pixels
    bool into_picture;             // drawing into a kept picture: alpha adds up coverage
    int origin[2];                 // the framebuffer's origin in window pixels (a kept picture's corner)
    int shape_count, draw_count, vertex_count;
    Shape shapes[kMaxShapes];
    PendingDraw draws[kMaxDraws];
    float vertices[kMaxVertices * kVertexFloats];
    float staging[kMaxVertices * kVertexFloats];
    Batch2dStats stats;
};
// The batched layer: its GL objects, the shapes and draws of the pass, and their vertices.
Batch2dState g_batch2d;

bool ensure_gl()
{
    Batch2dState &batch = g_batch2d;
    if (batch.gl_tried) return batch.vao != 0;
    batch.gl_tried = true;
    for (int i = 0; i < BATCH2D_PROGRAMS; i++) {
        batch.programs[i] = shader_program_by_name(kProgramNames[i]);
        if (!batch.programs[i]) continue;
        glUseProgram(batch.programs[i]);
        GLint tex = glGetUniformLocation(batch.programs[i], "u_tex");
        if (tex >= 0) glUniform1i(tex, 0);
    }
    glUseProgram(0);
    glGenVertexArrays(1, &batch.vao);
    return batch.vao != 0;
}

// The clip and viewport GL holds, taken as the layer's own.
void read_gl_state()
{
    Batch2dState &batch = g_batch2d;
    if (batch.gl_state_known) return;
    glGetIntegerv(GL_VIEWPORT, batch.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, batch.clip);
    batch.clip_on = glIsEnabled(GL_SCISSOR_TEST) ? 1 : 0;
    batch.gl_state_known = true;
}

bool same_key(const DrawKey &a, const DrawKey &b)
{
    if (a.program != b.program || a.blend != b.blend || a.texture != b.texture || a.clip_on != b.clip_on) return false;
    if (a.clip_on && std::memcmp(a.clip, b.clip, sizeof a.clip) != 0) return false;
    return std::memcmp(a.viewport, b.viewport, sizeof a.viewport) == 0;
}

// Fragments lie inside their triangles, so boxes that only touch share no pixel.
bool boxes_overlap(const float *a, const float *b) { return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3]; }

bool draw_overlaps(const PendingDraw &d, const float *box)
{
    if (!boxes_overlap(d.box, box)) return false;
    for (int s = d.head; s >= 0; s = g_batch2d.shapes[s].next)
        if (boxes_overlap(g_batch2d.shapes[s].box, box)) return true;
    return false;
}

// Six vertices laid out as batch2d_quad_vertices lays a rectangle.
bool is_rect(const float *v, int count)
{
    if (count != 6) return false;
    auto x = [v](int i) { return v[i * 4]; };
    auto y = [v](int i) { return v[i * 4 + 1]; };
    return x(0) == x(3) && y(0) == y(3) && x(2) == x(4) && y(2) == y(4) && x(0) == x(5) && y(0) == y(1) && x(1) == x(2) &&
           y(2) == y(5) && x(0) != x(1) && y(0) != y(5);
}

// The part of a held rectangle outside an opaque one, as up to four
// rectangles that keep its own edges and the opaque one's; texture
// coordinates follow the position linearly, as across the whole rectangle.
void cut_shape(int index, const float *hole)
{
    Batch2dState &batch = g_batch2d;
    Shape &sh = batch.shapes[index];
    const float *v = batch.vertices + (size_t)sh.first * kVertexFloats;
    // corners: vertex 0 (left, top), vertex 2 (right, bottom)
    float l = v[0], t = v[1], r = v[2 * kVertexFloats], b = v[2 * kVertexFloats + 1];
    float ul = v[2], vt = v[3], ur = v[2 * kVertexFloats + 2], vb = v[2 * kVertexFloats + 3];
    float x0 = std::min(l, r), x1 = std::max(l, r), y0 = std::min(t, b), y1 = std::max(t, b);
    float ix0 = std::max(x0, hole[0]), ix1 = std::min(x1, hole[2]), iy0 = std::max(y0, hole[1]), iy1 = std::min(y1, hole[3]);
    if (!(ix0 < ix1 && iy0 < iy1)) return;
    float pieces[4][4];   // left, bottom, right, top
    int n = 0;
    if (iy0 > y0) pieces[n][0] = x0, pieces[n][1] = y0, pieces[n][2] = x1, pieces[n][3] = iy0, n++;
    if (y1 > iy1) pieces[n][0] = x0, pieces[n][1] = iy1, pieces[n][2] = x1, pieces[n][3] = y1, n++;
    if (ix0 > x0) pieces[n][0] = x0, pieces[n][1] = iy0, pieces[n][2] = ix0, pieces[n][3] = iy1, n++;
    if (x1 > ix1) pieces[n][0] = ix1, pieces[n][1] = iy0, pieces[n][2] = x1, pieces[n][3] = iy1, n++;
    if (batch.vertex_count + n * 6 + 6 > kMaxVertices) return;   // left whole (room kept for the opaque rectangle)
    auto u_at = [&](float x) { return x == l ? ul : x == r ? ur : ul + (ur - ul) * ((x - l) / (r - l)); };
    auto v_at = [&](float y) { return y == t ? vt : y == b ? vb : vt + (vb - vt) * ((y - t) / (b - t)); };
    int first = batch.vertex_count;
    float *out = batch.vertices + (size_t)first * kVertexFloats;
    for (int p = 0; p < n; p++) {
        // the same winding as the rectangle: x from l to r, y from t to b
        float pl = l < r ? pieces[p][0] : pieces[p][2], pr = l < r ? pieces[p][2] : pieces[p][0];
        float pt = t > b ? pieces[p][3] : pieces[p][1], pb = t > b ? pieces[p][1] : pieces[p][3];
        const float xs[6] = {pl, pr, pr, pl, pr, pl}, ys[6] = {pt, pt, pb, pt, pb, pb};
        for (int i = 0; i < 6; i++, out += kVertexFloats) {
            std::memcpy(out, v, kVertexFloats * sizeof(float));   // the look
            out[0] = xs[i], out[1] = ys[i], out[2] = u_at(xs[i]), out[3] = v_at(ys[i]);
        }
    }
    batch.vertex_count += n * 6;
    batch.draws[sh.draw].vertices += n * 6 - sh.count;
    sh.first = first, sh.count = n * 6;
    sh.cuttable = false;   // its pieces are no longer one rectangle
}

// An opaque unclipped fill hides whatever was held under it.
void cut_under(const DrawKey &key, const Batch2dLook &look, const float *xyuv, int count, const float *box)
{
    Batch2dState &batch = g_batch2d;
    if (key.program != BATCH2D_FILL || key.blend != BATCH2D_STRAIGHT || key.clip_on || look.colour[3] < 1.0f ||
        !is_rect(xyuv, count) || (box[2] - box[0]) * (box[3] - box[1]) < kOccluderArea)
        return;
    for (int s = 0; s < batch.shape_count; s++) {
        Shape &sh = batch.shapes[s];
        if (!sh.cuttable || !boxes_overlap(sh.box, box)) continue;
        if (std::memcmp(batch.draws[sh.draw].key.viewport, key.viewport, sizeof key.viewport) != 0) continue;
        cut_shape(s, box);
    }
}

void set_scissor(int on, const int *clip)
{
    if (on) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(clip[0], clip[1], clip[2], clip[3]);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

void capture_vertices(Batch2dCapture *c, int program, int first, int count)
{
    bool glyphs = program == BATCH2D_GLYPH;
    float *out = glyphs ? c->glyphs : c->shapes;
    int *n = glyphs ? &c->glyph_count : &c->shape_count;
    for (int i = 0; i < count && *n < c->max; i++, (*n)++)
        std::memcpy(out + (size_t)*n * 4, g_batch2d.staging + (size_t)(first + i) * kVertexFloats, 4 * sizeof(float));
    if (!c->whole || !c->programs) return;
    for (int i = 0; i < count && c->whole_count < c->max; i++, c->whole_count++) {
        std::memcpy(c->whole + (size_t)c->whole_count * kVertexFloats, g_batch2d.staging + (size_t)(first + i) * kVertexFloats,
                    kVertexFloats * sizeof(float));
        c->programs[c->whole_count] = (uint8_t)program;
    }
}

void send()
{
    Batch2dState &batch = g_batch2d;
    if (batch.draw_count == 0) {
        batch.gl_state_known = false;   // nothing sent, and GL may change all the same before the next shape
        return;
    }
    if (!ensure_gl()) {
        batch.draw_count = batch.shape_count = batch.vertex_count = 0;
        return;
    }
    int total = 0, first[kMaxDraws];
    for (int d = 0; d < batch.draw_count; d++) {
        first[d] = total;
        for (int s = batch.draws[d].head; s >= 0; s = batch.shapes[s].next) {
            const Shape &sh = batch.shapes[s];
            std::memcpy(batch.staging + (size_t)total * kVertexFloats, batch.vertices + (size_t)sh.first * kVertexFloats,
                        (size_t)sh.count * kVertexFloats * sizeof(float));
            total += sh.count;
        }
    }
    GLboolean blend = glIsEnabled(GL_BLEND), depth = glIsEnabled(GL_DEPTH_TEST), cull = glIsEnabled(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    // A buffer of its own for every send: refilling one that draws still
    // queued read would make the driver finish them first.
    GLuint vbo = 0;
    glGenBuffers(1, &vbo);
    glBindVertexArray(batch.vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)total * kVertexFloats * (GLsizeiptr)sizeof(float), batch.staging, GL_STREAM_DRAW);
    const int stride = kVertexFloats * 4;
    const int sizes[5] = {2, 2, 4, 4, 4}, offsets[5] = {0, 2, 4, 8, 12};
    for (int i = 0; i < 5; i++) {
        glEnableVertexAttribArray((GLuint)i);
        glVertexAttribPointer((GLuint)i, sizes[i], GL_FLOAT, GL_FALSE, stride, (void *)(size_t)(offsets[i] * 4));
    }
    const DrawKey *last = nullptr;
    for (int d = 0; d < batch.draw_count; d++) {
        const DrawKey &k = batch.draws[d].key;
        if (!batch.programs[k.program] || batch.draws[d].vertices == 0) continue;
        if (!last || last->program != k.program) glUseProgram(batch.programs[k.program]);
        if (!last || last->blend != k.blend)
            glBlendFuncSeparate(k.blend == BATCH2D_PREMULTIPLIED ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                batch.into_picture || k.blend == BATCH2D_PREMULTIPLIED ? GL_ONE : GL_SRC_ALPHA,
                                GL_ONE_MINUS_SRC_ALPHA);
        if (!last || last->texture != k.texture) glBindTexture(GL_TEXTURE_2D, k.texture);
        if (!last || last->clip_on != k.clip_on || std::memcmp(last->clip, k.clip, sizeof k.clip) != 0) set_scissor(k.clip_on, k.clip);
        if (!last || std::memcmp(last->viewport, k.viewport, sizeof k.viewport) != 0)
            glViewport(k.viewport[0], k.viewport[1], k.viewport[2], k.viewport[3]);
        glDrawArrays(GL_TRIANGLES, first[d], batch.draws[d].vertices);
        batch.stats.draws++;
        if (batch.capture) capture_vertices(batch.capture, k.program, first[d], batch.draws[d].vertices);
        last = &k;
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &vbo);   // kept by GL until the draws that read it are done
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (!blend) glDisable(GL_BLEND);
    if (depth) glEnable(GL_DEPTH_TEST);
    if (cull) glEnable(GL_CULL_FACE);
    // GL is left with the clip and viewport the shapes to come were given.
    set_scissor(batch.clip_on, batch.clip);
    glViewport(batch.viewport[0], batch.viewport[1], batch.viewport[2], batch.viewport[3]);
    batch.draw_count = batch.shape_count = batch.vertex_count = 0;
    batch.gl_state_known = false;   // whatever draws with GL next may change them
}

} // namespace

Batch2dLook batch2d_look(float r, float g, float b, float a)
{
    Batch2dLook look = {};
    look.colour[0] = r, look.colour[1] = g, look.colour[2] = b, look.colour[3] = a;
    look.uv_rect[2] = look.uv_rect[3] = 1;
    return look;
}

void batch2d_begin()
{
    if (g_batch2d.depth++ == 0) g_batch2d.gl_state_known = false;
}

void batch2d_end()
{
    if (g_batch2d.depth <= 0) return;
    if (--g_batch2d.depth == 0) send();
}

void batch2d_flush() { send(); }
bool batch2d_in_pass() { return g_batch2d.depth > 0; }

bool batch2d_ready()
{
    if (!ensure_gl()) return false;
    for (uint32_t program : g_batch2d.programs)
        if (!program) return false;
    return true;
}

void batch2d_clip(int x, int y, int w, int h)
{
    Batch2dState &batch = g_batch2d;
    read_gl_state();
    batch.clip_on = 1;
    batch.clip[0] = x - batch.origin[0], batch.clip[1] = y - batch.origin[1];
    batch.clip[2] = std::max(0, w), batch.clip[3] = std::max(0, h);
    set_scissor(1, batch.clip);
}

void batch2d_unclip()
{
    Batch2dState &batch = g_batch2d;
    read_gl_state();
    batch.clip_on = 0;
    glDisable(GL_SCISSOR_TEST);
}

void batch2d_viewport(int x, int y, int w, int h)
{
    Batch2dState &batch = g_batch2d;
    read_gl_state();
    x -= batch.origin[0], y -= batch.origin[1];
    batch.viewport[0] = x, batch.viewport[1] = y, batch.viewport[2] = w, batch.viewport[3] = h;
    glViewport(x, y, w, h);
}

void batch2d_into_picture(bool on, int origin_x, int origin_y)
{
    Batch2dState &batch = g_batch2d;
    send();
    batch.into_picture = on;
    batch.origin[0] = on ? origin_x : 0, batch.origin[1] = on ? origin_y : 0;
    batch.gl_state_known = false;
}

void batch2d_triangles(Batch2dProgram program, uint32_t texture, Batch2dBlend blend, const Batch2dLook &look,
                       const float *xyuv, int count)
{
    Batch2dState &batch = g_batch2d;
    if (!xyuv || count <= 0 || count > kMaxVertices || program < 0 || program >= BATCH2D_PROGRAMS) return;
    bool textured = program == BATCH2D_IMAGE || program == BATCH2D_ROUND_IMAGE || program == BATCH2D_GLYPH;
    if (textured && texture == 0) return;
    if (!textured) texture = 0;
    if (batch.vertex_count + count > kMaxVertices || batch.shape_count >= kMaxShapes) send();
    read_gl_state();
    DrawKey key = {program, blend, texture, batch.clip_on, {0, 0, 0, 0}, {batch.viewport[0], batch.viewport[1], batch.viewport[2], batch.viewport[3]}};
    if (batch.clip_on) std::memcpy(key.clip, batch.clip, sizeof key.clip);

    Shape sh;
    sh.box[0] = sh.box[2] = xyuv[0], sh.box[1] = sh.box[3] = xyuv[1];
    for (int i = 1; i < count; i++) {
        float x = xyuv[i * 4], y = xyuv[i * 4 + 1];
        sh.box[0] = std::min(sh.box[0], x), sh.box[2] = std::max(sh.box[2], x);
        sh.box[1] = std::min(sh.box[1], y), sh.box[3] = std::max(sh.box[3], y);
    }
    cut_under(key, look, xyuv, count, sh.box);
    int target = -1;
    for (int d = batch.draw_count - 1; d >= 0 && d >= batch.draw_count - kLookBack; d--) {
        const PendingDraw &pd = batch.draws[d];
        if (same_key(pd.key, key)) {
            target = d;
            break;
        }
        if (std::memcmp(pd.key.viewport, key.viewport, sizeof key.viewport) != 0 || draw_overlaps(pd, sh.box)) break;
    }
    if (target < 0) {
        if (batch.draw_count >= kMaxDraws) send();
        target = batch.draw_count++;
        PendingDraw &pd = batch.draws[target];
        pd.key = key;
        pd.head = pd.tail = -1;
        pd.vertices = 0;
        std::memcpy(pd.box, sh.box, sizeof pd.box);
    }
    sh.first = batch.vertex_count, sh.count = count, sh.next = -1, sh.draw = target;
    sh.cuttable = (program == BATCH2D_FILL || program == BATCH2D_ROUND) && is_rect(xyuv, count);
    float *v = batch.vertices + (size_t)batch.vertex_count * kVertexFloats;
    for (int i = 0; i < count; i++, v += kVertexFloats) {
        std::memcpy(v, xyuv + i * 4, 4 * sizeof(float));
        std::memcpy(v + 4, look.colour, 4 * sizeof(float));
        std::memcpy(v + 8, look.uv_rect, 4 * sizeof(float));
        v[12] = look.size[0], v[13] = look.size[1], v[14] = look.radius, v[15] = look.mask;
    }
    batch.vertex_count += count;
    int index = batch.shape_count++;
    batch.shapes[index] = sh;
    PendingDraw &pd = batch.draws[target];
    if (pd.tail >= 0) batch.shapes[pd.tail].next = index;
    else pd.head = index;
    pd.tail = index;
    pd.vertices += count;
    pd.box[0] = std::min(pd.box[0], sh.box[0]), pd.box[1] = std::min(pd.box[1], sh.box[1]);
    pd.box[2] = std::max(pd.box[2], sh.box[2]), pd.box[3] = std::max(pd.box[3], sh.box[3]);
    batch.stats.shapes++;
    batch.stats.vertices += count;
    if (program == BATCH2D_GLYPH) batch.stats.glyph_vertices += count;
    if (batch.depth == 0 || batch.immediate) send();
}

void batch2d_quad_vertices(float out[24], int vw, int vh, float x, float y, float w, float h, float u0, float v0,
                           float u1, float v1)
{
    vw = std::max(vw, 1), vh = std::max(vh, 1);
    float l = x / vw * 2 - 1, r = (x + w) / vw * 2 - 1, t = 1 - y / vh * 2, b = 1 - (y + h) / vh * 2;
    const float q[24] = {l, t, u0, v0, r, t, u1, v0, r, b, u1, v1, l, t, u0, v0, r, b, u1, v1, l, b, u0, v1};
    std::memcpy(out, q, sizeof q);
}

Batch2dStats batch2d_stats() { return g_batch2d.stats; }
void batch2d_stats_reset() { g_batch2d.stats = Batch2dStats{}; }
void batch2d_set_immediate(bool on) { g_batch2d.immediate = on; }
void batch2d_set_capture(Batch2dCapture *capture) { g_batch2d.capture = capture; }
