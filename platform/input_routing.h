// Input event routing: the GLFW callbacks of the one window, which offer each
// key, character, button, cursor and scroll event to the overlays, prompts and
// menus in a fixed order and record it in the input state. platform_init registers them.
#pragma once

struct GLFWwindow;

void platform_on_key(GLFWwindow *w, int key, int scancode, int action, int mods);  // key events
void platform_on_char(GLFWwindow *w, unsigned int codepoint);                     // typed characters
void platform_on_mouse_button(GLFWwindow *w, int button, int action, int mods);   // presses/releases
void platform_on_cursor_pos(GLFWwindow *w, double x, double y);                   // pointer motion
void platform_on_scroll(GLFWwindow *w, double xoff, double yoff);                 // wheel
int platform_map_key(int glfw_key);                          // Windows-style virtual key, or -1
void platform_sync_cursor_position(GLFWwindow *w);           // re-read the pointer after capture changes
void platform_scale_to_framebuffer(GLFWwindow *w, double *x, double *y); // window -> framebuffer pixels
