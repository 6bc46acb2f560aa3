// Input event routing: the window's GLFW callbacks translate keys to
// Windows-style virtual keys, offer each event to the UI's consumers in a
// fixed order, and record what nobody took in the input state.
#include "platform/input_routing.h"

#include "platform/input.h"
#include "platform/screenshot.h"

#include <GLFW/glfw3.h>

// Turns GLFW callbacks into offers to the consumers in the live table, where a true answer
// generally ends the offer and the rest reaches the input_* calls. Pointer positions exist in two
// forms: raw window coordinates, kept in g_input_routing to measure motion, and framebuffer
// pixels, which the consumers and the stored cursor receive. Keys run from platform_on_key through
// key_down to key_to_game, leaving at the first stage that takes them. A capture change has to be
// followed by platform_sync_cursor_position, or the pointer's jump would count as motion.
static void glfw_cursor_pos(GLFWwindow *w, double *x, double *y) { glfwGetCursorPos(w, x, y); }
static void glfw_window_size(GLFWwindow *w, int *x, int *y) { glfwGetWindowSize(w, x, y); }
static void glfw_fb_size(GLFWwindow *w, int *x, int *y) { glfwGetFramebufferSize(w, x, y); }
static bool glfw_key_held(GLFWwindow *w, int key) { return glfwGetKey(w, key) == GLFW_PRESS; }

static void glfw_set_captured(GLFWwindow *w, bool captured)
{
    // Disabling the cursor makes GLFW report a virtual, unbounded position, so positions before
    // and after this call cannot be compared; mouse_press and mouse_release resynchronise right
    // after it.
    glfwSetInputMode(w, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
}

// Declared ahead because the table below needs its address, while its body reads g_input_routing,
// which is itself initialised from that table.
static void window_drawable_size(int *w, int *h);   // the window's registered query, or 0, 0

// The window's own entries; the UI's consumers take nothing until the game
// installs them (input_routes_install).
static bool take_key(int, bool, bool) { return false; }
static bool take_char(unsigned int) { return false; }
static bool take_point(float, float) { return false; }
static bool take_button(float, float, int, bool) { return false; }
static bool take_scroll(float, float, float) { return false; }
static bool take_amount(float) { return false; }
static bool take_nothing() { return false; }
static void ignore() {}
static void ignore_point(float, float) {}
static bool repeat_never(int, bool) { return false; }
static bool owns_never(int) { return false; }
static bool begin_never(int, int, int, bool, float, float) { return false; }
static void ignore_touch_move(int, float, float) {}
static void ignore_touch(int) {}

// Entries are positional and must follow the field order of InputRoutes. Many neighbours share a
// signature, so two swapped entries would still compile. Every entry is filled because the routing
// calls them without a null check.
static constexpr InputRoutes k_platform_routes = {
    take_key, take_key, take_char, take_char,
    take_point, take_button, take_point, take_point,
    ignore, ignore, take_scroll, take_amount,
    ignore_point, take_nothing, take_nothing, take_nothing, take_nothing,
    take_nothing, take_nothing, take_nothing,
    take_nothing, take_nothing, repeat_never,
    take_nothing, owns_never, begin_never, ignore_touch_move, ignore_touch,
    take_nothing, take_nothing, take_nothing,
    screenshot_take, window_drawable_size, glfw_cursor_pos, glfw_window_size, glfw_fb_size,
    glfw_set_captured, glfw_key_held,
};

// The routes in use and the installed set a reset returns to, the window's
// size queries, and the pointer tracking: the first cursor event only places
// the pointer; after a capture change the next events reposition without
// producing motion.
static struct {
    // A copy that callers may change entry by entry through input_routes(); the installed set
    // stays as it was.
    InputRoutes routes;
    InputRoutes installed;   // what a reset returns to
    void (*drawable_size)(int *w, int *h);   // registered by the window
    void (*applied_size)(int *w, int *h);
    double last_x, last_y;   // raw, window coordinates
    // Whether last_x and last_y hold a real point. Without it, a first event at 400, 300 would
    // count as a motion of 400, 300 from the origin.
    bool known;
    // How many coming cursor events move the cursor without adding motion.
    int skip;
} g_input_routing = {k_platform_routes, k_platform_routes, nullptr, nullptr, 0, 0, false, 0};

// Only the functions are kept, and they are asked again at each use, so a resize needs no new
// registration. input_routes_reset leaves them in place.
void input_routes_set_window_sizes(void (*drawable)(int *w, int *h), void (*applied)(int *w, int *h))
{
    g_input_routing.drawable_size = drawable;
    g_input_routing.applied_size = applied;
}

// A size the window has not registered yet is 0, 0.
static void window_size_from(void (*query)(int *w, int *h), int *w, int *h)
{
    if (query) {
        query(w, h);
        return;
    }
    *w = 0;
    *h = 0;
}

static void window_drawable_size(int *w, int *h) { window_size_from(g_input_routing.drawable_size, w, h); }

InputRoutes *input_routes() { return &g_input_routing.routes; }
const InputRoutes *input_routes_platform() { return &k_platform_routes; }

// Copies the whole table, so the caller's need not outlive the call. It replaces the window's own
// entries too: a caller that wants those starts from input_routes_platform(). Entries swapped in
// the live table are lost, but the pointer tracking stays.
void input_routes_install(const InputRoutes *routes)
{
    g_input_routing.installed = routes ? *routes : k_platform_routes;
    g_input_routing.routes = g_input_routing.installed;
}

void input_routes_reset()
{
    g_input_routing.routes = g_input_routing.installed;
    g_input_routing.last_x = g_input_routing.last_y = 0;
    g_input_routing.known = false;
    g_input_routing.skip = 0;
}

// Letters and digits give -1 here, so callers test is_letter_or_digit first. Left and right
// modifiers share one code.
int platform_map_key(int key)
{
    switch (key) {
    case GLFW_KEY_SPACE: return 32;
    case GLFW_KEY_GRAVE_ACCENT: return 192;
    case GLFW_KEY_ESCAPE: return 27;
    case GLFW_KEY_ENTER: return 13;
    case GLFW_KEY_TAB: return 9;
    case GLFW_KEY_BACKSPACE: return 8;
    case GLFW_KEY_DELETE: return 46;
    case GLFW_KEY_RIGHT: return 39;
    case GLFW_KEY_LEFT: return 37;
    case GLFW_KEY_DOWN: return 40;
    case GLFW_KEY_UP: return 38;
    case GLFW_KEY_HOME: return 36;
    case GLFW_KEY_END: return 35;
    case GLFW_KEY_LEFT_SHIFT: case GLFW_KEY_RIGHT_SHIFT: return 16;
    case GLFW_KEY_LEFT_CONTROL: case GLFW_KEY_RIGHT_CONTROL: return 17;
    case GLFW_KEY_LEFT_ALT: case GLFW_KEY_RIGHT_ALT: return 18;
    }
    // GLFW numbers the function keys consecutively, as the virtual keys do: F5 gives 112 + 4 =
    // 116.
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12) return 112 + (key - GLFW_KEY_F1);
    return -1;
}

// The size the renderer draws at: the applied size, else GLFW's framebuffer.
static void framebuffer_size(GLFWwindow *w, int *fw, int *fh)
{
    window_size_from(g_input_routing.applied_size, fw, fh);
    // One unusable dimension is enough to replace both, so width and height come from the same
    // source.
    if (*fw <= 0 || *fh <= 0) input_routes()->glfw_framebuffer_size(w, fw, fh);
}

void platform_scale_to_framebuffer(GLFWwindow *w, double *x, double *y)
{
    int ww = 0, wh = 0, fw = 0, fh = 0;
    input_routes()->glfw_window_size(w, &ww, &wh);
    framebuffer_size(w, &fw, &fh);
    // A zero window size would divide by zero, and a zero framebuffer would collapse the point to
    // the origin; the point then stays in window coordinates. Otherwise a window of 800x600 over a
    // framebuffer of 1600x1200 turns 100, 50 into 200, 100.
    if (ww <= 0 || wh <= 0 || fw <= 0 || fh <= 0 || (ww == fw && wh == fh)) return;
    *x *= (double)fw / ww;
    *y *= (double)fh / wh;
}

// Remember the raw point and store its framebuffer form as the cursor.
static void place_cursor(GLFWwindow *w, double x, double y, float *sx, float *sy)
{
    // Saved before the scaling call, which rewrites x and y in place; motion is measured between
    // raw points.
    g_input_routing.last_x = x;
    g_input_routing.last_y = y;
    platform_scale_to_framebuffer(w, &x, &y);
    *sx = (float)x;
    *sy = (float)y;
    input_set_cursor(*sx, *sy);
}

// Run after each capture change: it takes the pointer's present position as the new reference and
// drops the motion gathered so far.
void platform_sync_cursor_position(GLFWwindow *w)
{
    double x = 0, y = 0;
    input_routes()->cursor_pos(w, &x, &y);
    g_input_routing.known = true;
    float sx, sy;
    place_cursor(w, x, y, &sx, &sy);
    input_clear_mouse_delta();
    // The next cursor event may still carry the jump, so it updates the position and nothing else.
    g_input_routing.skip = 1;
}

void platform_on_cursor_pos(GLFWwindow *w, double x, double y)
{
    InputRoutes *r = input_routes();
    // The stored cursor and cursor_moved are left out here too. A button press or a sync also sets
    // known, and then this branch is not taken.
    if (!g_input_routing.known) {
        g_input_routing.known = true;
        g_input_routing.last_x = x;
        g_input_routing.last_y = y;
        return;
    }
    float sx, sy;
    if (g_input_routing.skip > 0) {
        g_input_routing.skip--;
        place_cursor(w, x, y, &sx, &sy);
        r->cursor_moved(sx, sy);
        // Cleared last, so motion added while cursor_moved ran is dropped as well.
        input_clear_mouse_delta();
        return;
    }
    // Has to come before place_cursor, which overwrites the last point. The motion is in window
    // units: from 100 to 103 is 3, whatever the framebuffer scale.
    input_add_mouse_delta((float)(x - g_input_routing.last_x), (float)(y - g_input_routing.last_y));
    place_cursor(w, x, y, &sx, &sy);
    r->cursor_moved(sx, sy);
    // The mouse can act as touches: id 1 is the left button and id 2 the right, as mouse_press
    // starts them. Both may be owned at once, and then both move.
    if (r->touch_is_enabled()) {
        for (int id = 1; id <= 2; id++)
            if (r->touch_owns_id(id)) r->touch_moved(id, sx, sy);
    }
}

static void mouse_press(GLFWwindow *w, int button, float x, float y)
{
    InputRoutes *r = input_routes();
    if (r->mouse_to_prompts(x, y, button, true)) return;
    if (button == INPUT_MOUSE_LEFT) {
        // A click taken here is still recorded as a press, but touch and press_prompts are not
        // offered it.
        if (r->click_in_game(x, y)) {
            input_mouse_press(INPUT_MOUSE_LEFT);
            return;
        }
        int fw = 0, fh = 0;
        framebuffer_size(w, &fw, &fh);
        // A press that becomes a touch is not recorded as a mouse press; mouse_release ends the
        // touch by the same id.
        if (r->touch_is_enabled() && r->touch_began(1, fw, fh, false, x, y)) return;
        input_mouse_press(INPUT_MOUSE_LEFT);
        // Comes after the press is recorded, and its answer is not used.
        r->press_prompts(x, y);
    } else if (button == INPUT_MOUSE_MIDDLE) {
        input_mouse_press(INPUT_MOUSE_MIDDLE);
    } else {
        int fw = 0, fh = 0;
        framebuffer_size(w, &fw, &fh);
        if (r->touch_is_enabled() && r->touch_began(2, fw, fh, true, x, y)) return;
        input_mouse_press(INPUT_MOUSE_RIGHT);
        // The pointer is captured only when touch did not take the press. The sync must follow,
        // since the capture changes what the position means.
        r->set_cursor_captured(w, true);
        platform_sync_cursor_position(w);
    }
}

static void mouse_release(GLFWwindow *w, int button, float x, float y)
{
    InputRoutes *r = input_routes();
    if (r->mouse_to_prompts(x, y, button, false)) return;
    // Recorded before the consumers below are told, and also when touch took the matching press.
    input_mouse_release(button);
    if (button == INPUT_MOUSE_LEFT) {
        r->click_dialogs(x, y);
        r->release_prompts();
        r->release_avatar_editor();
        if (r->touch_is_enabled()) r->touch_ended(1);
    } else if (button == INPUT_MOUSE_RIGHT) {
        if (r->touch_is_enabled()) r->touch_ended(2);
        r->set_cursor_captured(w, false);
        platform_sync_cursor_position(w);
    }
}

void platform_on_mouse_button(GLFWwindow *w, int glfw_button, int action, int mods)
{
    // GLFW numbers left, right, middle; the client left, middle, right.
    static const int k_numbering[3] = {INPUT_MOUSE_LEFT, INPUT_MOUSE_RIGHT, INPUT_MOUSE_MIDDLE};
    // Further buttons have no entry in k_numbering, so they must be dropped before it is indexed.
    if (glfw_button < GLFW_MOUSE_BUTTON_LEFT || glfw_button > GLFW_MOUSE_BUTTON_MIDDLE) return;
    int button = k_numbering[glfw_button];
    double rx = 0, ry = 0;
    // GLFW's button callback carries no position, so it is read here; the raw pair is kept for the
    // tracking and a copy is scaled.
    input_routes()->cursor_pos(w, &rx, &ry);
    double x = rx, y = ry;
    platform_scale_to_framebuffer(w, &x, &y);
    if (action == GLFW_PRESS) {
        // A press also sets the reference point, so the next motion is measured from the click.
        g_input_routing.known = true;
        g_input_routing.last_x = rx;
        g_input_routing.last_y = ry;
        input_set_cursor((float)x, (float)y);
        mouse_press(w, button, (float)x, (float)y);
    } else if (action == GLFW_RELEASE) {
        mouse_release(w, button, (float)x, (float)y);
    }
}

void platform_on_scroll(GLFWwindow *w, double xoff, double yoff)
{
    InputRoutes *r = input_routes();
    // GLFW reports scrolling up as positive; here down is positive, so a yoff of 1 becomes -1.
    // Horizontal scrolling is not used.
    float amount = (float)-yoff;
    double x = 0, y = 0;
    r->cursor_pos(w, &x, &y);
    platform_scale_to_framebuffer(w, &x, &y);
    if (r->scroll_prompts((float)x, (float)y, amount)) return;
    if (r->scroll_home(amount)) return;
    input_add_scroll(amount);
}

void platform_on_char(GLFWwindow *w, unsigned int codepoint)
{
    InputRoutes *r = input_routes();
    // The overlays' answer is not used: a character nobody takes is dropped, not recorded.
    if (!r->char_prompts(codepoint)) r->char_to_overlays(codepoint);
}

// ---- Keys ----

static bool is_letter_or_digit(int key)
{
    // GLFW's codes for these keys equal the upper-case ASCII codes, which are also the virtual
    // keys, so they go on unmapped: A is 65 in both.
    return (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) || (key >= GLFW_KEY_0 && key <= GLFW_KEY_9);
}

// A key a text field took: keep its held byte set while a repeatable key is
// down so the field can repeat it.
static void key_taken(int code, bool shift)
{
    InputRoutes *r = input_routes();
    if (r->overlay_has_keyboard() && r->key_is_repeatable(code, shift)) input_key_set(code, 1);
}

// Last offer to the overlays, then the game sees the key.
static void key_to_game(int code, bool shift, bool control)
{
    if (input_routes()->key_to_overlays(code, shift, control)) key_taken(code, shift);
    else input_key_press(code);
}

// Offer to the overlays; what they leave goes on as the key's mapped code.
static void key_overlays_then_game(int key, int code, int action, bool shift, bool control)
{
    if (input_routes()->key_to_overlays(code, shift, control)) {
        key_taken(code, shift);
        return;
    }
    // Page Up, Page Down and slash have no mapped code, so they end here and never reach the game.
    // A mapped key is offered to the overlays a second time by key_to_game.
    int mapped = platform_map_key(key);
    if (mapped < 0 || action == GLFW_REPEAT) return;
    key_to_game(mapped, shift, control);
}

// Ctrl+C, V, X, A: the home screen's field first, then the overlays.
static bool clipboard_key(int key)
{
    InputRoutes *r = input_routes();
    switch (key) {
    // The || stops at the first taker, so one press cannot copy from both places.
    case GLFW_KEY_C: return r->home_copy() || r->copy_to_overlays();
    case GLFW_KEY_V: return r->home_paste() || r->paste_to_overlays();
    case GLFW_KEY_X: return r->home_cut() || r->cut_to_overlays();
    case GLFW_KEY_A: return r->home_select_all() || r->select_all_to_overlays();
    }
    return false;
}

static bool is_prompt_key(int key)
{
    switch (key) {
    case GLFW_KEY_ESCAPE: case GLFW_KEY_ENTER: case GLFW_KEY_TAB: case GLFW_KEY_BACKSPACE:
    case GLFW_KEY_RIGHT: case GLFW_KEY_LEFT: case GLFW_KEY_DOWN: case GLFW_KEY_UP:
        return true;
    }
    return false;
}

// Editing and navigation keys that go to the overlays first: their code, or 0.
static int overlay_key_code(int key)
{
    switch (key) {
    case GLFW_KEY_DELETE: return 46;
    case GLFW_KEY_HOME: return 36;
    case GLFW_KEY_END: return 35;
    case GLFW_KEY_PAGE_UP: return 33;
    case GLFW_KEY_PAGE_DOWN: return 34;
    case GLFW_KEY_SLASH: return 191;
    }
    return 0;
}

// Sorts the key into one group, and the first that matches decides: clipboard, prompt keys,
// Insert, overlay keys, then the rest.
static void key_down(int key, int action, bool shift, bool control)
{
    InputRoutes *r = input_routes();
    bool press = action == GLFW_PRESS;
    if (control && (key == GLFW_KEY_C || key == GLFW_KEY_V || key == GLFW_KEY_X || key == GLFW_KEY_A)) {
        // Repeats get this far, so holding Ctrl+V keeps pasting; only a first press that nobody
        // took goes on to the game.
        if (clipboard_key(key) || !press) return;
        key_to_game(key, shift, control);
        return;
    }
    if (is_prompt_key(key)) {
        // GLFW's repeats are dropped; a text field repeats from the held state that key_taken
        // sets.
        if (!press) return;
        int code = platform_map_key(key);
        if (r->key_prompts(code, shift, control)) key_taken(code, shift);
        else key_overlays_then_game(key, code, action, shift, control);
        return;
    }
    if (key == GLFW_KEY_INSERT) return;
    if (int code = overlay_key_code(key)) {
        // Of this group only Page Up (33) and Page Down (34) pass on repeats, and those go to the
        // overlays alone.
        if (press) key_overlays_then_game(key, code, action, shift, control);
        else if (code == 33 || code == 34) r->key_to_overlays(code, shift, control);
        return;
    }
    if (press) {
        int code = is_letter_or_digit(key) ? key : platform_map_key(key);
        if (code >= 0) key_to_game(code, shift, control);
    }
}

void platform_on_key(GLFWwindow *w, int key, int scancode, int action, int mods)
{
    InputRoutes *r = input_routes();
    // Taken ahead of every consumer, so no open prompt or overlay can hold back a screenshot.
    if (key == GLFW_KEY_F2 && action == GLFW_PRESS) {
        r->screenshot(w);
        return;
    }
    if (action == GLFW_PRESS || action == GLFW_REPEAT) {
        bool shift = (mods & GLFW_MOD_SHIFT) || r->key_held(w, GLFW_KEY_LEFT_SHIFT) ||
                     r->key_held(w, GLFW_KEY_RIGHT_SHIFT);
        bool control = r->key_held(w, GLFW_KEY_LEFT_CONTROL) || r->key_held(w, GLFW_KEY_RIGHT_CONTROL);
        key_down(key, action, shift, control);
    } else if (action == GLFW_RELEASE) {
        // Uses the same choice of code as key_down, so a release clears the code its press set.
        // Releases are not offered to the consumers.
        int code = is_letter_or_digit(key) ? key : platform_map_key(key);
        if (code >= 0) input_key_release(code);
    }
}
