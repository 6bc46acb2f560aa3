// Input event routing: the GLFW callbacks of the one window, which offer each
// key, character, button, cursor and scroll event to the overlays, prompts and
// menus in a fixed order and record it in the input state. platform_init
// registers them, and the window's two sizes the routing reads (below).
#pragma once

struct GLFWwindow;

void platform_on_key(GLFWwindow *w, int key, int scancode, int action, int mods);  // key events
void platform_on_char(GLFWwindow *w, unsigned int codepoint);                     // typed characters
void platform_on_mouse_button(GLFWwindow *w, int button, int action, int mods);   // GLFW's button; INPUT_MOUSE_* on
void platform_on_cursor_pos(GLFWwindow *w, double x, double y);                   // pointer motion
void platform_on_scroll(GLFWwindow *w, double xoff, double yoff);                 // wheel
int platform_map_key(int glfw_key);                          // Windows-style virtual key, or -1
void platform_sync_cursor_position(GLFWwindow *w);           // re-read the pointer after capture changes
void platform_scale_to_framebuffer(GLFWwindow *w, double *x, double *y); // window -> framebuffer pixels

// The consumers an event can go to and the window queries the routing makes.
// The consumers are the UI's, above the platform: the game layer installs them
// at start-up (game_register_calls, net/game_client.cpp); until then they take
// nothing. The window's own entries (F2's screenshot, the sizes, the pointer,
// the capture and the key state) default to the real calls and stay entries
// only so that tests without a window can answer them; tests also swap entries
// to record the order in which consumers are offered an event. The gamepad
// poll, the overlay routers and the menus read the drawable size through it.
struct InputRoutes {
    bool (*key_prompts)(int code, bool shift, bool control);
    bool (*key_to_overlays)(int code, bool shift, bool control);
    bool (*char_prompts)(unsigned int codepoint);
    bool (*char_to_overlays)(unsigned int codepoint);
    bool (*click_in_game)(float x, float y);
    bool (*mouse_to_prompts)(float x, float y, int button, bool pressed);   // button: INPUT_MOUSE_*
    bool (*press_prompts)(float x, float y);
    bool (*click_dialogs)(float x, float y);
    void (*release_prompts)();
    void (*release_avatar_editor)();
    bool (*scroll_prompts)(float x, float y, float amount);
    bool (*scroll_home)(float amount);
    void (*cursor_moved)(float x, float y);
    bool (*home_copy)();
    bool (*home_paste)();
    bool (*home_cut)();
    bool (*home_select_all)();
    bool (*copy_to_overlays)();
    bool (*paste_to_overlays)();
    bool (*cut_to_overlays)();
    bool (*select_all_to_overlays)();
    bool (*overlay_has_keyboard)();
    bool (*key_is_repeatable)(int code, bool shift);
    bool (*touch_is_enabled)();
    bool (*touch_owns_id)(int id);
    bool (*touch_began)(int id, int fb_width, int fb_height, bool right_button, float x, float y);
    void (*touch_moved)(int id, float x, float y);
    void (*touch_ended)(int id);
    bool (*any_modal_open)();
    bool (*menu_open)();
    bool (*radial_menu_open)();
    void (*screenshot)(GLFWwindow *w);                           // F2
    void (*window_size)(int *w, int *h);                         // drawable size (gamepad cursor)
    void (*cursor_pos)(GLFWwindow *w, double *x, double *y);     // raw, window coordinates
    void (*glfw_window_size)(GLFWwindow *w, int *width, int *height);
    void (*glfw_framebuffer_size)(GLFWwindow *w, int *width, int *height);
    void (*set_cursor_captured)(GLFWwindow *w, bool captured);   // pointer disabled / normal
    bool (*key_held)(GLFWwindow *w, int glfw_key);               // the window's key state
};

// The window's sizes, which the window (platform/platform.h) keeps: the
// drawable size (the window_size entry's answer) and the drawable size last
// handed to the renderer (what the pointer is scaled to, before GLFW's
// framebuffer). platform_init registers them; until then both answer 0, 0.
void input_routes_set_window_sizes(void (*drawable)(int *w, int *h), void (*applied)(int *w, int *h));

InputRoutes *input_routes();                 // the live table
void input_routes_reset();                   // the installed handlers again; forget the pointer tracking
void input_routes_install(const InputRoutes *routes); // the game's consumers (null: the window's own only)
const InputRoutes *input_routes_platform();  // the window's entries, the UI's answering nothing
