// Gamepad poll: once a frame, the first connected pad is read and folded into
// the input state (sticks, Space, mouse buttons, the radial menu's edges), and
// its menu and d-pad presses are offered to the UI through the input routes
// (platform/input_routing.h), which also give it the drawable size for its
// virtual cursor. It owns the chosen pad and what that pad holds down, and reads
// pads and the clock through a source that tests replace.
#pragma once

#include <cstdint>

// One gamepad reading in GLFW's layout: buttons 0 A, 1 B, 2 X, 3 Y, 4 left
// bumper, 5 right bumper, 6 back, 7 start, 11..14 d-pad up, right, down, left;
// axes 0, 1 left stick, 2, 3 right stick, 4 left trigger, 5 right trigger.
enum { GAMEPAD_BUTTONS = 15, GAMEPAD_AXES = 6 };
struct GamepadState {
    uint8_t buttons[GAMEPAD_BUTTONS];
    float axes[GAMEPAD_AXES];
};

// Where the gamepad poll reads pads and the clock; defaults to GLFW and
// platform_time, tests put a scripted pad in its place.
struct GamepadSource {
    bool (*is_gamepad)(int jid);                      // joystick id 0..15 is a gamepad
    bool (*read)(int jid, GamepadState *out);         // false when the state cannot be read
    const char *(*name)(int jid);                     // pad name or null
    double (*now)();                                  // seconds
};

void input_poll_gamepad();                           // end of frame: clear per-frame input fields, read the pad
GamepadSource *gamepad_source();               // the live source (replaceable by tests)
void gamepad_source_reset();                   // back to GLFW and the platform clock; forget the pad
