// Input state: the one record through which the game, the scripts and the
// screens read keyboard (Windows-style virtual-key codes), mouse and gamepad.
// The window callbacks write it during the event poll; the end of every frame
// polls the gamepad (platform/gamepad.h) and clears the one-frame edges.
#pragma once

#include <cstdint>

// Entries 256 and up of the key table: mouse states and edge latches.
enum {
    INPUT_KEY_MIDDLE_HELD = 256,
    INPUT_KEY_LEFT_HELD = 257,
    INPUT_LATCH_BACKSPACE = 258,
    INPUT_LATCH_GRAVE = 259,
    INPUT_LATCH_DIGIT9 = 260,   // 260..268 are the digits 9 down to 1
    INPUT_LATCH_T = 269,
    INPUT_LATCH_C = 270,
    INPUT_LATCH_F10 = 271,      // 271..276: F10, F9, F8, F7, F6, F1
    INPUT_LATCH_F1 = 276,
    INPUT_LATCH_F3 = 277,
    INPUT_LATCH_X = 278,
    INPUT_LATCH_Z = 279,
    INPUT_LATCH_H = 280,
    INPUT_LATCH_G = 281,
    INPUT_LATCH_F = 282,
    INPUT_LATCH_SPACE = 283,
    INPUT_KEY_TABLE_SIZE = 284,
};

// The one mouse-button numbering of the client, from the window callbacks up
// to the scripts' door (the window's own numbering is mapped on arrival).
enum {
    INPUT_MOUSE_LEFT = 0,
    INPUT_MOUSE_MIDDLE = 1,
    INPUT_MOUSE_RIGHT = 2,
    INPUT_MOUSE_BUTTONS = 3,
};

// Bytes are 0 or 1; "pressed" fields are one-frame edges.
struct InputState {
    uint8_t w_held, a_held, s_held, d_held;
    uint8_t space_pressed, space_held, shift_held;
    uint8_t f_pressed, g_pressed, z_pressed;
    uint8_t b_held;
    uint8_t f3_pressed, f3_held;
    uint8_t f1_pressed, f6_pressed, f7_pressed, f8_pressed, f9_pressed, f10_pressed;
    uint8_t c_pressed, t_pressed;
    uint8_t digit_pressed[9];      // digit 1 .. digit 9
    uint8_t left_pressed;
    uint8_t right_held;
    float mouse_delta[2];          // accumulated window-coordinate motion
    float cursor[2];               // pointer (or gamepad virtual cursor), framebuffer pixels
    float scroll;                  // accumulated, positive towards the user
    float move_stick[2];           // -1..1 after the dead zone
    float look_stick[2];           // camera motion for this frame
    uint8_t gamepad_present;
    uint8_t x_pressed, x_held;     // keyboard X or the gamepad's radial-menu button
    uint8_t confirm_pressed, cancel_pressed;   // radial chat menu
    uint8_t prev_pressed, next_pressed;        // shoulder buttons, d-pad left/right
    uint8_t grave_pressed, h_pressed;
    uint8_t backspace_pressed;
    int32_t verbose;               // "-v": gates progress output
};

InputState *input_get_state();                 // the one record (never null)
void input_reset_keys();                       // clear keys, latches and every field but verbose
void input_key_press(int code);                // held byte, held fields, latched edges
void input_key_release(int code);              // clear held byte, latch and held fields
void input_key_set(int code, int value);       // held byte only (text-field key repeat)
int input_key_down(int code);                  // held byte; 0 outside 0..255
void input_keys_held(uint8_t out[256]);        // the held bytes of keys 0..255 at once
void input_mouse_press(int button);            // INPUT_MOUSE_*: left sets the edge, right clears the delta
void input_mouse_release(int button);          // INPUT_MOUSE_*
int input_left_held();                         // left button held
int input_mouse_held(int button);              // INPUT_MOUSE_*; 0 for any other number
void input_add_mouse_delta(float dx, float dy);
void input_clear_mouse_delta();
void input_set_cursor(float x, float y);       // framebuffer pixels
void input_add_scroll(float amount);
void input_clear_scroll();
void input_set_move_stick(float x, float y);
void input_set_look_stick(float x, float y);
void input_set_gamepad_present(int flag);
void input_set_x_held(int flag);
void input_signal_x_pressed();
void input_signal_confirm();
void input_signal_cancel();
void input_signal_previous();
void input_signal_next();
void input_end_frame();                        // clear the keys' one-frame edges
