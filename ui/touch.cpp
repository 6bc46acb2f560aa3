// Touch controls: hit areas of the buttons, the joystick with its fixed centre,
// the camera drag, and the input-state writes they make; the control images
// are fetched as assets and kept as textures.
#include "ui/touch.h"

#include "platform/http.h"
#include "platform/input.h"
#include "render/texture.h"
#include "ui/hud.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

enum { TEX_JUMP_UP, TEX_JUMP_DOWN, TEX_SHIFT_ON, TEX_SHIFT_OFF, TEX_STICK_BASE, TEX_STICK_POINT, TEX_COUNT };
const char *const kImages[TEX_COUNT] = {
    "assets/jump_unpressed.png", "assets/jump_pressed.png", "assets/shiftlock_on.png",
    "assets/shiftlock_off.png",  "assets/joystick_base.png", "assets/joystick_point.png",
};

struct TouchState {
    bool enabled;
    int window_w = 1, window_h = 1;
    bool joystick_pending;
    int pending_id = -1;
    float pending_x, pending_y;
    bool joystick_active;
    int joystick_id = -1;
    float base_x, base_y, knob_x, knob_y;
    float joystick_radius = 110;
    bool camera_active;
    int camera_id = -1;
    float camera_last_x, camera_last_y, camera_start_x, camera_start_y, camera_distance;
    bool jump_down;
    int jump_id = -1;
    bool shiftlock_down;
    int shiftlock_id = -1;
    bool shiftlock_pressed, shiftlock_on;
    bool extra_visible, extra_pressed;
    uint32_t textures[TEX_COUNT];
    uint32_t white;
};
TouchState S;

constexpr float K = TOUCH_SCALE;

struct Circle {
    float x, y, r;
};
bool hit(Circle c, float x, float y) { return (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= c.r * c.r; }

float jump_size() { return 96 * K; }
float jump_left(float w) { return w - 16 * K - jump_size(); }
float jump_top(float h) { return h - 16 * K - jump_size(); }
Circle jump_area(float w, float h)
{
    float j = jump_size();
    return {jump_left(w) + j / 2, jump_top(h) + j / 2, 0.62f * j};
}
Circle extra_area(float w, float h)
{
    float j = jump_size(), e = 0.62f * j;
    float left = jump_left(w) - 12 * K - e;
    return {left + e / 2, jump_top(h) + j / 2, 0.62f * e};
}
Circle shiftlock_area(float w, float h)
{
    float j = jump_size(), s = 0.78f * j;
    float left = jump_left(w) + (j - s) / 2, top = jump_top(h) - 14 * K - s;
    return {left + s / 2, top + s / 2, 0.62f * s};
}
float stick_radius() { return 110 * K * 0.85f; }
float activation_distance() { return K <= 0.1f ? 27.3f : 28 * K * 0.65f; }

void update_stick()
{
    float dx = S.knob_x - S.base_x, dy = S.knob_y - S.base_y;
    float d = sqrtf(dx * dx + dy * dy), m = touch_stick_magnitude(d, S.joystick_radius);
    if (m <= 0) {
        input_set_move_stick(0, 0);
        return;
    }
    input_set_move_stick(dx / d * m, dy / d * m);
}

void knob_to(float x, float y)
{
    float dx = x - S.base_x, dy = y - S.base_y, d = sqrtf(dx * dx + dy * dy);
    if (d > S.joystick_radius && d > 0) dx *= S.joystick_radius / d, dy *= S.joystick_radius / d;
    S.knob_x = S.base_x + dx, S.knob_y = S.base_y + dy;
}

// Releases what the controls hold in the input state and forgets every touch.
void release_all()
{
    bool right = S.camera_active, space = S.jump_down;
    uint32_t textures[TEX_COUNT], white = S.white;
    memcpy(textures, S.textures, sizeof textures);
    bool shift_on = S.shiftlock_on, extra = S.extra_visible;
    S = TouchState{};
    memcpy(S.textures, textures, sizeof textures);
    S.white = white, S.shiftlock_on = shift_on, S.extra_visible = extra;
    input_set_move_stick(0, 0);
    if (right || input_mouse_held(1)) input_mouse_release(2);
    if (space || input_key_down(32)) input_key_release(32);
}

void on_image(const char *url, const unsigned char *body, size_t len, void *user)
{
    uint32_t *slot = (uint32_t *)user;
    if (!body || len == 0 || *slot) return;
    *slot = texture_load_image(body, len, false, true, nullptr, nullptr);
}

} // namespace

float touch_stick_magnitude(float d, float radius)
{
    if (d <= 0.001f || radius <= 0.001f) return 0;
    float m = d / radius;
    if (m > 1) return 1;
    return m >= 0.1f ? (m - 0.1f) / 0.9f : 0;
}

void touch_init()
{
    release_all();
    S.shiftlock_on = S.extra_visible = false;
    if (!glGetString(GL_VERSION)) return;   // textures only with a current context
    for (int i = 0; i < TEX_COUNT; i++)
        if (!S.textures[i]) http_get_async(kImages[i], on_image, &S.textures[i]);
    if (!S.white) {
        const unsigned char px[4] = {255, 255, 255, 255};
        glGenTextures(1, &S.white);
        glBindTexture(GL_TEXTURE_2D, S.white);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

void touch_set_enabled(bool on)
{
    if (on == S.enabled) return;
    if (!on) release_all();
    S.enabled = on;
}

bool touch_is_enabled() { return S.enabled; }

bool touch_began(int id, int w, int h, bool right, float x, float y)
{
    if (!S.enabled) return false;
    S.window_w = std::max(w, 1), S.window_h = std::max(h, 1);
    if (S.extra_visible && hit(extra_area(S.window_w, S.window_h), x, y)) {
        S.extra_pressed = true;
    } else if (hit(jump_area(S.window_w, S.window_h), x, y)) {
        S.jump_down = true, S.jump_id = id;
        input_key_press(32);
    } else if (hit(shiftlock_area(S.window_w, S.window_h), x, y)) {
        S.shiftlock_down = true, S.shiftlock_id = id;
    } else if (!right && x < S.window_w / 2.0f && y > S.window_h / 2.0f) {
        if (!S.joystick_active && !S.joystick_pending)
            S.joystick_pending = true, S.pending_id = id, S.pending_x = x, S.pending_y = y;
    } else if (!S.camera_active) {
        S.camera_active = true, S.camera_id = id;
        S.camera_start_x = S.camera_last_x = x, S.camera_start_y = S.camera_last_y = y;
        S.camera_distance = 0;
        input_mouse_press(2);
    }
    return true;
}

void touch_moved(int id, float x, float y)
{
    if (!S.enabled) return;
    if (S.joystick_pending && id == S.pending_id) {
        float dx = x - S.pending_x, dy = y - S.pending_y;
        if (sqrtf(dx * dx + dy * dy) >= activation_distance()) {
            S.joystick_pending = false, S.pending_id = -1;
            S.joystick_active = true, S.joystick_id = id;
            S.joystick_radius = stick_radius();
            S.base_x = S.joystick_radius + 24 * K;
            S.base_y = S.window_h - 24 * K - S.joystick_radius;
            knob_to(x, y);
            update_stick();
        }
    } else if (S.joystick_active && id == S.joystick_id) {
        knob_to(x, y);
        update_stick();
    } else if (S.camera_active && id == S.camera_id) {
        float dx = x - S.camera_last_x, dy = y - S.camera_last_y;
        S.camera_distance += sqrtf(dx * dx + dy * dy);
        S.camera_last_x = x, S.camera_last_y = y;
        input_add_mouse_delta(0.55f * dx, 0.55f * dy);
    }
}

void touch_ended(int id)
{
    if (!S.enabled) return;
    if (S.joystick_pending && id == S.pending_id) S.joystick_pending = false, S.pending_id = -1;
    if (S.joystick_active && id == S.joystick_id) {
        S.joystick_active = false, S.joystick_id = -1;
        input_set_move_stick(0, 0);
    }
    if (S.camera_active && id == S.camera_id) {
        S.camera_active = false, S.camera_id = -1;
        input_mouse_release(2);
    }
    if (S.jump_down && id == S.jump_id) {
        input_key_release(32);
        S.jump_down = false, S.jump_id = -1;
    }
    if (S.shiftlock_down && id == S.shiftlock_id) {
        S.shiftlock_pressed = true;
        S.shiftlock_down = false, S.shiftlock_id = -1;
    }
}

bool touch_owns_id(int id)
{
    return (S.joystick_active && id == S.joystick_id) || (S.joystick_pending && id == S.pending_id) ||
           (S.camera_active && id == S.camera_id) || (S.jump_down && id == S.jump_id) ||
           (S.shiftlock_down && id == S.shiftlock_id);
}

bool touch_take_shiftlock_press()
{
    bool p = S.shiftlock_pressed;
    S.shiftlock_pressed = false;
    return p;
}

void touch_set_shiftlock_state(bool on) { S.shiftlock_on = on; }

void touch_set_extra_button(bool visible)
{
    S.extra_visible = visible;
    if (!visible) S.extra_pressed = false;
}

// The controls over the game view: the joystick ring and knob (resting at the
// fixed centre until a touch takes it), the jump, shift-lock and extra buttons.
// A control whose image has not arrived is a faint square of the white texture,
// so that its place still shows.
void touch_draw(Hud *hud, int w, int h)
{
    if (!S.enabled || !hud || !hud->ready || w < 1 || h < 1) return;
    static const float uv[4] = {0, 0, 1, 1};
    auto square = [&](uint32_t tex, Circle c, float a) {
        float side = c.r / 0.62f;
        uint32_t t = tex ? tex : S.white;
        if (t) hud_draw_image(hud, t, w, h, c.x - side / 2, c.y - side / 2, side, side, uv, 1, 1, 1, tex ? a : a * 0.25f);
    };
    hud_begin_2d(w, h);
    float r = stick_radius(), bx = r + 24 * K, by = h - 24 * K - r, kx = bx, ky = by;
    if (S.joystick_active) bx = S.base_x, by = S.base_y, kx = S.knob_x, ky = S.knob_y;
    square(S.textures[TEX_STICK_BASE], {bx, by, 0.62f * 2 * r}, 0.6f);
    square(S.textures[TEX_STICK_POINT], {kx, ky, 0.62f * 0.8f * r}, S.joystick_active ? 0.9f : 0.6f);
    square(S.textures[S.jump_down ? TEX_JUMP_DOWN : TEX_JUMP_UP], jump_area(w, h), 0.85f);
    square(S.textures[S.shiftlock_on ? TEX_SHIFT_ON : TEX_SHIFT_OFF], shiftlock_area(w, h), 0.85f);
    if (S.extra_visible) square(S.textures[TEX_STICK_POINT], extra_area(w, h), 0.7f);
    hud_end_2d();
}

bool touch_take_extra_button_press()
{
    bool p = S.extra_pressed;
    S.extra_pressed = false;
    return p;
}

TouchView touch_view()
{
    return {S.joystick_active, S.joystick_pending, S.camera_active, S.jump_down, S.shiftlock_down,
            S.base_x,          S.base_y,           S.knob_x,        S.knob_y,    S.joystick_radius};
}
