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

// The order must match kImages: touch_init requests image i into texture slot i.
enum { TEX_JUMP_UP, TEX_JUMP_DOWN, TEX_SHIFT_ON, TEX_SHIFT_OFF, TEX_STICK_BASE, TEX_STICK_POINT, TEX_COUNT };
const char *const kImages[TEX_COUNT] = {
    "assets/jump_unpressed.png", "assets/jump_pressed.png", "assets/shiftlock_on.png",
    "assets/shiftlock_off.png",  "assets/joystick_base.png", "assets/joystick_point.png",
};

// An id of -1 means that no touch holds the control. A stick touch is first pending, then active
// once it has moved far enough. The initial values here are also the state that release_all
// returns to.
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
// The touch controls: the thumbstick, camera drag, jump and shift-lock buttons, and their textures.
TouchState g_touch;

constexpr float K = TOUCH_SCALE;

struct Circle {
    float x, y, r;
};
// Compares squares, which saves the root; a point exactly on the edge counts as inside.
bool hit(Circle c, float x, float y) { return (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= c.r * c.r; }

// The jump button is the reference for the other two: their sizes and places derive from it. It
// sits 16 * K from the right and bottom edges.
float jump_size() { return 96 * K; }
float jump_left(float w) { return w - 16 * K - jump_size(); }
float jump_top(float h) { return h - 16 * K - jump_size(); }
// The radius is 0.62 of the side, more than half, so the area reaches a little past the square's
// edges: a side of 96 gives 59.5 instead of 48. touch_draw divides by the same 0.62 to recover the
// side.
Circle jump_area(float w, float h)
{
    float j = jump_size();
    return {jump_left(w) + j / 2, jump_top(h) + j / 2, 0.62f * j};
}
// Left of the jump button with a gap of 12 * K, centred at the same height.
Circle extra_area(float w, float h)
{
    float j = jump_size(), e = 0.62f * j;
    float left = jump_left(w) - 12 * K - e;
    return {left + e / 2, jump_top(h) + j / 2, 0.62f * e};
}
// Above the jump button with a gap of 14 * K, centred on the same vertical line.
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
    float dx = g_touch.knob_x - g_touch.base_x, dy = g_touch.knob_y - g_touch.base_y;
    float d = sqrtf(dx * dx + dy * dy), m = touch_stick_magnitude(d, g_touch.joystick_radius);
    // Inside the dead zone a zero is still written, or the last direction would go on. The return
    // also keeps a zero distance out of the division below.
    if (m <= 0) {
        input_set_move_stick(0, 0);
        return;
    }
    input_set_move_stick(dx / d * m, dy / d * m);
}

void knob_to(float x, float y)
{
    float dx = x - g_touch.base_x, dy = y - g_touch.base_y, d = sqrtf(dx * dx + dy * dy);
    // Scales both parts by one factor, so the knob stops at the rim but keeps its direction. With
    // radius 100 an offset of (120, 160) becomes (60, 80).
    if (d > g_touch.joystick_radius && d > 0) dx *= g_touch.joystick_radius / d, dy *= g_touch.joystick_radius / d;
    g_touch.knob_x = g_touch.base_x + dx, g_touch.knob_y = g_touch.base_y + dy;
}

// Releases what the controls hold in the input state and forgets every touch.
void release_all()
{
    // Everything needed after the reset is saved first: what the touches hold down, the textures,
    // and the two button states set from outside.
    bool right = g_touch.camera_active, space = g_touch.jump_down;
    uint32_t textures[TEX_COUNT], white = g_touch.white;
    memcpy(textures, g_touch.textures, sizeof textures);
    bool shift_on = g_touch.shiftlock_on, extra = g_touch.extra_visible;
    // This clears enabled too, so touch_set_enabled writes its flag only after calling here.
    g_touch = TouchState{};
    memcpy(g_touch.textures, textures, sizeof textures);
    g_touch.white = white, g_touch.shiftlock_on = shift_on, g_touch.extra_visible = extra;
    input_set_move_stick(0, 0);
    // The input state is asked as well, so a button or key that is down without a touch behind it
    // is also let go.
    if (right || input_mouse_held(INPUT_MOUSE_RIGHT)) input_mouse_release(INPUT_MOUSE_RIGHT);
    if (space || input_key_down(32)) input_key_release(32);
}

// user is the address of the texture slot. A filled slot is kept, so a second reply for the same
// image creates no second texture. A failed fetch leaves 0, and touch_draw falls back to the white
// one.
void on_image(const char *url, const unsigned char *body, size_t len, void *user)
{
    uint32_t *slot = (uint32_t *)user;
    if (!body || len == 0 || *slot) return;
    *slot = texture_load_image(body, len, false, true, nullptr, nullptr);
}

} // namespace

// The inner tenth is a dead zone and the rest is stretched to 0..1, so the strength starts from 0
// at its edge. A distance of 55 with radius 110 gives (0.5 - 0.1) / 0.9 = 0.44.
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
    // release_all preserves these two, so a fresh start clears them itself. The controls stay
    // disabled until touch_set_enabled.
    g_touch.shiftlock_on = g_touch.extra_visible = false;
    if (!glGetString(GL_VERSION)) return;   // textures only with a current context
    for (int i = 0; i < TEX_COUNT; i++)
        if (!g_touch.textures[i]) http_get_async(kImages[i], on_image, &g_touch.textures[i]);
    if (!g_touch.white) {
        const unsigned char px[4] = {255, 255, 255, 255};
        glGenTextures(1, &g_touch.white);
        glBindTexture(GL_TEXTURE_2D, g_touch.white);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

void touch_set_enabled(bool on)
{
    // Repeating the current setting must not drop the touches in progress.
    if (on == g_touch.enabled) return;
    if (!on) release_all();
    g_touch.enabled = on;
}

bool touch_is_enabled() { return g_touch.enabled; }

// The first match wins: extra button, jump, shift lock, the lower left quarter for the stick, then
// the camera. With right set the stick is passed over. While enabled it returns true even for a
// touch that gets no control, such as a second one on the camera.
bool touch_began(int id, int w, int h, bool right, float x, float y)
{
    if (!g_touch.enabled) return false;
    g_touch.window_w = std::max(w, 1), g_touch.window_h = std::max(h, 1);
    if (g_touch.extra_visible && hit(extra_area(g_touch.window_w, g_touch.window_h), x, y)) {
        // The press counts at touch-down and no id is kept, so touch_owns_id does not report this
        // touch.
        g_touch.extra_pressed = true;
    } else if (hit(jump_area(g_touch.window_w, g_touch.window_h), x, y)) {
        g_touch.jump_down = true, g_touch.jump_id = id;
        input_key_press(32);
    } else if (hit(shiftlock_area(g_touch.window_w, g_touch.window_h), x, y)) {
        g_touch.shiftlock_down = true, g_touch.shiftlock_id = id;
    } else if (!right && x < g_touch.window_w / 2.0f && y > g_touch.window_h / 2.0f) {
        // The touch only waits here; a tap in this quarter moves nothing. A second touch cannot
        // take over a stick in use.
        if (!g_touch.joystick_active && !g_touch.joystick_pending)
            g_touch.joystick_pending = true, g_touch.pending_id = id, g_touch.pending_x = x, g_touch.pending_y = y;
    } else if (!g_touch.camera_active) {
        g_touch.camera_active = true, g_touch.camera_id = id;
        g_touch.camera_start_x = g_touch.camera_last_x = x, g_touch.camera_start_y = g_touch.camera_last_y = y;
        g_touch.camera_distance = 0;
        // A camera drag is passed on as a held right mouse button plus the mouse deltas from
        // touch_moved.
        input_mouse_press(INPUT_MOUSE_RIGHT);
    }
    return true;
}

void touch_moved(int id, float x, float y)
{
    if (!g_touch.enabled) return;
    if (g_touch.joystick_pending && id == g_touch.pending_id) {
        float dx = x - g_touch.pending_x, dy = y - g_touch.pending_y;
        if (sqrtf(dx * dx + dy * dy) >= activation_distance()) {
            g_touch.joystick_pending = false, g_touch.pending_id = -1;
            g_touch.joystick_active = true, g_touch.joystick_id = id;
            g_touch.joystick_radius = stick_radius();
            // The base goes to its fixed corner place, not under the finger, so the knob at once
            // points from there towards the touch. touch_draw uses the same formula for the
            // resting stick; keep the two alike.
            g_touch.base_x = g_touch.joystick_radius + 24 * K;
            g_touch.base_y = g_touch.window_h - 24 * K - g_touch.joystick_radius;
            knob_to(x, y);
            update_stick();
        }
    } else if (g_touch.joystick_active && id == g_touch.joystick_id) {
        knob_to(x, y);
        update_stick();
    } else if (g_touch.camera_active && id == g_touch.camera_id) {
        float dx = x - g_touch.camera_last_x, dy = y - g_touch.camera_last_y;
        g_touch.camera_distance += sqrtf(dx * dx + dy * dy);
        // Moving the last position along makes each delta count once; a 20-pixel step is sent as
        // 11.
        g_touch.camera_last_x = x, g_touch.camera_last_y = y;
        input_add_mouse_delta(0.55f * dx, 0.55f * dy);
    }
}

void touch_ended(int id)
{
    if (!g_touch.enabled) return;
    // A pending touch that ends has written nothing to the input state, so there is nothing to
    // undo.
    if (g_touch.joystick_pending && id == g_touch.pending_id) g_touch.joystick_pending = false, g_touch.pending_id = -1;
    if (g_touch.joystick_active && id == g_touch.joystick_id) {
        g_touch.joystick_active = false, g_touch.joystick_id = -1;
        input_set_move_stick(0, 0);
    }
    if (g_touch.camera_active && id == g_touch.camera_id) {
        g_touch.camera_active = false, g_touch.camera_id = -1;
        input_mouse_release(INPUT_MOUSE_RIGHT);
    }
    if (g_touch.jump_down && id == g_touch.jump_id) {
        input_key_release(32);
        g_touch.jump_down = false, g_touch.jump_id = -1;
    }
    if (g_touch.shiftlock_down && id == g_touch.shiftlock_id) {
        // Shift lock counts on release, wherever the finger has moved meanwhile. The press waits
        // here until touch_take_shiftlock_press collects it.
        g_touch.shiftlock_pressed = true;
        g_touch.shiftlock_down = false, g_touch.shiftlock_id = -1;
    }
}

// Each id is compared only while its control is in use.
bool touch_owns_id(int id)
{
    return (g_touch.joystick_active && id == g_touch.joystick_id) || (g_touch.joystick_pending && id == g_touch.pending_id) ||
           (g_touch.camera_active && id == g_touch.camera_id) || (g_touch.jump_down && id == g_touch.jump_id) ||
           (g_touch.shiftlock_down && id == g_touch.shiftlock_id);
}

// Reading clears the press, so it is reported once; two taps before a read count as one.
bool touch_take_shiftlock_press()
{
    bool p = g_touch.shiftlock_pressed;
    g_touch.shiftlock_pressed = false;
    return p;
}

// Chooses the picture only; a tap does not change it, so the caller has to set it after acting on
// the press.
void touch_set_shiftlock_state(bool on) { g_touch.shiftlock_on = on; }

void touch_set_extra_button(bool visible)
{
    g_touch.extra_visible = visible;
    // A press not yet read is dropped with the button, so it cannot fire after hiding.
    if (!visible) g_touch.extra_pressed = false;
}

// The controls over the game view: the joystick ring and knob (resting at the
// fixed centre until a touch takes it), the jump, shift-lock and extra buttons.
// A control whose image has not arrived is a faint square of the white texture,
// so that its place still shows.
void touch_draw(Hud *hud, int w, int h)
{
    if (!g_touch.enabled || !hud || !hud->ready || w < 1 || h < 1) return;
    static const float uv[4] = {0, 0, 1, 1};
    auto square = [&](uint32_t tex, Circle c, float a) {
        // Undoes the 0.62 of the hit areas. The stick calls below multiply by 0.62 to pass through
        // the same formula: the ring comes out 2 * r wide and the knob 0.8 * r.
        float side = c.r / 0.62f;
        uint32_t t = tex ? tex : g_touch.white;
        if (t) hud_draw_image(hud, t, w, h, c.x - side / 2, c.y - side / 2, side, side, uv, 1, 1, 1, tex ? a : a * 0.25f);
    };
    hud_begin_2d(w, h);
    float r = stick_radius(), bx = r + 24 * K, by = h - 24 * K - r, kx = bx, ky = by;
    if (g_touch.joystick_active) bx = g_touch.base_x, by = g_touch.base_y, kx = g_touch.knob_x, ky = g_touch.knob_y;
    square(g_touch.textures[TEX_STICK_BASE], {bx, by, 0.62f * 2 * r}, 0.6f);
    square(g_touch.textures[TEX_STICK_POINT], {kx, ky, 0.62f * 0.8f * r}, g_touch.joystick_active ? 0.9f : 0.6f);
    square(g_touch.textures[g_touch.jump_down ? TEX_JUMP_DOWN : TEX_JUMP_UP], jump_area(w, h), 0.85f);
    square(g_touch.textures[g_touch.shiftlock_on ? TEX_SHIFT_ON : TEX_SHIFT_OFF], shiftlock_area(w, h), 0.85f);
    if (g_touch.extra_visible) square(g_touch.textures[TEX_STICK_POINT], extra_area(w, h), 0.7f);
    hud_end_2d();
}

bool touch_take_extra_button_press()
{
    bool p = g_touch.extra_pressed;
    g_touch.extra_pressed = false;
    return p;
}

TouchView touch_view()
{
    return {g_touch.joystick_active, g_touch.joystick_pending, g_touch.camera_active, g_touch.jump_down, g_touch.shiftlock_down,
            g_touch.base_x,          g_touch.base_y,           g_touch.knob_x,        g_touch.knob_y,    g_touch.joystick_radius};
}
