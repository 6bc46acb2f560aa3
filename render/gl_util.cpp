// Small GL helpers shared by the renderer's files.
#include "render/gl_util.h"

// Wraps the GL calls the renderer repeats: clearing old errors, making textures and quad buffers,
// deleting objects by name and setting uniforms. Making a texture goes through
// gl_define_texture_2d, which can also respecify an existing one. Makers unbind what they bound,
// and deleters zero the caller's name, so a second delete does nothing.
void gl_drain_errors()
{
    // The cap ends the loop even when glGetError never comes back clear, as can happen without a
    // current context.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {}
}

uint32_t gl_make_texture_2d(GLint internal, GLenum format, GLenum type, int w, int h, const void *data,
                            GLint filter, GLint wrap)
{
    GLuint t = 0;
    glGenTextures(1, &t);
    gl_define_texture_2d(t, internal, format, type, w, h, data, filter, wrap);
    return t;
}

void gl_define_texture_2d(uint32_t t, GLint internal, GLenum format, GLenum type, int w, int h, const void *data,
                          GLint filter, GLint wrap)
{
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, data);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void gl_make_quad_buffer(uint32_t *vao, uint32_t *vbo, size_t bytes)
{
    glGenVertexArrays(1, vao);
    glGenBuffers(1, vbo);
    glBindVertexArray(*vao);
    glBindBuffer(GL_ARRAY_BUFFER, *vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)bytes, nullptr, GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    // The vertex array records the buffer bound at this moment, so vbo must be bound before either
    // pointer is set. A vertex takes 16 bytes, with the texture coordinate starting at byte 8.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, (const void *)8);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void gl_delete_texture(uint32_t *id)
{
    if (*id) glDeleteTextures(1, id);
    *id = 0;
}

void gl_delete_framebuffer(uint32_t *id)
{
    if (*id) glDeleteFramebuffers(1, id);
    *id = 0;
}

void gl_delete_renderbuffer(uint32_t *id)
{
    if (*id) glDeleteRenderbuffers(1, id);
    *id = 0;
}

void gl_uniform_mat4(GLint loc, const float m[16])
{
    if (loc >= 0) glUniformMatrix4fv(loc, 1, GL_FALSE, m);
}

void gl_uniform_vec3d(GLint loc, const double v[3])
{
    if (loc >= 0) glUniform3f(loc, (float)v[0], (float)v[1], (float)v[2]);
}
