// Small GL helpers shared by the renderer's files (internal to render/).
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <cstdint>

void gl_drain_errors();                                                // read glGetError until clear
uint32_t gl_make_texture_2d(GLint internal, GLenum format, GLenum type, int w, int h, const void *data,
                            GLint filter, GLint wrap);                 // bound nothing afterwards
void gl_define_texture_2d(uint32_t t, GLint internal, GLenum format, GLenum type, int w, int h, const void *data,
                          GLint filter, GLint wrap);                   // t's storage and sampling; bound nothing afterwards
void gl_delete_texture(uint32_t *id);                                  // delete and zero
void gl_delete_framebuffer(uint32_t *id);
void gl_delete_renderbuffer(uint32_t *id);
void gl_make_quad_buffer(uint32_t *vao, uint32_t *vbo, size_t bytes); // dynamic 2D vertices: position at 0, texture
                                                                       // coordinate at 1, two floats each; bound nothing afterwards
void gl_uniform_mat4(GLint loc, const float m[16]);                    // skipped for -1
void gl_uniform_vec3d(GLint loc, const double v[3]);                   // doubles converted to float
