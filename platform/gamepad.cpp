// Gamepad poll: the chosen pad's sticks, buttons and triggers become sticks,
// keys and mouse buttons in the input state, a virtual cursor over modal
// screens, and menu and d-pad presses offered through the input routes.
#include "platform/gamepad.h"

#include "platform/files.h"
#include "platform/input.h"
#include "platform/input_routing.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <cstring>

// Turns one pad into game input on each input_poll_gamepad call. The poll clears the momentary
// input fields, keeps or chooses a joystick, reads it through a replaceable GamepadSource, then
// steers in one of three ways: a virtual cursor over a modal, sticks in play, or pointing for the
// radial menu. Presses are found by comparing the buttons with those saved at the end of the
// previous poll. The shared g_gamepad also records which mouse buttons and Space the pad holds, so
// that they can be released when the pad goes or the mode changes.
enum {
    PAD_A = 0, PAD_B = 1, PAD_X = 2, PAD_Y = 3, PAD_LB = 4, PAD_RB = 5, PAD_BACK = 6,
    PAD_START = 7, PAD_UP = 11, PAD_RIGHT = 12, PAD_DOWN = 13, PAD_LEFT = 14,
};

static bool glfw_is_gamepad(int jid);
static bool glfw_read_pad(int jid, GamepadState *out);
static const char *glfw_pad_name(int jid);
static constexpr GamepadSource k_glfw_source = {glfw_is_gamepad, glfw_read_pad, glfw_pad_name, platform_time};

// The pad source, the chosen joystick and what the pad holds down, so that a
// lost pad lets go of it.
static struct {
    GamepadSource source;
    int jid;                      // chosen joystick, -1 none
    double last_poll;
    float vcursor[2];
    bool vcursor_placed;
    bool pad_left, pad_right;     // mouse buttons the pad holds
    bool pad_space;               // Space held by the pad's jump buttons
    uint8_t prev[GAMEPAD_BUTTONS];
} g_gamepad = {k_glfw_source, -1, 0, {0, 0}, false, false, false, false, {}};

static bool glfw_is_gamepad(int jid) { return glfwJoystickIsGamepad(jid) == GLFW_TRUE; }
static const char *glfw_pad_name(int jid) { return glfwGetGamepadName(jid); }

static bool glfw_read_pad(int jid, GamepadState *out)
{
    GLFWgamepadstate s;
    if (!glfwGetGamepadState(jid, &s)) return false;
    // Stores plain 0 or 1. GAMEPAD_BUTTONS and GAMEPAD_AXES must not exceed the 15 buttons and 6
    // axes GLFW reports.
    for (int i = 0; i < GAMEPAD_BUTTONS; i++) out->buttons[i] = s.buttons[i] == GLFW_PRESS;
    for (int i = 0; i < GAMEPAD_AXES; i++) out->axes[i] = s.axes[i];
    return true;
}

// Hands out the live source, so a caller can replace its functions; gamepad_source_reset puts the
// GLFW ones back.
GamepadSource *gamepad_source() { return &g_gamepad.source; }

static void forget_pad_buttons()
{
    std::memset(g_gamepad.prev, 0, sizeof g_gamepad.prev);
    g_gamepad.pad_left = g_gamepad.pad_right = g_gamepad.pad_space = false;
}

// Forgets what the pad held without releasing it in the input state, unlike lose_pad.
void gamepad_source_reset()
{
    g_gamepad.source = k_glfw_source;
    g_gamepad.jid = -1;
    g_gamepad.vcursor_placed = false;
    forget_pad_buttons();
}

static bool is_nintendo_style(const char *name)
{
    static const char *const marks[] = {"Nintendo", "nintendo", "Switch", "Joy-Con",
                                        "JoyCon", "Pro Controller", "Pro controller"};
    if (!name) return false;
    for (const char *m : marks)
        if (std::strstr(name, m)) return true;
    return false;
}

// Radial dead zone: below `dead` nothing, full deflection at `full`.
static void shape_stick(float x, float y, float dead, float full, float out[2])
{
    float m = std::sqrt(x * x + y * y);
    out[0] = out[1] = 0;
    // Also keeps a centred stick from dividing by zero below, as long as dead is above 0.
    if (m < dead) return;
    // With dead 0.16 and full 0.52, a length of 0.34 gives 0.5; the direction is kept.
    float k = (std::fmin(m, full) - dead) / (full - dead);
    if (k > 1) k = 1;
    out[0] = x / m * k;
    out[1] = y / m * k;
}

static float stick_len(const float v[2]) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }

static float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A pad gone: release what it held so no key or button stays stuck down.
static void lose_pad()
{
    // Only what the pad itself pressed is released. This function also runs on each poll that
    // finds no pad, which keeps the sticks at zero.
    if (g_gamepad.pad_left) input_mouse_release(INPUT_MOUSE_LEFT);
    if (g_gamepad.pad_right) input_mouse_release(INPUT_MOUSE_RIGHT);
    if (g_gamepad.pad_space) input_key_release(32);
    forget_pad_buttons();
    g_gamepad.jid = -1;
    input_set_move_stick(0, 0);
    input_set_look_stick(0, 0);
    input_set_gamepad_present(0);
    input_set_x_held(0);
}

// The jump buttons act as Space: pressed when one goes down, released when
// the last one comes up.
static void jump_as_space(bool prev, bool now)
{
    if (now && !prev) {
        input_key_press(32);
        g_gamepad.pad_space = true;
    } else if (!now && prev) {
        input_key_release(32);
        g_gamepad.pad_space = false;
    }
}

static void set_pad_mouse(bool left, bool right)
{
    // Sends changes only, so an idle pad does not release a button held on the real mouse.
    if (left != g_gamepad.pad_left) (left ? input_mouse_press : input_mouse_release)(INPUT_MOUSE_LEFT);
    if (right != g_gamepad.pad_right) (right ? input_mouse_press : input_mouse_release)(INPUT_MOUSE_RIGHT);
    g_gamepad.pad_left = left;
    g_gamepad.pad_right = right;
}

void input_poll_gamepad()
{
    InputState &s = *input_get_state();
    GamepadSource *src = gamepad_source();
    InputRoutes *r = input_routes();

    // Cleared before any pad is looked for, so a press lasts one poll even when the pad
    // disappears.
    s.mouse_delta[0] = s.mouse_delta[1] = 0;
    s.look_stick[0] = s.look_stick[1] = 0;
    s.scroll = 0;
    s.left_pressed = 0;
    s.gamepad_present = 0;
    s.x_pressed = s.confirm_pressed = s.cancel_pressed = 0;
    s.prev_pressed = s.next_pressed = 0;

    if (g_gamepad.jid < 0 || !src->is_gamepad(g_gamepad.jid)) {
        int chosen = -1;
        for (int j = 0; j <= GLFW_JOYSTICK_LAST && chosen < 0; j++)
            if (src->is_gamepad(j)) chosen = j;
        if (chosen < 0) {
            lose_pad();
            return;
        }
        // The old pad went but another is present: let go of the old one's buttons before
        // switching.
        if (g_gamepad.jid >= 0) lose_pad();
        g_gamepad.jid = chosen;
        // With the saved buttons empty, one already down on the new pad counts as a fresh press.
        forget_pad_buttons();
        g_gamepad.last_poll = src->now();
        g_gamepad.vcursor_placed = false;
    }

    GamepadState pad;
    if (!src->read(g_gamepad.jid, &pad)) {
        lose_pad();
        return;
    }
    s.gamepad_present = 1;

    // A Nintendo-style name swaps the two buttons within each pair below. Jump accepts both A and
    // B, so it needs no swap.
    bool nintendo = is_nintendo_style(src->name(g_gamepad.jid));
    int radial_btn = nintendo ? PAD_X : PAD_Y;
    int click_btn = nintendo ? PAD_Y : PAD_X;
    int confirm_btn = nintendo ? PAD_A : PAD_B;
    int cancel_btn = nintendo ? PAD_B : PAD_A;
    const uint8_t *now_b = pad.buttons, *prev_b = g_gamepad.prev;
    auto fresh = [&](int b) { return now_b[b] && !prev_b[b]; };
    bool jump_now = now_b[PAD_A] || now_b[PAD_B];
    bool jump_prev = prev_b[PAD_A] || prev_b[PAD_B];

    float ls[2], rs[2];
    shape_stick(pad.axes[0], pad.axes[1], 0.16f, 0.52f, ls);
    shape_stick(pad.axes[2], pad.axes[3], 0.14f, 0.55f, rs);

    double t = src->now();
    float dt = (float)(t - g_gamepad.last_poll);
    g_gamepad.last_poll = t;
    // Limits the step after a stall: a two-second gap moves the cursor as if 0.1 s had passed.
    dt = clampf(dt, 0.001f, 0.1f);

    int w = 0, h = 0;
    r->window_size(&w, &h);
    // A missing or tiny window size falls back to 1280 x 720, so the cursor always has room to
    // move.
    if (w <= 15) w = 1280;
    if (h <= 15) h = 720;
    float span = (float)(w < h ? w : h);
    if (!g_gamepad.vcursor_placed) {
        g_gamepad.vcursor[0] = w * 0.5f;
        g_gamepad.vcursor[1] = h * 0.5f;
        g_gamepad.vcursor_placed = true;
    }

    s.x_held = now_b[radial_btn];
    if (fresh(radial_btn)) s.x_pressed = 1;

    bool modal = r->any_modal_open();
    bool radial_open = r->radial_menu_open();
    if (modal) {
        input_set_move_stick(0, 0);
        input_set_look_stick(0, 0);
        // The jump buttons click here: a Space they held down from play is let go.
        if (g_gamepad.pad_space) {
            input_key_release(32);
            g_gamepad.pad_space = false;
        }
        for (int i = 0; i < 2; i++) {
            float lim = (i == 0 ? w : h) - 1.0f;
            // Both sticks add up. One at full deflection crosses 0.85 of the shorter window side a
            // second, about 10 pixels in 16 ms at 720.
            g_gamepad.vcursor[i] = clampf(g_gamepad.vcursor[i] + (ls[i] + rs[i]) * 0.85f * span * dt, 0, lim);
        }
        input_set_cursor(g_gamepad.vcursor[0], g_gamepad.vcursor[1]);
        r->cursor_moved(g_gamepad.vcursor[0], g_gamepad.vcursor[1]);
        // Read before the prompts run, so a prompt that opens or closes the menu does not change
        // how this same press is handled.
        bool menu = r->menu_open();
        // Dialogs are clicked when the last jump button comes up, while prompts get their press as
        // the first goes down.
        if (jump_prev && !jump_now && !menu) {
            r->click_dialogs(g_gamepad.vcursor[0], g_gamepad.vcursor[1]);
            r->release_prompts();
        }
        if (!jump_prev && jump_now) {
            r->key_prompts(13, false, false);
            if (!menu) r->press_prompts(g_gamepad.vcursor[0], g_gamepad.vcursor[1]);
        }
    } else if (!now_b[radial_btn] && !radial_open) {
        input_set_move_stick(ls[0], ls[1]);
        // Look is an amount per poll, so it is scaled by dt to turn at the same speed at any poll
        // rate; the move stick is passed as a plain deflection.
        input_set_look_stick(rs[0] * 1400 * dt, rs[1] * 1400 * dt);
        jump_as_space(jump_prev, jump_now);
    } else {
        input_set_move_stick(0, 0);
        input_set_look_stick(0, 0);
        // The stick pushed further points, the left one on a tie. Full right in a 1280 x 720
        // window puts the cursor at x = 640 + 259.2.
        const float *point = stick_len(rs) > stick_len(ls) ? rs : ls;
        input_set_cursor(w * 0.5f + point[0] * 0.36f * span, h * 0.5f + point[1] * 0.36f * span);
        if (!radial_open) {
            jump_as_space(jump_prev, jump_now);
        } else {
            // A and B may now confirm or cancel, so Space must not stay down from play.
            input_key_release(32);
            g_gamepad.pad_space = false;
            if (fresh(confirm_btn)) s.confirm_pressed = 1;
            if (fresh(cancel_btn)) s.cancel_pressed = 1;
        }
    }

    if (fresh(PAD_START) || fresh(PAD_BACK)) {
        // The overlays are offered the key only when key_prompts returns false.
        if (!r->key_prompts(27, false, false)) r->key_to_overlays(27, false, false);
    }

    // The pad's mouse buttons are let go while a modal or the radial menu is open. Otherwise the
    // triggers count as pressed above 0.45; GLFW rests them at -1, so that is about 72% of their
    // travel.
    if (modal || radial_open)
        set_pad_mouse(false, false);
    else
        set_pad_mouse(now_b[click_btn] || pad.axes[5] > 0.45f, pad.axes[4] > 0.45f);

    if (!modal) {
        if (fresh(PAD_LB) || fresh(PAD_LEFT)) s.prev_pressed = 1;
        if (fresh(PAD_RB) || fresh(PAD_RIGHT)) s.next_pressed = 1;
    }

    static const int arrows[4][2] = {{PAD_UP, 38}, {PAD_DOWN, 40}, {PAD_LEFT, 37}, {PAD_RIGHT, 39}};
    // Offered in every mode, so outside a modal d-pad left and right also set prev_pressed or
    // next_pressed above.
    for (const auto &a : arrows)
        if (fresh(a[0])) r->key_prompts(a[1], false, false);

    // Has to come last, since the press tests above compare against the previous poll's buttons.
    std::memcpy(g_gamepad.prev, pad.buttons, sizeof g_gamepad.prev);
}
