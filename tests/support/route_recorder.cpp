// Recording stand-ins for the input routes (see route_recorder.h).
#include "tests/support/route_recorder.h"

#include "platform/input.h"
#include "platform/input_routing.h"

#include <cstdio>

// Not owned. The route lambdas capture nothing and reach the recorder through this pointer, so it
// must stay alive until route_recorder_remove.
static RouteRecorder *g_rec;

// %g drops trailing zeros and keeps six significant digits, so expected lines read 12 for 12.0 and
// 0.5 for 0.5, but 1.23457e+06 for 1234567.
static std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// Logs the call and also gives the consumer's answer: true only when takers holds exactly this
// name. The line is written either way, so a log shows the consumers that declined an event as
// well as the one that took it.
static bool log_call(const char *name, const std::string &args = "")
{
    // Without arguments the name stands alone, with no trailing space to match in a test.
    g_rec->calls.push_back(args.empty() ? std::string(name) : std::string(name) + " " + args);
    return g_rec->takers.count(name) > 0;
}

// Key 65 with both modifiers gives "65 shift ctrl"; a modifier that is up adds nothing.
static std::string key_args(int code, bool shift, bool control)
{
    return std::to_string(code) + (shift ? " shift" : "") + (control ? " ctrl" : "");
}

static std::string point(float x, float y) { return num(x) + "," + num(y); }

std::string RouteRecorder::joined() const
{
    std::string out;
    for (const std::string &c : calls) out += (out.empty() ? "" : "; ") + c;
    return out;
}

void route_recorder_install(RouteRecorder *r)
{
    g_rec = r;
    // The resets come before the assignments below; resetting afterwards would undo the recording
    // routes.
    input_routes_reset();
    input_reset_keys();
    InputRoutes *t = input_routes();
    t->key_prompts = [](int c, bool s, bool k) { return log_call("key_prompts", key_args(c, s, k)); };
    t->key_to_overlays = [](int c, bool s, bool k) { return log_call("key_to_overlays", key_args(c, s, k)); };
    t->char_prompts = [](unsigned c) { return log_call("char_prompts", std::to_string(c)); };
    t->char_to_overlays = [](unsigned c) { return log_call("char_to_overlays", std::to_string(c)); };
    t->click_in_game = [](float x, float y) { return log_call("click_in_game", point(x, y)); };
    // A press of button 0 at 10, 20 is logged as "mouse_to_prompts 10,20 0 press".
    t->mouse_to_prompts = [](float x, float y, int b, bool p) {
        return log_call("mouse_to_prompts", point(x, y) + " " + std::to_string(b) + (p ? " press" : " release"));
    };
    t->press_prompts = [](float x, float y) { return log_call("press_prompts", point(x, y)); };
    t->click_dialogs = [](float x, float y) { return log_call("click_dialogs", point(x, y)); };
    // This route returns nothing, so listing its name in takers has no effect; the same goes for
    // the other lambdas that drop log_call's result.
    t->release_prompts = [] { log_call("release_prompts"); };
    t->release_avatar_editor = [] { log_call("release_avatar_editor"); };
    t->scroll_prompts = [](float x, float y, float a) { return log_call("scroll_prompts", point(x, y) + " " + num(a)); };
    t->scroll_home = [](float a) { return log_call("scroll_home", num(a)); };
    t->cursor_moved = [](float x, float y) { log_call("cursor_moved", point(x, y)); };
    t->home_copy = [] { return log_call("home_copy"); };
    t->home_paste = [] { return log_call("home_paste"); };
    t->home_cut = [] { return log_call("home_cut"); };
    t->home_select_all = [] { return log_call("home_select_all"); };
    t->copy_to_overlays = [] { return log_call("copy_to_overlays"); };
    t->paste_to_overlays = [] { return log_call("paste_to_overlays"); };
    t->cut_to_overlays = [] { return log_call("cut_to_overlays"); };
    t->select_all_to_overlays = [] { return log_call("select_all_to_overlays"); };
    // State questions are answered from the recorder's fields without a log line, so asking them
    // any number of times does not disturb the expected list of calls.
    t->overlay_has_keyboard = [] { return g_rec->has_keyboard; };
    t->key_is_repeatable = [](int, bool) { return g_rec->repeatable; };
    t->touch_is_enabled = [] { return g_rec->touch_enabled; };
    t->touch_owns_id = [](int id) { return g_rec->touches_owned.count(id) > 0; };
    // Touch 3 in an 800 x 600 window, on the right at 500, 40, is logged as "touch_began 3 800x600
    // right 500,40".
    t->touch_began = [](int id, int w, int h, bool right, float x, float y) {
        return log_call("touch_began", std::to_string(id) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                           (right ? " right " : " left ") + point(x, y));
    };
    t->touch_moved = [](int id, float x, float y) { log_call("touch_moved", std::to_string(id) + " " + point(x, y)); };
    t->touch_ended = [](int id) { log_call("touch_ended", std::to_string(id)); };
    t->any_modal_open = [] { return g_rec->modal; };
    t->menu_open = [] { return g_rec->menu; };
    t->radial_menu_open = [] { return g_rec->radial; };
    t->screenshot = [](GLFWwindow *) { log_call("screenshot"); };
    t->window_size = [](int *w, int *h) { *w = g_rec->drawable_w; *h = g_rec->drawable_h; };
    t->cursor_pos = [](GLFWwindow *, double *x, double *y) { *x = g_rec->cursor_x; *y = g_rec->cursor_y; };
    // Window and framebuffer sizes come from separate fields, so a test can set them apart, such
    // as 400 wide against 800, to exercise cursor scaling.
    t->glfw_window_size = [](GLFWwindow *, int *w, int *h) { *w = g_rec->win_w; *h = g_rec->win_h; };
    t->glfw_framebuffer_size = [](GLFWwindow *, int *w, int *h) { *w = g_rec->fb_w; *h = g_rec->fb_h; };
    // The field keeps only the latest state, while the log keeps each request, so capturing twice
    // in a row shows as two lines.
    t->set_cursor_captured = [](GLFWwindow *, bool c) {
        g_rec->captured = c;
        log_call(c ? "capture" : "uncapture");
    };
    t->key_held = [](GLFWwindow *, int key) { return g_rec->keys_held.count(key) > 0; };
}

void route_recorder_remove()
{
    // The routes go back first, since the lambdas would dereference a null recorder once the
    // pointer is cleared.
    input_routes_reset();
    g_rec = nullptr;
}
