// The start-up benchmark's baseline program: an empty GLFW window that clears
// to grey and swaps until it is stopped, linked with GLFW and GL alone, so its
// exec to first frame is what any GL client pays before its own work.
#include <GLFW/glfw3.h>

#include <unistd.h>

int main()
{
    if (!glfwInit()) return 1;
    GLFWwindow *w = glfwCreateWindow(1091, 711, "empty", nullptr, nullptr);
    if (!w) return 1;
    glfwMakeContextCurrent(w);
    glfwSwapInterval(1);
    for (;;) {
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glfwSwapBuffers(w);
        glfwPollEvents();
        usleep(16000);
    }
}
