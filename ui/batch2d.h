// The batched 2D layer: every rectangle, image and glyph of a 2D pass is held
// between batch2d_begin and batch2d_end and sent in as few draws as their
// programs, textures, blending, clip rectangles and viewports allow. A shape
// joins the last draw of its kind when it overlaps nothing asked for since,
// so the picture is the one the shapes drawn in order would give. Outside a
// pass every shape is drawn at once. Programs "ui_color", "ui_tex",
// "ui_round", "ui_round_tex", "ui_glyph" (one vertex layout). Main thread only.
#pragma once

#include <cstdint>

enum Batch2dProgram {
    BATCH2D_FILL,          // the colour
    BATCH2D_IMAGE,         // texture times tint; mask 1 fills the texture's alpha with the tint
    BATCH2D_ROUND,         // the colour inside a rounded box
    BATCH2D_ROUND_IMAGE,   // the texture inside a rounded box (uv_rect: the part of the image shown)
    BATCH2D_GLYPH,         // coverage of a one-channel glyph atlas in the colour
    BATCH2D_PROGRAMS
};
enum Batch2dBlend { BATCH2D_STRAIGHT, BATCH2D_PREMULTIPLIED };

// What every fragment of a shape reads (the same across the shape).
struct Batch2dLook {
    float colour[4];      // fill, round, glyph: the colour; image: tint and opacity
    float uv_rect[4];     // round image: u0, v0, u1, v1
    float size[2];        // round: the box in pixels
    float radius;         // round: the corner radius in pixels
    float mask;           // image: 0 modulates, 1 fills the alpha with the tint
};

struct Batch2dStats {
    int64_t draws;        // draw calls sent
    int64_t shapes;       // shapes asked for
    int64_t vertices;
    int64_t glyph_vertices;   // of them, drawn from a one-channel glyph atlas
};

Batch2dLook batch2d_look(float r, float g, float b, float a);   // uv_rect the whole image, no rounding, no mask

void batch2d_begin();     // a pass; passes nest and the outermost end sends what is held
void batch2d_end();
void batch2d_flush();     // sends what is held now: before drawing with GL directly inside a pass
bool batch2d_in_pass();
bool batch2d_ready();     // its GL objects and every program loaded (made at the first call, tried once)
// The clip rectangle (framebuffer pixels, origin bottom-left) and viewport of
// the shapes that follow; set in GL at once as well, and again for each draw.
void batch2d_clip(int x, int y, int w, int h);
void batch2d_unclip();
void batch2d_viewport(int x, int y, int w, int h);
// Drawing into a kept picture (ui/kept_picture.h) bound as the framebuffer:
// clips and viewports asked for in window pixels are moved by the picture's
// corner (origin_x, origin_y: window pixels, bottom-left), and alpha adds up
// coverage, so the picture holds premultiplied colour. Sends what is held first.
void batch2d_into_picture(bool on, int origin_x, int origin_y);

// count vertices of (x, y, u, v), x and y in clip space, as triangles. texture
// 0 for the programs that read none.
void batch2d_triangles(Batch2dProgram program, uint32_t texture, Batch2dBlend blend, const Batch2dLook &look,
                       const float *xyuv, int count);
// Six vertices of a window-pixel rectangle in clip space of a vw x vh viewport.
void batch2d_quad_vertices(float out[24], int vw, int vh, float x, float y, float w, float h, float u0, float v0,
                           float u1, float v1);

Batch2dStats batch2d_stats();
void batch2d_stats_reset();

// Inner operations (tests and benchmarks): every shape sent at once in the
// order asked, the picture a pass must equal; and a copy of every vertex sent
// (x, y, u, v in clip space, glyph vertices apart from the rest) while a
// capture is set (null: none), and when asked each vertex whole with the
// program that drew it.
void batch2d_set_immediate(bool on);
// Floats of a vertex as the layer sends it: x, y, u, v, colour (4), uv
// rectangle (4), box width and height, corner radius, mask (attributes 0-4 of
// the programs: 2, 2, 4, 4 and 4 floats).
constexpr int BATCH2D_VERTEX_FLOATS = 16;
struct Batch2dCapture {
    float *shapes, *glyphs;       // room for max vertices of 4 floats each
    int max, shape_count, glyph_count;
    float *whole;                 // null, or room for max vertices of BATCH2D_VERTEX_FLOATS floats each
    uint8_t *programs;            // with whole: each vertex's Batch2dProgram
    int whole_count;
};
void batch2d_set_capture(Batch2dCapture *capture);
