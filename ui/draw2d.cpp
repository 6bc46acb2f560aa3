// 2D drawing and the UI frame: the frame's mouse state and click edge; every
// shape goes to the batched layer (ui/batch2d.h), the frame being one pass,
// and the avatar editor's set is drawn through it too.
#include "ui/draw2d.h"

#include "platform/input.h"
#include "ui/batch2d.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

namespace {

// button_down_last carries over from one frame to the next to find the click edge. The viewport
// also outlives the frame, and ui_draw_text reads it without checking in_frame.
struct UiFrame {
    bool in_frame;
    int viewport_w, viewport_h;
    float mouse_x, mouse_y;
    bool button_down, button_down_last, clicked;
};
// The frame being drawn: its viewport and the mouse as it stands this frame.
UiFrame g_draw2d;

// A rectangle of the frame's viewport with the given look.
void frame_quad(Batch2dProgram program, uint32_t texture, Batch2dBlend blend, const Batch2dLook &look, float x, float y,
                float w, float h, float u0, float v0, float u1, float v1)
{
    // Six vertices of x, y, u and v.
    float quad[24];
    batch2d_quad_vertices(quad, g_draw2d.viewport_w, g_draw2d.viewport_h, x, y, w, h, u0, v0, u1, v1);
    batch2d_triangles(program, texture, blend, look, quad, 6);
}

// The box size goes in pixels along with the clamped radius, as the rounded programs need both to
// place the corners.
Batch2dLook round_look(float w, float h, float radius, float r, float g, float b, float a)
{
    Batch2dLook look = batch2d_look(r, g, b, a);
    look.size[0] = w, look.size[1] = h, look.radius = ui_round_radius(w, h, radius);
    return look;
}

// Half-open on both axes, so two rectangles sharing an edge cannot both be hit: x = 10 with w = 20
// takes 10 up to but not including 30.
bool in_rect(float x, float y, float w, float h) { return g_draw2d.mouse_x >= x && g_draw2d.mouse_x < x + w && g_draw2d.mouse_y >= y && g_draw2d.mouse_y < y + h; }

} // namespace

// Beyond half the shorter side opposite corners would overlap; a 40 x 12 box asked for radius 10
// gets 6.
float ui_round_radius(float w, float h, float radius) { return std::min(radius, std::min(w, h) * 0.5f); }

// Calling this again before ui_end_frame refreshes the mouse and viewport but opens no second
// pass, which keeps batch2d_begin and batch2d_end paired.
void ui_begin_frame(int viewport_w, int viewport_h, bool button_down, float mouse_x, float mouse_y)
{
    // At least 1 x 1, so a window reporting zero size still gives a usable viewport.
    g_draw2d.viewport_w = std::max(viewport_w, 1), g_draw2d.viewport_h = std::max(viewport_h, 1);
    g_draw2d.mouse_x = mouse_x, g_draw2d.mouse_y = mouse_y;
    g_draw2d.button_down = button_down;
    // True for a button that is down now and was up when the last frame ended. Holding it gives
    // one click, provided ui_end_frame runs to store the state.
    g_draw2d.clicked = button_down && !g_draw2d.button_down_last;
    if (!g_draw2d.in_frame) batch2d_begin();
    g_draw2d.in_frame = true;
}

// A screen drawn over the whole window in its own pass (the catalog, the game
// pass prompt): hit tests follow the cursor, clicks come through its own routing.
void ui_begin_window_frame(int width, int height)
{
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const InputState *in = input_get_state();
    // With the button passed as up, ui_button still shows its hover look here but returns false.
    ui_begin_frame(width, height, false, in->cursor[0], in->cursor[1]);
}

void ui_end_frame()
{
    // Clears the clip for whatever is drawn next; shapes already held keep the clip they were
    // asked with.
    batch2d_unclip();
    if (g_draw2d.in_frame) batch2d_end();
    g_draw2d.in_frame = false;
    g_draw2d.button_down_last = g_draw2d.button_down;
}

bool ui_mouse_in_rect(float x, float y, float w, float h) { return in_rect(x, y, w, h); }
bool ui_clicked_in_rect(float x, float y, float w, float h) { return g_draw2d.clicked && in_rect(x, y, w, h); }

void ui_draw_rect(float x, float y, float w, float h, float r, float g, float b, float a)
{
    // Skips what would not show: a side under half a pixel or an alpha under 0.001.
    if (!g_draw2d.in_frame || w < 0.5f || h < 0.5f || a < 0.001f) return;
    frame_quad(BATCH2D_FILL, 0, BATCH2D_STRAIGHT, batch2d_look(r, g, b, a), x, y, w, h, 0, 0, 1, 1);
}

void ui_draw_rounded_rect(float x, float y, float w, float h, float radius, float r, float g, float b, float a)
{
    if (!g_draw2d.in_frame || w < 0.5f || h < 0.5f) return;
    // Square corners go through the plain fill, where they can join the draws of other rectangles;
    // the alpha test of ui_draw_rect then applies as well.
    if (radius < 0.5f) {
        ui_draw_rect(x, y, w, h, r, g, b, a);
        return;
    }
    frame_quad(BATCH2D_ROUND, 0, BATCH2D_STRAIGHT, round_look(w, h, radius, r, g, b, a), x, y, w, h, 0, 0, 1, 1);
}

void ui_draw_texture_uv(uint32_t texture, float x, float y, float w, float h, float u0, float v0, float u1, float v1)
{
    if (!g_draw2d.in_frame || texture == 0 || w < 0.5f || h < 0.5f) return;
    frame_quad(BATCH2D_IMAGE, texture, BATCH2D_STRAIGHT, batch2d_look(1, 1, 1, 1), x, y, w, h, u0, v0, u1, v1);
}

void ui_draw_image(uint32_t texture, float x, float y, float w, float h) { ui_draw_texture_uv(texture, x, y, w, h, 0, 0, 1, 1); }

// For textures whose colours already carry their alpha; straight blending would multiply by it a
// second time and darken soft edges.
void ui_draw_image_premultiplied(uint32_t texture, float x, float y, float w, float h)
{
    if (!g_draw2d.in_frame || texture == 0 || w < 0.5f || h < 0.5f) return;
    frame_quad(BATCH2D_IMAGE, texture, BATCH2D_PREMULTIPLIED, batch2d_look(1, 1, 1, 1), x, y, w, h, 0, 0, 1, 1);
}

void ui_draw_rounded_texture(uint32_t texture, float x, float y, float w, float h, float radius, float u0, float v0,
                             float u1, float v1)
{
    if (!g_draw2d.in_frame || texture == 0 || w < 0.5f || h < 0.5f) return;
    if (radius < 0.5f) {
        ui_draw_texture_uv(texture, x, y, w, h, u0, v0, u1, v1);
        return;
    }
    // White leaves the texture's colours unchanged. The uv range is given in the look as well as
    // at the vertices, because the rounded image program reads uv_rect to know which part is
    // shown.
    Batch2dLook look = round_look(w, h, radius, 1, 1, 1, 1);
    look.uv_rect[0] = u0, look.uv_rect[1] = v0, look.uv_rect[2] = u1, look.uv_rect[3] = v1;
    frame_quad(BATCH2D_ROUND_IMAGE, texture, BATCH2D_STRAIGHT, look, x, y, w, h, u0, v0, u1, v1);
}

// Has no in_frame test, so outside a frame it uses the viewport of the latest one.
void ui_draw_text(const char *text, float x, float y, float size, float r, float g, float b, float a)
{
    if (!text || !*text) return;
    text_draw(text, g_draw2d.viewport_w, g_draw2d.viewport_h, x, y, size, r, g, b, a);
}

// Hover brightens the accent by 8% and makes it opaque. The result is true for the one frame in
// which the button goes down inside the rectangle; releasing it plays no part.
bool ui_button(const char *label, float x, float y, float w, float h, float label_size)
{
    const UiPalette *pal = ui_theme_get();
    const float *acc = pal->c[UI_COLOR_ACCENT];
    bool hover = ui_mouse_in_rect(x, y, w, h);
    float k = hover ? 1.08f : 1.0f;
    ui_draw_rounded_rect(x, y, w, h, 6, acc[0] * k, acc[1] * k, acc[2] * k, hover ? 1.0f : 0.92f);
    if (label && *label) {
        const float *t = pal->c[UI_COLOR_ON_ACCENT];
        float tw = text_measure_width(label, label_size);
        // y is the top of the line, so centring takes half the spare height: a 30 pixel button
        // with a size 14 label starts the text 8 pixels down.
        ui_draw_text(label, x + (w - tw) / 2, y + (h - label_size) / 2, label_size, t[0], t[1], t[2], 1);
    }
    return ui_clicked_in_rect(x, y, w, h);
}

// Takes its viewport from the caller and reads nothing of g_draw2d, so it works with or without a
// frame. No size or alpha test is made here.
void ui_fill_rect(int vw, int vh, float x, float y, float w, float h, float r, float g, float b, float a)
{
    float quad[24];
    batch2d_quad_vertices(quad, vw, vh, x, y, w, h, 0, 0, 1, 1);
    batch2d_triangles(BATCH2D_FILL, 0, BATCH2D_STRAIGHT, batch2d_look(r, g, b, a), quad, 6);
}

// Alpha is fixed at 1 on both paths.
void ui_round_rect(int vw, int vh, float x, float y, float w, float h, float radius, float r, float g, float b)
{
    if (w < 0.5f || h < 0.5f) return;
    if (radius < 0.5f) {
        ui_fill_rect(vw, vh, x, y, w, h, r, g, b, 1);
        return;
    }
    float quad[24];
    batch2d_quad_vertices(quad, vw, vh, x, y, w, h, 0, 0, 1, 1);
    batch2d_triangles(BATCH2D_ROUND, 0, BATCH2D_STRAIGHT, round_look(w, h, radius, r, g, b, 1), quad, 6);
}

void ui_tex_rect(int vw, int vh, uint32_t texture, float x, float y, float w, float h)
{
    if (!texture || w < 0.5f || h < 0.5f) return;
    float quad[24];
    batch2d_quad_vertices(quad, vw, vh, x, y, w, h, 0, 0, 1, 1);
    batch2d_triangles(BATCH2D_IMAGE, texture, BATCH2D_STRAIGHT, batch2d_look(1, 1, 1, 1), quad, 6);
}

// The grey is stored before anything is checked, so the early returns leave a usable colour. The
// three outputs must not be null.
void color_parse_hex(const char *text, float *r, float *g, float *b)
{
    *r = *g = *b = 0.92f;
    if (!text || text[0] != '#') return;
    unsigned v = 0;
    int digits = 0;
    // Stops after six digits or at the first other character, the terminator included, so a short
    // string is not read past its end. "#ff8000" gives red 1, green 128/255 and blue 0.
    for (const char *p = text + 1; digits < 6; p++, digits++) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        v = v << 4 | (unsigned)d;
    }
    if (digits == 0) return;
    *r = ((v >> 16) & 255) / 255.0f, *g = ((v >> 8) & 255) / 255.0f, *b = (v & 255) / 255.0f;
}
