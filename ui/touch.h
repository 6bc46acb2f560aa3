// Touch controls: an on-screen movement joystick (a touch starting in the
// lower-left quarter), a camera drag anywhere else, and the jump, shift-lock
// and extra buttons of the lower-right corner. On the desktop the left button
// is touch 1 and the right button touch 2. The controls write the movement
// stick, the mouse delta, the held right button and the space key of the input
// state. Window pixels, y down. Main thread only.
#pragma once

struct Hud;

constexpr float TOUCH_SCALE = 1.5f;   // control scale k

void touch_init();                    // clears everything, releases what was held, loads the images
void touch_set_enabled(bool on);      // disabling releases everything
bool touch_is_enabled();
bool touch_began(int id, int fb_width, int fb_height, bool right_button, float x, float y); // true: consumed
void touch_moved(int id, float x, float y);
void touch_ended(int id);
bool touch_owns_id(int id);           // held by the joystick (live or pending), camera, jump or shift-lock
bool touch_take_shiftlock_press();    // returns and clears the shift-lock event
void touch_set_shiftlock_state(bool on);
void touch_set_extra_button(bool visible); // hiding clears a pending press
bool touch_take_extra_button_press();
void touch_draw(Hud *hud, int w, int h);   // the controls over the game view while enabled

// Inner operations (tests)
struct TouchView {
    bool joystick_active, joystick_pending, camera_active, jump_down, shiftlock_down;
    float base_x, base_y, knob_x, knob_y, radius;
};
TouchView touch_view();
float touch_stick_magnitude(float distance, float radius); // 0..1 after the dead zone
