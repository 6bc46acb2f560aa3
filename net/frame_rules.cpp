// Pure rules of the game frame: which kind of frame runs, the fixed physics
// steps with their carry, the render scale of a quality tier with its
// hysteresis, the cannot-own-bodies flag, the camera's distance behind walls, the
// character's control mode and when the running loop plays.
#include "net/game.h"

#include <cmath>

FrameMode frame_mode(FrameFlags f)
{
    if (!f.initialised) return FRAME_IDLE;
    if (f.kicked || f.disconnected) return FRAME_STATUS;
    if (f.in_menus) return FRAME_MENU;
    if (f.world_loaded || (!f.joining && !f.connected)) return FRAME_INGAME;
    return FRAME_LOADING;
}

PhysicsSteps physics_substeps(float dt, float carry)
{
    const float step = 1.0f / 60.0f;
    float acc = dt + carry;
    if (acc > 1.0f) return PhysicsSteps{4, 0.05f, 0.6f};   // a long stall: catch up a little, keep some
    if (acc < step) return PhysicsSteps{0, step, acc};
    int n = (int)(acc / step);
    if (n <= 8) {
        // Whole steps beyond four are dropped, not carried.
        return PhysicsSteps{n < 4 ? n : 4, step, acc - (float)n / 60.0f};
    }
    float h = std::fmin(0.05f, acc / 8.0f);
    float rest = acc - 8.0f * h;
    return PhysicsSteps{4, h, rest > 0.0f ? rest : 0.0f};
}

float render_scale_for(int quality, int width, int height, float manual)
{
    double budget;
    switch (quality) {
    case 0: return 0.38f;
    case 1: return 0.55f;
    case 5: return 1.0f;
    case 7: return manual < 0.28f ? 0.28f : (manual > 1.0f ? 1.0f : manual);
    case 2: case 3: budget = 921600.0; break;
    case 4: budget = 1440000.0; break;
    default: return 1.0f;
    }
    if (width < 1 || height < 1) return 1.0f;
    double pixels = (double)width * (double)height;
    if (pixels <= budget) return 1.0f;
    double s = std::sqrt(budget / pixels);
    if (s < 0.28) s = 0.28;
    return (float)(std::floor(s * 20.0 + 0.5) / 20.0);   // nearest 0.05
}

float render_scale_apply(RenderScaleState *s, float wanted, int width, int height)
{
    // Reallocating the scaled target every frame while the wanted scale hovers
    // between two steps would cost more than the scale saves.
    if (width != s->width || height != s->height || std::fabs(wanted - s->applied) >= 0.09f - 1e-6f)
        s->applied = wanted;
    s->width = width;
    s->height = height;
    return s->applied;
}

OwnershipChange ownership_flag_next(int last_sent, bool connected, bool allowed, int quality)
{
    OwnershipChange c{false, last_sent, false};
    if (connected && allowed) {
        int wanted = quality <= 2 ? 1 : 0;
        if (last_sent == -1 || last_sent == wanted) return c;
        c.change = true;
        c.flag = wanted;
        c.rebuild = wanted == 1;
    } else if (connected) {
        if (last_sent == -1 || last_sent == 1) return c;
        c.change = true;
        c.flag = 1;
        c.rebuild = true;
    } else {
        if (last_sent <= 0) return c;
        c.change = true;
        c.flag = 0;
    }
    return c;
}

float camera_occluded_distance(float distance, bool hit, float hit_distance)
{
    if (!hit || hit_distance >= distance) return distance;
    float d = hit_distance - 0.55f;
    return d > 0.25f ? d : 0.25f;
}

ControlMode frame_control_mode(ControlFacts f)
{
    if (f.freecam_mode == 2 && !f.held_back && !f.dead) return CONTROL_FLY;
    if (f.freecam_mode == 1 && f.player_controls && !f.held_back) return CONTROL_FREECAM_PLAYER;
    if (f.freecam_mode == 1 || f.held_back) return CONTROL_STILL;
    if (f.spawn_hold) return CONTROL_SPAWN_HOLD;
    if (f.spawn_timer > 0.0f) return CONTROL_SPAWN_TIMER;
    if (f.teleport_timer > 0.0f) return CONTROL_TELEPORT;
    return CONTROL_REAL;
}

bool frame_running_sound(ControlFacts f, bool climbing, double speed)
{
    // Silent while the character flies or is held still (a free camera without its controls, held back).
    ControlMode mode = frame_control_mode(f);
    return !f.dead && !climbing && speed > 1.5 && mode != CONTROL_FLY && mode != CONTROL_STILL;
}
