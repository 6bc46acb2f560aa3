// Stand-in for input event routing until the real routing lands; delete with it.
#include "platform/input_routing.h"

void platform_on_key(GLFWwindow *, int, int, int, int) {}
void platform_on_char(GLFWwindow *, unsigned int) {}
void platform_on_mouse_button(GLFWwindow *, int, int, int) {}
void platform_on_cursor_pos(GLFWwindow *, double, double) {}
void platform_on_scroll(GLFWwindow *, double, double) {}
int platform_map_key(int) { return -1; }
void platform_sync_cursor_position(GLFWwindow *) {}
void platform_scale_to_framebuffer(GLFWwindow *, double *, double *) {}
