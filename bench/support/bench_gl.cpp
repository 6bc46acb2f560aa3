// Hidden GL window for the benchmarks that draw.
#include "bench/support/bench_gl.h"

#include "render/renderer.h"
#include "render/shader.h"
#include "ui/text.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// One hidden window and context for every benchmark of a program, as the
// client has one: the modules keep the GL objects they make in the first
// context they draw in (the batched layer's programs and vertex array, the
// glyph atlas), and a second, unshared context would not know them. A later
// call resizes it; the swap makes the driver take the new size.
GLFWwindow *bench_gl_window(int width, int height)
{
    static GLFWwindow *window = nullptr;
    if (window) {
        glfwSetWindowSize(window, width, height);
        for (int i = 0; i < 100; i++) {
            glfwPollEvents();
            int w = 0, h = 0;
            glfwGetFramebufferSize(window, &w, &h);
            if (w == width && h == height) break;
            usleep(1000);
        }
        glfwSwapBuffers(window);
        glViewport(0, 0, width, height);
        return window;
    }
    const char *display = getenv("DISPLAY");
    if (!display || !display[0] || !glfwInit()) return nullptr;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow *w = glfwCreateWindow(width, height, "bench", nullptr, nullptr);
    if (!w) return nullptr;
    glfwMakeContextCurrent(w);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return nullptr;
    while (glGetError() != GL_NO_ERROR) {}
    render_serve_world();   // as the game's start-up does once its context exists
    window = w;
    return w;
}

bool bench_scratch_root(const char *name)
{
    char dir[256];
    std::snprintf(dir, sizeof dir, "/tmp/qg_%s_bench_XXXXXX", name);
    if (!mkdtemp(dir) || chdir(dir) != 0) return false;
    return symlink(QG_SOURCE_DIR "/assets", "assets") == 0;
}

GLuint bench_quad_vertices(const float *v, size_t floats, GLuint *vbo)
{
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, *vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(floats * sizeof(float)), v, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, (void *)0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, (void *)8);
    glBindVertexArray(0);
    return vao;
}

void bench_draw_batches(GLuint quad_texture, const GLuint vao[2], const int vertices[2])
{
    static GLuint quad = shader_program_by_name("ui_quad"), mono = shader_program_by_name("font_mono");
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The state a 2D pass sets for itself: a screen drawn before may leave the
    // depth test on, which would drop every fragment from the second frame on.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(quad);
    glUniformMatrix4fv(glGetUniformLocation(quad, "u_projection"), 1, GL_FALSE, identity);
    glUniform1f(glGetUniformLocation(quad, "u_alpha"), 1);
    glUniform4f(glGetUniformLocation(quad, "u_tint"), 1, 1, 1, 1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, quad_texture);
    glBindVertexArray(vao[0]);
    glDrawArrays(GL_TRIANGLES, 0, vertices[0]);
    glUseProgram(mono);
    glUniform4f(glGetUniformLocation(mono, "u_color"), 1, 1, 1, 1);
    glUniform1i(glGetUniformLocation(mono, "u_tex"), 0);
    glBindTexture(GL_TEXTURE_2D, text_mono_texture());
    glBindVertexArray(vao[1]);
    glDrawArrays(GL_TRIANGLES, 0, vertices[1]);
    glBindVertexArray(0);
    glDisable(GL_BLEND);
}
