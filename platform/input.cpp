// Input state: key table with edge latches, mouse buttons, cursor, scroll and
// the sticks and signals the gamepad poll (platform/gamepad.h) sets.
#include "platform/input.h"

#include <cstring>

// The keys, buttons and cursor as the window reports them and the gamepad
// poll folds in.
static struct {
    InputState state;
    // A key's held byte and its latch are separate entries, so input_key_set can change the first
    // without raising or blocking an edge.
    uint8_t keys[INPUT_KEY_TABLE_SIZE];
} g_input = {{}, {}};

// Hands out the live record rather than a copy, so a write through the pointer is seen at once by
// every reader.
InputState *input_get_state() { return &g_input.state; }

// Clears the latches too, so the next press event for a key still physically down raises its edge
// again.
void input_reset_keys()
{
    // Saved across the memset because verbose is a setting kept in the same record, not input.
    int32_t verbose = g_input.state.verbose;
    std::memset(&g_input.state, 0, sizeof g_input.state);
    std::memset(g_input.keys, 0, sizeof g_input.keys);
    g_input.state.verbose = verbose;
}

// The table is longer than 256, but the entries above 255 hold mouse states and latches, which a
// key code must not reach.
static bool valid_key(int code) { return code >= 0 && code <= 255; }

// The pressed field and latch of a latched key, or null for other keys.
static uint8_t *latched_edge(int code, int *latch)
{
    InputState &s = g_input.state;
    // Latches run opposite to the digits: '9' gives 260 and '1' gives 268, while digit_pressed
    // counts upwards, so '1' is index 0.
    if (code >= '1' && code <= '9') {
        *latch = INPUT_LATCH_DIGIT9 + ('9' - code);
        return &s.digit_pressed[code - '1'];
    }
    switch (code) {
    case 8: *latch = INPUT_LATCH_BACKSPACE; return &s.backspace_pressed;
    // Both codes share one latch and one edge, so pressing the second while the first is down
    // raises nothing new.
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
    // F6 to F10 also count down from INPUT_LATCH_F10: F6 uses 275 and F10 uses 271.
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
        // The latch, not the held byte, decides whether this is a new press. With T held, the
        // first call sets entry 269 and t_pressed; repeated calls find 269 set, so t_pressed stays
        // 0 once input_end_frame has cleared it.
        if (!g_input.keys[latch]) *edge = 1;
        g_input.keys[latch] = 1;
    }
}

// Leaves the pressed edge alone, so a key pressed and released within one frame is still seen.
// Clearing the latch lets the next press raise the edge again.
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

void input_keys_held(uint8_t out[256]) { std::memcpy(out, g_input.keys, 256); }

// The latches stay set, so a key that is still down does not fire again in the next frame.
// x_pressed, left_pressed and the confirm, cancel, previous and next signals keep their values
// through this call.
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
        // Drops motion gathered before the button went down, so a drag starts from zero.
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

// Adds up, since several motion events may arrive between two reads: 3 then -1 leaves 2. The sum
// grows until input_clear_mouse_delta or input_reset_keys.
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
// Writes the same field as the X key, so the last writer wins; input_key_down('X') does not see
// this change.
void input_set_x_held(int flag) { g_input.state.x_held = flag ? 1 : 0; }
// No latch guards the signals: each call sets the field again, so a caller wanting one edge per
// press must detect the change itself.
void input_signal_x_pressed() { g_input.state.x_pressed = 1; }
void input_signal_confirm() { g_input.state.confirm_pressed = 1; }
void input_signal_cancel() { g_input.state.cancel_pressed = 1; }
void input_signal_previous() { g_input.state.prev_pressed = 1; }
void input_signal_next() { g_input.state.next_pressed = 1; }
