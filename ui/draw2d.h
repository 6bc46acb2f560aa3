// 2D drawing and the UI frame: an immediate-mode layer of solid, rounded and
// textured rectangles, text and a themed button, drawn in window pixels (origin
// top-left) between ui_begin_frame and ui_end_frame, which is one pass of the
// batched layer (ui/batch2d.h); hit tests use the mouse state given to the
// frame. A second set takes the viewport size in every call and needs no frame
// (the avatar editor's): inside a pass it is batched too, else drawn at once.
#pragma once

#include <cstdint>

// The UI frame (drawing calls do nothing outside a frame, except text)
void ui_begin_frame(int viewport_w, int viewport_h, bool button_down, float mouse_x, float mouse_y);
void ui_begin_window_frame(int width, int height);      // the whole window: viewport set, depth test and culling off,
                                                         // the mouse at the cursor with no button held
void ui_end_frame();                                     // sends the frame's draws, remembers the button, clip off
bool ui_mouse_in_rect(float x, float y, float w, float h); // left and top edges inside, right and bottom outside
bool ui_clicked_in_rect(float x, float y, float w, float h); // only in the frame the button went down
void ui_draw_rect(float x, float y, float w, float h, float r, float g, float b, float a);
void ui_draw_rounded_rect(float x, float y, float w, float h, float radius, float r, float g, float b, float a);
void ui_draw_texture_uv(uint32_t texture, float x, float y, float w, float h, float u0, float v0, float u1, float v1);
void ui_draw_image(uint32_t texture, float x, float y, float w, float h);
void ui_draw_image_premultiplied(uint32_t texture, float x, float y, float w, float h); // colours already times alpha
void ui_draw_rounded_texture(uint32_t texture, float x, float y, float w, float h, float radius, float u0, float v0,
                             float u1, float v1);
void ui_draw_text(const char *text, float x, float y, float size, float r, float g, float b, float a); // y = line top
bool ui_button(const char *label, float x, float y, float w, float h, float label_size); // true on a click inside

// The avatar editor's set (viewport size in every call)
void ui_fill_rect(int vw, int vh, float x, float y, float w, float h, float r, float g, float b, float a);
void ui_round_rect(int vw, int vh, float x, float y, float w, float h, float radius, float r, float g, float b);
void ui_tex_rect(int vw, int vh, uint32_t texture, float x, float y, float w, float h);
void color_parse_hex(const char *text, float *r, float *g, float *b); // "#rrggbb"; 0.92 grey otherwise

// Inner operations (tests)
float ui_round_radius(float w, float h, float radius);   // the radius drawn: at most half the shorter side
