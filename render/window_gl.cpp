// Window-wide GL state of the frame (see window_gl.h).
#include "render/window_gl.h"

#include "platform/files.h"
#include "render/shader.h"
#include "render/texture.h"

#include <GL/glew.h>

#include <cstdlib>

void render_set_multisample(bool on)
{
    if (on) glEnable(GL_MULTISAMPLE);
    else glDisable(GL_MULTISAMPLE);
}

void render_clear_window(float r, float g, float b)
{
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The splash's own context is new: its entry points are loaded here, and
// everything made for the one picture is deleted again.
void render_draw_splash(const char *image_path)
{
    glewExperimental = GL_TRUE;
    glewInit();
    while (glGetError() != GL_NO_ERROR) {}
    size_t len = 0;
    char *bytes = image_path ? platform_read_file(image_path, &len) : nullptr;
    int w = 0, h = 0;
    uint32_t tex = bytes ? texture_load_image((const unsigned char *)bytes, len, true, true, &w, &h) : 0;
    std::free(bytes);
    uint32_t program = tex ? shader_program_by_name("ui_splash") : 0;
    if (!program) {
        texture_delete(&tex);
        render_clear_window(0.15f, 0.15f, 0.18f);
        return;
    }
    // x, y in clip space, u, v: the whole window as one strip
    const float quad[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), (void *)0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), (void *)(2 * sizeof(float)));
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glUniform1i(glGetUniformLocation(program, "u_tex"), 0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glUseProgram(0);
    glBindVertexArray(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteProgram(program);
    texture_delete(&tex);
}
