// The HUD's 2-D image program: "ui_quad" loaded by name, the locations of its
// projection, opacity, tint, mask and sampler uniforms, a six-vertex quad
// buffer (attributes 0 position and 1 texture coordinate) and a white texture.
#include "ui/hud_program.h"

#include <GL/glew.h>

#include "platform/log.h"
#include "render/gl_util.h"
#include "render/shader.h"

// The HUD's image program, its uniforms, quad buffer and white texture.
static Hud2dProgram g_hud_program;

bool hud_program_init()
{
    Hud2dProgram &h = g_hud_program;
    if (h.ready) return true;
    h.program = shader_program_by_name("ui_quad");
    if (!h.program) {
        log_error("HUD program failed to load\n");
        return false;
    }
    h.projection = glGetUniformLocation(h.program, "u_projection");
    h.opacity = glGetUniformLocation(h.program, "u_alpha");
    h.colour = glGetUniformLocation(h.program, "u_tint");
    h.extra = glGetUniformLocation(h.program, "u_mask_tint");
    h.sampler = glGetUniformLocation(h.program, "u_tex");
    glUseProgram(h.program);
    if (h.colour >= 0) glUniform4f(h.colour, 1, 1, 1, 1);
    if (h.opacity >= 0) glUniform1f(h.opacity, 1.0f);
    if (h.extra >= 0) glUniform1f(h.extra, 0.0f);
    if (h.sampler >= 0) glUniform1i(h.sampler, 0);
    glUseProgram(0);

    gl_make_quad_buffer(&h.vao, &h.vbo, 6 * 4 * sizeof(float));
    const unsigned char white[4] = {255, 255, 255, 255};
    h.texture = gl_make_texture_2d(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 1, 1, white, GL_LINEAR, GL_REPEAT);
    h.ready = h.vao && h.vbo && h.texture;
    return h.ready;
}

const Hud2dProgram *hud_program() { return &g_hud_program; }

void hud_program_release()
{
    Hud2dProgram &h = g_hud_program;
    if (h.texture) glDeleteTextures(1, &h.texture);
    if (h.vbo) glDeleteBuffers(1, &h.vbo);
    if (h.vao) glDeleteVertexArrays(1, &h.vao);
    if (h.program) glDeleteProgram(h.program);
    h = Hud2dProgram{};
}
