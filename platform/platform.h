// Platform layer: the window and GL context, the paced main loop, the window's
// state, the cursor, the clipboard and the desktop's calls. The clock, paths and
// files are platform/files.h.
#pragma once

#include <cstddef>

struct GLFWwindow;

typedef void (*FrameCallback)(double dt);   // dt = seconds since the previous frame, at most 0.1

// Lifecycle
bool platform_init(int width, int height, const char *title);   // window + context current; false on failure
// The calls up into the game and the renderer, registered at start-up by the
// game layer (game_register_calls, net/game_client.cpp): the game's shutdown,
// the renderer's answer to a new drawable size, and the pacing sources (the FPS
// setting and the graphics benchmark's override).
void platform_set_shutdown_hook(void (*hook)());                 // run once, first thing in platform_shutdown
void platform_set_resize_handler(void (*handler)(int width, int height)); // new drawable size after it settles
void platform_set_pacing_sources(int (*fps_setting)(), int (*fps_override)());
void platform_run(FrameCallback frame);                          // paced main loop until the window closes
// Called by a frame: its picture stays as it is for this long unless an event
// or a finished download comes (at most PACING_STILL_MAX); not called: the next
// frame comes at the paced rate.
void platform_frame_still_for(double seconds);
void platform_pump();                                            // one pass without a frame (blocking screens)
void platform_present();                                         // show the drawn frame: no events, no downloads
void platform_request_close();                                   // loop ends after the current frame
void platform_catch_close_signals();                             // Ctrl+C and SIGTERM then close the window
void platform_ignore_broken_pipes();                             // first thing: a write to a closed pipe fails (EPIPE), never ends the client
void platform_shutdown();                                        // hook, window, cursors, GLFW; once
GLFWwindow *platform_window();                                   // the one window, or null
bool platform_gl_current();                                      // a GL context is current on this thread
void *platform_gl_proc(const char *name);                        // GL entry point of the current context, or null

// Frame rate, window size and state
int platform_target_fps();                                       // frame rate the loop aims at, 0 unlimited
void platform_window_size(int *w, int *h);                       // drawable size (0, 0 without a window)
void platform_applied_size(int *w, int *h);                      // drawable size last handed to the renderer (0, 0 none)
void platform_set_window_size(int w, int h);                     // programmatic resize (not the user's)
bool platform_window_user_resized();                             // the user resized or maximised the window
void platform_set_fullscreen(bool on);                           // primary monitor at its mode, or back
bool platform_is_fullscreen();                                   // the window is on a monitor
void platform_update_window_state();                             // settle size changes into the renderer

// MSAA and cursors. The options file (options.cfg, written at a few hundred
// bytes) is read up to a bound: by the settings, and for its samples before the
// window opens; a larger one, or no regular file, reads as none.
constexpr size_t PLATFORM_OPTIONS_MAX_BYTES = 64 * 1024;
void platform_set_msaa(int samples);                             // 0, 2, 4 or 8 from a request
int platform_get_msaa();                                         // current samples
void platform_set_hover_cursor(bool on);                         // pointing hand while on
bool platform_hover_cursor();                                    // the hover flag last set
void platform_set_cursor_shape(int shape);                       // 0 arrow, 1 hand, 2 resize-all

// Desktop services
void platform_clipboard_set(const char *text);                   // null sets ""
const char *platform_clipboard_get();                            // the text, or ""
bool platform_open_url(const char *text);                        // http(s) address to "xdg-open" in the background
int platform_spawn(const char *const *argv, bool wait);          // child process, no shell; exit status, 0 or -1
double platform_cpu_usage();                                     // whole-system CPU percent, or -1

// Constant hooks of features this platform lacks
int platform_is_mobile();                                        // 0
int platform_screen_inset();                                     // 0
int platform_has_screen_inset();                                 // 0
bool platform_input_captured();                                  // false
void platform_noop();                                            // nothing
