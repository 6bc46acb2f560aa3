// The platform's own GLX context on a window GLFW made without a client API.
// GLFW creates its context before it maps the window, and on a software driver
// that context takes most of start-up: with the context made here the window
// shows first. Private to platform/; X11 only (a Wayland session, or a display
// without a GLX config for the window's visual, uses GLFW's own context).
#pragma once

struct GLFWwindow;

struct GlxContextAsk {
    int major, minor;
    bool core;         // core profile, else compatibility
    int stencil_bits;
};

bool glx_context_create(GLFWwindow *window, const GlxContextAsk *ask); // made and current; false leaves nothing
bool glx_context_active();                                             // the window has our context
void glx_context_make_current();
void glx_context_swap();
void glx_context_swap_interval(int interval);
void glx_context_destroy();                                            // before the window goes
void *glx_proc_address(const char *name);                              // any current GLX context
bool glx_any_current();                                                // a GLX context is current on this thread
