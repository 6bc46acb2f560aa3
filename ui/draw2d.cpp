// 2D drawing and the UI frame: the frame's mouse state and click edge, one
// vertex array and buffer for every quad of the frame set, and the avatar
// editor's set, which makes its vertex objects per call.
#include "ui/draw2d.h"

#include "render/shader.h"
#include "ui/text.h"
#include "ui/theme.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

namespace {

struct UiFrame {
    bool gl_ready;
    GLuint program_color, program_tex, program_round, program_round_tex;
    GLuint vao, vbo;
    bool in_frame;
    int viewport_w, viewport_h;
    float mouse_x, mouse_y;
    bool button_down, button_down_last, clicked;
    GLuint editor_color, editor_tex, editor_round;   // the avatar editor set's own ids
};
UiFrame F;

// Six vertices (position in clip space, texture coordinate) of a rectangle.
void build_quad(float *v, int vw, int vh, float x, float y, float w, float h, float u0, float v0, float u1, float v1)
{
    float l = x / vw * 2 - 1, r = (x + w) / vw * 2 - 1, t = 1 - y / vh * 2, b = 1 - (y + h) / vh * 2;
    const float q[24] = {l, t, u0, v0, r, t, u1, v0, r, b, u1, v1, l, t, u0, v0, r, b, u1, v1, l, b, u0, v1};
    memcpy(v, q, sizeof q);
}

void ensure_gl()
{
    if (F.gl_ready) return;
    F.program_color = shader_program_by_name("ui_color");
    F.program_tex = shader_program_by_name("ui_tex");
    F.program_round = shader_program_by_name("ui_round");
    F.program_round_tex = shader_program_by_name("ui_round_tex");
    glGenVertexArrays(1, &F.vao);
    glGenBuffers(1, &F.vbo);
    glBindVertexArray(F.vao);
    glBindBuffer(GL_ARRAY_BUFFER, F.vbo);
    glBufferData(GL_ARRAY_BUFFER, 864, nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, (void *)0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, (void *)8);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    F.gl_ready = true;
}

void draw_frame_quad(const float quad[24])
{
    glBindVertexArray(F.vao);
    glBindBuffer(GL_ARRAY_BUFFER, F.vbo);
    glBufferSubData(GL_ARRAY_BUFFER, 0, 96, quad);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void use_program(GLuint prog)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(prog);
}

void set_round_uniforms(GLuint prog, float w, float h, float radius, const float color[4])
{
    glUniform4fv(glGetUniformLocation(prog, "u_color"), 1, color);
    glUniform2f(glGetUniformLocation(prog, "u_size"), w, h);
    glUniform1f(glGetUniformLocation(prog, "u_radius"), radius);
}

// One quad through a vertex array and buffer made for this call (the avatar editor set).
void draw_once(const float *verts, int floats_per_vertex)
{
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(6 * floats_per_vertex * sizeof(float)), verts, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, floats_per_vertex * 4, (void *)0);
    if (floats_per_vertex == 4) {
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, (void *)8);
    }
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
}

bool in_rect(float x, float y, float w, float h) { return F.mouse_x >= x && F.mouse_x < x + w && F.mouse_y >= y && F.mouse_y < y + h; }

} // namespace

float ui_round_radius(float w, float h, float radius) { return std::min(radius, std::min(w, h) * 0.5f); }

void ui_begin_frame(int viewport_w, int viewport_h, bool button_down, float mouse_x, float mouse_y)
{
    F.viewport_w = std::max(viewport_w, 1), F.viewport_h = std::max(viewport_h, 1);
    F.mouse_x = mouse_x, F.mouse_y = mouse_y;
    F.button_down = button_down;
    F.clicked = button_down && !F.button_down_last;
    F.in_frame = true;
    ensure_gl();
}

void ui_end_frame()
{
    F.in_frame = false;
    F.button_down_last = F.button_down;
    glDisable(GL_SCISSOR_TEST);
}

bool ui_mouse_in_rect(float x, float y, float w, float h) { return in_rect(x, y, w, h); }
bool ui_clicked_in_rect(float x, float y, float w, float h) { return F.clicked && in_rect(x, y, w, h); }

void ui_draw_rect(float x, float y, float w, float h, float r, float g, float b, float a)
{
    if (!F.in_frame || w < 0.5f || h < 0.5f || a < 0.001f || !F.program_color) return;
    float quad[24];
    build_quad(quad, F.viewport_w, F.viewport_h, x, y, w, h, 0, 0, 1, 1);
    use_program(F.program_color);
    glUniform4f(glGetUniformLocation(F.program_color, "u_color"), r, g, b, a);
    draw_frame_quad(quad);
}

void ui_draw_rounded_rect(float x, float y, float w, float h, float radius, float r, float g, float b, float a)
{
    if (!F.in_frame || w < 0.5f || h < 0.5f) return;
    if (radius < 0.5f || !F.program_round) {
        ui_draw_rect(x, y, w, h, r, g, b, a);
        return;
    }
    float quad[24];
    build_quad(quad, F.viewport_w, F.viewport_h, x, y, w, h, 0, 0, 1, 1);
    use_program(F.program_round);
    const float color[4] = {r, g, b, a};
    set_round_uniforms(F.program_round, w, h, ui_round_radius(w, h, radius), color);
    draw_frame_quad(quad);
}

void ui_draw_texture_uv(uint32_t texture, float x, float y, float w, float h, float u0, float v0, float u1, float v1)
{
    if (!F.in_frame || texture == 0 || w < 0.5f || h < 0.5f || !F.program_tex) return;
    float quad[24];
    build_quad(quad, F.viewport_w, F.viewport_h, x, y, w, h, u0, v0, u1, v1);
    use_program(F.program_tex);
    glUniform1i(glGetUniformLocation(F.program_tex, "u_tex"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    draw_frame_quad(quad);
}

void ui_draw_image(uint32_t texture, float x, float y, float w, float h) { ui_draw_texture_uv(texture, x, y, w, h, 0, 0, 1, 1); }

void ui_draw_image_premultiplied(uint32_t texture, float x, float y, float w, float h)
{
    if (!F.in_frame || texture == 0 || w < 0.5f || h < 0.5f || !F.program_tex) return;
    float quad[24];
    build_quad(quad, F.viewport_w, F.viewport_h, x, y, w, h, 0, 0, 1, 1);
    use_program(F.program_tex);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUniform1i(glGetUniformLocation(F.program_tex, "u_tex"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    draw_frame_quad(quad);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void ui_draw_rounded_texture(uint32_t texture, float x, float y, float w, float h, float radius, float u0, float v0,
                             float u1, float v1)
{
    if (!F.in_frame || texture == 0 || w < 0.5f || h < 0.5f) return;
    if (!F.program_round_tex || radius < 0.5f) {
        ui_draw_texture_uv(texture, x, y, w, h, u0, v0, u1, v1);
        return;
    }
    float quad[24];
    build_quad(quad, F.viewport_w, F.viewport_h, x, y, w, h, u0, v0, u1, v1);
    use_program(F.program_round_tex);
    glUniform1i(glGetUniformLocation(F.program_round_tex, "u_tex"), 0);
    glUniform2f(glGetUniformLocation(F.program_round_tex, "u_size"), w, h);
    glUniform1f(glGetUniformLocation(F.program_round_tex, "u_radius"), ui_round_radius(w, h, radius));
    glUniform4f(glGetUniformLocation(F.program_round_tex, "u_uv_rect"), u0, v0, u1, v1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    draw_frame_quad(quad);
}

void ui_draw_text(const char *text, float x, float y, float size, float r, float g, float b, float a)
{
    if (!text || !*text) return;
    text_draw(text, F.viewport_w, F.viewport_h, x, y, size, r, g, b, a);
}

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
        ui_draw_text(label, x + (w - tw) / 2, y + (h - label_size) / 2, label_size, t[0], t[1], t[2], 1);
    }
    return ui_clicked_in_rect(x, y, w, h);
}

void ui_shaders_load()
{
    if (!F.editor_color) F.editor_color = shader_program_by_name("ui_color");
    if (!F.editor_tex) F.editor_tex = shader_program_by_name("ui_tex");
    if (!F.editor_round) F.editor_round = shader_program_by_name("ui_round");
}

void ui_fill_rect(int vw, int vh, float x, float y, float w, float h, float r, float g, float b, float a)
{
    ui_shaders_load();
    if (!F.editor_color) return;
    vw = std::max(vw, 1), vh = std::max(vh, 1);
    float quad[24], pos[12];
    build_quad(quad, vw, vh, x, y, w, h, 0, 0, 1, 1);
    for (int i = 0; i < 6; i++) pos[i * 2] = quad[i * 4], pos[i * 2 + 1] = quad[i * 4 + 1];
    use_program(F.editor_color);
    glUniform4f(glGetUniformLocation(F.editor_color, "u_color"), r, g, b, a);
    draw_once(pos, 2);
}

void ui_round_rect(int vw, int vh, float x, float y, float w, float h, float radius, float r, float g, float b)
{
    ui_shaders_load();
    if (w < 0.5f || h < 0.5f) return;
    if (radius < 0.5f || !F.editor_round) {
        ui_fill_rect(vw, vh, x, y, w, h, r, g, b, 1);
        return;
    }
    vw = std::max(vw, 1), vh = std::max(vh, 1);
    float quad[24];
    build_quad(quad, vw, vh, x, y, w, h, 0, 0, 1, 1);
    use_program(F.editor_round);
    const float color[4] = {r, g, b, 1};
    set_round_uniforms(F.editor_round, w, h, ui_round_radius(w, h, radius), color);
    draw_once(quad, 4);
}

void ui_tex_rect(int vw, int vh, uint32_t texture, float x, float y, float w, float h)
{
    ui_shaders_load();
    if (!F.editor_tex || !texture || w < 0.5f || h < 0.5f) return;
    vw = std::max(vw, 1), vh = std::max(vh, 1);
    float quad[24];
    build_quad(quad, vw, vh, x, y, w, h, 0, 0, 1, 1);
    use_program(F.editor_tex);
    glUniform1i(glGetUniformLocation(F.editor_tex, "u_tex"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    draw_once(quad, 4);
}

void color_parse_hex(const char *text, float *r, float *g, float *b)
{
    *r = *g = *b = 0.92f;
    if (!text || text[0] != '#') return;
    unsigned v = 0;
    int digits = 0;
    for (const char *p = text + 1; digits < 6; p++, digits++) {
        char c = *p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) break;
        v = v << 4 | (unsigned)d;
    }
    if (digits == 0) return;
    *r = ((v >> 16) & 255) / 255.0f, *g = ((v >> 8) & 255) / 255.0f, *b = (v & 255) / 255.0f;
}
