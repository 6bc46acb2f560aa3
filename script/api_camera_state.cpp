// The scripts' camera and movement settings as the game reads them every
// frame: plain reads and writes of the engine record, no Lua.
#include "script/api.h"

#include "avatar/camera.h"
#include "avatar/character.h"
#include "script/engine.h"

// Copies movement settings and the scripted camera out of the engine record for the game, and the
// game camera's pose into it, where script reads and override_on pick it up. A stored field of
// view of 1 or less is replaced by 60.
float script_override_fov(const ScriptEngine *e) { return e->override_fov > 1 ? e->override_fov : 60.0f; }

void script_get_movement_settings(ScriptEngine *e, CharacterController *c, OrbitCamera *cam)
{
    if (!e) return;
    if (c) {
        c->gravity = e->gravity;
        c->walk_speed = e->walk_speed;
        c->jump_velocity = e->jump_power;
        c->scripted = e->movement_mode == 1 ? 1 : 0;
    }
    if (cam) {
        cam->min_distance = e->camera_distance_min;
        cam->max_distance = e->camera_distance_max;
    }
}

void script_set_camera_state(ScriptEngine *e, double x, double y, double z, float yaw, float pitch, float roll, float)
{
    if (!e) return;
    e->camera_position[0] = x, e->camera_position[1] = y, e->camera_position[2] = z;
    e->camera_yaw = yaw, e->camera_pitch = pitch, e->camera_roll = roll;
}

bool script_get_camera_override(ScriptEngine *e, float *x, float *y, float *z, float *yaw, float *pitch, float *roll,
                                float *fov)
{
    // Outputs are left unwritten on false, so the caller must keep its own camera values for that
    // case.
    if (!e || !e->camera_override_on) return false;
    // Positions are held as doubles and narrowed to float only here; any output pointer may be
    // null.
    if (x) *x = (float)e->override_position[0];
    if (y) *y = (float)e->override_position[1];
    if (z) *z = (float)e->override_position[2];
    if (yaw) *yaw = e->override_yaw;
    if (pitch) *pitch = e->override_pitch;
    if (roll) *roll = e->override_roll;
    if (fov) *fov = script_override_fov(e);
    return true;
}

