// Input state: key table with edge latches, mouse buttons, and the gamepad
// poll that turns a pad into sticks, keys, mouse buttons and UI events.
#include "platform/input.h"

#include "platform/files.h"
#include "platform/input_routing.h"

#include <GLFW/glfw3.h>

#include <cmath>
#include <cstring>

enum {
    PAD_A = 0, PAD_B = 1, PAD_X = 2, PAD_Y = 3, PAD_LB = 4, PAD_RB = 5, PAD_BACK = 6,
    PAD_START = 7, PAD_UP = 11, PAD_RIGHT = 12, PAD_DOWN = 13, PAD_LEFT = 14,
};

static bool glfw_is_gamepad(int jid);
static bool glfw_read_pad(int jid, GamepadState *out);
static const char *glfw_pad_name(int jid);
static constexpr GamepadSource k_glfw_source = {glfw_is_gamepad, glfw_read_pad, glfw_pad_name, platform_time};

// The keys, buttons and cursor as the window reports them, and the gamepad
// folded into them: its source, chosen joystick and what it holds.
static struct {
    InputState state;
    uint8_t keys[INPUT_KEY_TABLE_SIZE];
    GamepadSource source;
    // Gamepad memory.
    int jid;                      // chosen joystick, -1 none
    double last_poll;
    float vcursor[2];
    bool vcursor_placed;
    bool pad_left, pad_right;     // mouse buttons the pad holds
    bool pad_space;               // Space held by the pad's jump buttons
    uint8_t prev[INPUT_PAD_BUTTONS];
} g_input = {{}, {}, k_glfw_source, -1, 0, {0, 0}, false, false, false, false, {}};

static bool glfw_is_gamepad(int jid) { return glfwJoystickIsGamepad(jid) == GLFW_TRUE; }
static const char *glfw_pad_name(int jid) { return glfwGetGamepadName(jid); }

static bool glfw_read_pad(int jid, GamepadState *out)
{
    GLFWgamepadstate s;
    if (!glfwGetGamepadState(jid, &s)) return false;
    for (int i = 0; i < INPUT_PAD_BUTTONS; i++) out->buttons[i] = s.buttons[i] == GLFW_PRESS;
    for (int i = 0; i < INPUT_PAD_AXES; i++) out->axes[i] = s.axes[i];
    return true;
}

InputState *input_get_state() { return &g_input.state; }

void input_reset_keys()
{
    int32_t verbose = g_input.state.verbose;
    std::memset(&g_input.state, 0, sizeof g_input.state);
    std::memset(g_input.keys, 0, sizeof g_input.keys);
    g_input.state.verbose = verbose;
}

static bool valid_key(int code) { return code >= 0 && code <= 255; }

// The pressed field and latch of a latched key, or null for other keys.
static uint8_t *latched_edge(int code, int *latch)
{
    InputState &s = g_input.state;
    if (code >= '1' && code <= '9') {
        *latch = INPUT_LATCH_DIGIT9 + ('9' - code);
        return &s.digit_pressed[code - '1'];
    }
    switch (code) {
    case 8: *latch = INPUT_LATCH_BACKSPACE; return &s.backspace_pressed;
    case 96: case 192: *latch = INPUT_LATCH_GRAVE; return &s.grave_pressed;
    case 32: *latch = INPUT_LATCH_SPACE; return &s.space_pressed;
    case 'X': *latch = INPUT_LATCH_X; return &s.x_pressed;
    case 'T': *latch = INPUT_LATCH_T; return &s.t_pressed;
    case 'C': *latch = INPUT_LATCH_C; return &s.c_pressed;
    case 'F': *latch = INPUT_LATCH_F; return &s.f_pressed;
    case 'G': *latch = INPUT_LATCH_G; return &s.g_pressed;
    case 'H': *latch = INPUT_LATCH_H; return &s.h_pressed;
    case 'Z': *latch = INPUT_LATCH_Z; return &s.z_pressed;
    case 112: *latch = INPUT_LATCH_F1; return &s.f1_pressed;
    case 114: *latch = INPUT_LATCH_F3; return &s.f3_pressed;
    case 117: *latch = INPUT_LATCH_F10 + 4; return &s.f6_pressed;
    case 118: *latch = INPUT_LATCH_F10 + 3; return &s.f7_pressed;
    case 119: *latch = INPUT_LATCH_F10 + 2; return &s.f8_pressed;
    case 120: *latch = INPUT_LATCH_F10 + 1; return &s.f9_pressed;
    case 121: *latch = INPUT_LATCH_F10; return &s.f10_pressed;
    }
    return nullptr;
}

// The held field that follows a key, or null.
static uint8_t *held_field(int code)
{
    InputState &s = g_input.state;
    switch (code) {
    case 16: return &s.shift_held;
    case 32: return &s.space_held;
    case 'W': return &s.w_held;
    case 'A': return &s.a_held;
    case 'S': return &s.s_held;
    case 'D': return &s.d_held;
    case 'B': return &s.b_held;
    case 'X': return &s.x_held;
    case 114: return &s.f3_held;
    }
    return nullptr;
}

void input_key_press(int code)
{
    if (!valid_key(code)) return;
    g_input.keys[code] = 1;
    if (uint8_t *held = held_field(code)) *held = 1;
    int latch = 0;
    if (uint8_t *edge = latched_edge(code, &latch)) {
        if (!g_input.keys[latch]) *edge = 1;
        g_input.keys[latch] = 1;
    }
}

void input_key_release(int code)
{
    if (!valid_key(code)) return;
    g_input.keys[code] = 0;
    if (uint8_t *held = held_field(code)) *held = 0;
    int latch = 0;
    if (latched_edge(code, &latch)) g_input.keys[latch] = 0;
}

void input_key_set(int code, int value)
{
    if (valid_key(code)) g_input.keys[code] = value ? 1 : 0;
}

int input_key_down(int code) { return valid_key(code) ? g_input.keys[code] : 0; }

void input_end_frame()
{
    InputState &s = g_input.state;
    s.space_pressed = s.f_pressed = s.g_pressed = s.z_pressed = 0;
    s.f3_pressed = s.f1_pressed = 0;
    s.f6_pressed = s.f7_pressed = s.f8_pressed = s.f9_pressed = s.f10_pressed = 0;
    s.c_pressed = s.t_pressed = 0;
    std::memset(s.digit_pressed, 0, sizeof s.digit_pressed);
    s.grave_pressed = s.h_pressed = s.backspace_pressed = 0;
}

void input_mouse_press(int button)
{
    if (button == INPUT_MOUSE_LEFT) {
        g_input.state.left_pressed = 1;
        g_input.keys[INPUT_KEY_LEFT_HELD] = 1;
    } else if (button == INPUT_MOUSE_MIDDLE) {
        g_input.keys[INPUT_KEY_MIDDLE_HELD] = 1;
    } else if (button == INPUT_MOUSE_RIGHT) {
        g_input.state.right_held = 1;
        input_clear_mouse_delta();
    }
}

void input_mouse_release(int button)
{
    if (button == INPUT_MOUSE_LEFT) g_input.keys[INPUT_KEY_LEFT_HELD] = 0;
    else if (button == INPUT_MOUSE_MIDDLE) g_input.keys[INPUT_KEY_MIDDLE_HELD] = 0;
    else if (button == INPUT_MOUSE_RIGHT) g_input.state.right_held = 0;
}

int input_left_held() { return g_input.keys[INPUT_KEY_LEFT_HELD]; }

int input_mouse_held(int button)
{
    switch (button) {
    case INPUT_MOUSE_LEFT: return g_input.keys[INPUT_KEY_LEFT_HELD];
    case INPUT_MOUSE_MIDDLE: return g_input.keys[INPUT_KEY_MIDDLE_HELD];
    case INPUT_MOUSE_RIGHT: return g_input.state.right_held;
    }
    return 0;
}

void input_add_mouse_delta(float dx, float dy)
{
    g_input.state.mouse_delta[0] += dx;
    g_input.state.mouse_delta[1] += dy;
}

void input_clear_mouse_delta() { g_input.state.mouse_delta[0] = g_input.state.mouse_delta[1] = 0; }

void input_set_cursor(float x, float y)
{
    g_input.state.cursor[0] = x;
    g_input.state.cursor[1] = y;
}

void input_add_scroll(float amount) { g_input.state.scroll += amount; }
void input_clear_scroll() { g_input.state.scroll = 0; }

void input_set_move_stick(float x, float y)
{
    g_input.state.move_stick[0] = x;
    g_input.state.move_stick[1] = y;
}

void input_set_look_stick(float x, float y)
{
    g_input.state.look_stick[0] = x;
    g_input.state.look_stick[1] = y;
}

void input_set_gamepad_present(int flag) { g_input.state.gamepad_present = flag ? 1 : 0; }
void input_set_x_held(int flag) { g_input.state.x_held = flag ? 1 : 0; }
void input_signal_x_pressed() { g_input.state.x_pressed = 1; }
void input_signal_confirm() { g_input.state.confirm_pressed = 1; }
void input_signal_cancel() { g_input.state.cancel_pressed = 1; }
void input_signal_previous() { g_input.state.prev_pressed = 1; }
void input_signal_next() { g_input.state.next_pressed = 1; }

GamepadSource *input_gamepad_source() { return &g_input.source; }

static void forget_pad_buttons()
{
    std::memset(g_input.prev, 0, sizeof g_input.prev);
    g_input.pad_left = g_input.pad_right = g_input.pad_space = false;
}

void input_gamepad_source_reset()
{
    g_input.source = k_glfw_source;
    g_input.jid = -1;
    g_input.vcursor_placed = false;
    forget_pad_buttons();
}

// ---- Gamepad poll ----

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
    if (m < dead) return;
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
    if (g_input.pad_left) input_mouse_release(INPUT_MOUSE_LEFT);
    if (g_input.pad_right) input_mouse_release(INPUT_MOUSE_RIGHT);
    if (g_input.pad_space) input_key_release(32);
    forget_pad_buttons();
    g_input.jid = -1;
    input_set_move_stick(0, 0);
    input_set_look_stick(0, 0);
    g_input.state.gamepad_present = 0;
    g_input.state.x_held = 0;
}

// The jump buttons act as Space: pressed when one goes down, released when
// the last one comes up.
static void jump_as_space(bool prev, bool now)
{
    if (now && !prev) {
        input_key_press(32);
        g_input.pad_space = true;
    } else if (!now && prev) {
        input_key_release(32);
        g_input.pad_space = false;
    }
}

static void set_pad_mouse(bool left, bool right)
{
    if (left != g_input.pad_left) (left ? input_mouse_press : input_mouse_release)(INPUT_MOUSE_LEFT);
    if (right != g_input.pad_right) (right ? input_mouse_press : input_mouse_release)(INPUT_MOUSE_RIGHT);
    g_input.pad_left = left;
    g_input.pad_right = right;
}

void input_poll_gamepad()
{
    InputState &s = g_input.state;
    GamepadSource *src = input_gamepad_source();
    InputRoutes *r = input_routes();

    s.mouse_delta[0] = s.mouse_delta[1] = 0;
    s.look_stick[0] = s.look_stick[1] = 0;
    s.scroll = 0;
    s.left_pressed = 0;
    s.gamepad_present = 0;
    s.x_pressed = s.confirm_pressed = s.cancel_pressed = 0;
    s.prev_pressed = s.next_pressed = 0;

    if (g_input.jid < 0 || !src->is_gamepad(g_input.jid)) {
        int chosen = -1;
        for (int j = 0; j <= GLFW_JOYSTICK_LAST && chosen < 0; j++)
            if (src->is_gamepad(j)) chosen = j;
        if (chosen < 0) {
            lose_pad();
            return;
        }
        if (g_input.jid >= 0) lose_pad();
        g_input.jid = chosen;
        forget_pad_buttons();
        g_input.last_poll = src->now();
        g_input.vcursor_placed = false;
    }

    GamepadState pad;
    if (!src->read(g_input.jid, &pad)) {
        lose_pad();
        return;
    }
    s.gamepad_present = 1;

    bool nintendo = is_nintendo_style(src->name(g_input.jid));
    int radial_btn = nintendo ? PAD_X : PAD_Y;
    int click_btn = nintendo ? PAD_Y : PAD_X;
    int confirm_btn = nintendo ? PAD_A : PAD_B;
    int cancel_btn = nintendo ? PAD_B : PAD_A;
    const uint8_t *now_b = pad.buttons, *prev_b = g_input.prev;
    auto fresh = [&](int b) { return now_b[b] && !prev_b[b]; };
    bool jump_now = now_b[PAD_A] || now_b[PAD_B];
    bool jump_prev = prev_b[PAD_A] || prev_b[PAD_B];

    float ls[2], rs[2];
    shape_stick(pad.axes[0], pad.axes[1], 0.16f, 0.52f, ls);
    shape_stick(pad.axes[2], pad.axes[3], 0.14f, 0.55f, rs);

    double t = src->now();
    float dt = (float)(t - g_input.last_poll);
    g_input.last_poll = t;
    dt = clampf(dt, 0.001f, 0.1f);

    int w = 0, h = 0;
    r->window_size(&w, &h);
    if (w <= 15) w = 1280;
    if (h <= 15) h = 720;
    float span = (float)(w < h ? w : h);
    if (!g_input.vcursor_placed) {
        g_input.vcursor[0] = w * 0.5f;
        g_input.vcursor[1] = h * 0.5f;
        g_input.vcursor_placed = true;
    }

    s.x_held = now_b[radial_btn];
    if (fresh(radial_btn)) s.x_pressed = 1;

    bool modal = r->any_modal_open();
    bool radial_open = r->radial_menu_open();
    if (modal) {
        input_set_move_stick(0, 0);
        input_set_look_stick(0, 0);
        // The jump buttons click here: a Space they held down from play is let go.
        if (g_input.pad_space) {
            input_key_release(32);
            g_input.pad_space = false;
        }
        for (int i = 0; i < 2; i++) {
            float lim = (i == 0 ? w : h) - 1.0f;
            g_input.vcursor[i] = clampf(g_input.vcursor[i] + (ls[i] + rs[i]) * 0.85f * span * dt, 0, lim);
        }
        input_set_cursor(g_input.vcursor[0], g_input.vcursor[1]);
        r->cursor_moved(g_input.vcursor[0], g_input.vcursor[1]);
        bool menu = r->menu_open();
        if (jump_prev && !jump_now && !menu) {
            r->click_dialogs(g_input.vcursor[0], g_input.vcursor[1]);
            r->release_prompts();
        }
        if (!jump_prev && jump_now) {
            r->key_prompts(13, false, false);
            if (!menu) r->press_prompts(g_input.vcursor[0], g_input.vcursor[1]);
        }
    } else if (!now_b[radial_btn] && !radial_open) {
        input_set_move_stick(ls[0], ls[1]);
        input_set_look_stick(rs[0] * 1400 * dt, rs[1] * 1400 * dt);
        jump_as_space(jump_prev, jump_now);
    } else {
        input_set_move_stick(0, 0);
        input_set_look_stick(0, 0);
        const float *point = stick_len(rs) > stick_len(ls) ? rs : ls;
        input_set_cursor(w * 0.5f + point[0] * 0.36f * span, h * 0.5f + point[1] * 0.36f * span);
        if (!radial_open) {
            jump_as_space(jump_prev, jump_now);
        } else {
            input_key_release(32);
            g_input.pad_space = false;
            if (fresh(confirm_btn)) s.confirm_pressed = 1;
            if (fresh(cancel_btn)) s.cancel_pressed = 1;
        }
    }

    if (fresh(PAD_START) || fresh(PAD_BACK)) {
        if (!r->key_prompts(27, false, false)) r->key_to_overlays(27, false, false);
    }

    if (modal || radial_open)
        set_pad_mouse(false, false);
    else
        set_pad_mouse(now_b[click_btn] || pad.axes[5] > 0.45f, pad.axes[4] > 0.45f);

    if (!modal) {
        if (fresh(PAD_LB) || fresh(PAD_LEFT)) s.prev_pressed = 1;
        if (fresh(PAD_RB) || fresh(PAD_RIGHT)) s.next_pressed = 1;
    }

    static const int arrows[4][2] = {{PAD_UP, 38}, {PAD_DOWN, 40}, {PAD_LEFT, 37}, {PAD_RIGHT, 39}};
    for (const auto &a : arrows)
        if (fresh(a[0])) r->key_prompts(a[1], false, false);

    std::memcpy(g_input.prev, pad.buttons, sizeof g_input.prev);
}
