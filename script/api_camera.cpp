// Camera and movement modules: PlayerMovementModule (gravity, speeds, movement
// mode, zoom limits, the camera position and angles) and CameraModule (the
// scripts' camera override, field of view, the one camera tween and its
// handle "QG_CamTween"), with the entry points through which the character,
// the camera and the projection read them every frame.
#include "script/api_internal.h"
#include "platform/utf8.h"


#include <cmath>
#include <cstring>

// Answers script reads and writes on the CameraModule and PlayerMovementModule globals from fields
// of the engine record, and runs the single camera tween. Position and angle writes first switch
// the override on, which seeds it from the game camera, and then change the override fields; reads
// choose between override and game camera by the same flag. Tween builds its settings in a local
// copy, stores them in e->api.cam, and script_api_camera_tick then moves the masked override
// fields towards their end values. The tween's state is 0 when idle, 1 while playing and 2 while
// paused. Handles hold no data, so each acts on whichever tween is stored at that moment.
float script_ease(int easing, float t);
int script_easing_from_name(const char *name);
float script_shortest_turn(float a, float b);

namespace {

// Keeps the field of view within 1 to 120: 0.5 becomes 1, 200 becomes 120 and 70 stays. NaN would
// slip through both comparisons, so callers check for a finite number first.
float clamp_fov(double v) { return v < 1 ? 1.0f : v > 120 ? 120.0f : (float)v; }

// Seeds the override with the game camera's pose at the moment of switching on, so a script that
// then sets only the yaw keeps the position, pitch and roll on screen. The field of view is not
// touched, as it has a meaning with the override off too.
void override_on(ScriptEngine *e)
{
    // Without this early return, each later write would throw away the scripted pose and start
    // again from the game camera.
    if (e->camera_override_on) return;
    e->camera_override_on = 1;
    for (int k = 0; k < 3; k++) e->override_position[k] = e->camera_position[k];
    e->override_yaw = e->camera_yaw;
    e->override_pitch = e->camera_pitch;
    e->override_roll = e->camera_roll;
}

// Goes through the same function as script_get_camera_override, so scripts and the game share its
// fallback of 60.
float fov_read(const ScriptEngine *e) { return script_override_fov(e); }

// The finite number a write gives; raises for anything else.
double finite_arg(lua_State *L, int idx, const char *what)
{
    return script_check_finite(L, luaL_checknumber(L, idx), what);
}

// Overwrites only the coordinates the table supplies, so the caller must fill out beforehand: {y =
// 5} read over (1, 2, 3) gives (1, 5, 3). A bad coordinate raises after earlier ones were stored,
// which is why callers pass a local copy rather than the engine's own array.
void read_position(lua_State *L, int idx, double out[3])
{
    luaL_checktype(L, idx, LUA_TTABLE);
    const char *keys[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; i++) {
        double v;
        if (script_get_number_field(L, idx, keys[i], &v)) out[i] = script_check_finite(L, v, "Position");
    }
}

// Rotation tables carry yaw in x, pitch in y and roll in z. As with positions, a missing key
// leaves its output as the caller set it.
void read_angles(lua_State *L, int idx, float *yaw, float *pitch, float *roll)
{
    luaL_checktype(L, idx, LUA_TTABLE);
    double v;
    if (script_get_number_field(L, idx, "x", &v)) *yaw = (float)script_check_finite(L, v, "Rotation");
    if (script_get_number_field(L, idx, "y", &v)) *pitch = (float)script_check_finite(L, v, "Rotation");
    if (script_get_number_field(L, idx, "z", &v)) *roll = (float)script_check_finite(L, v, "Rotation");
}

void push_camera_position(lua_State *L, const ScriptEngine *e)
{
    const double *p = e->camera_override_on ? e->override_position : e->camera_position;
    script_push_vector3(L, p[0], p[1], p[2]);
}

// Packs the angles in the order read_angles unpacks them, so a rotation read by a script can be
// written back unchanged.
void push_camera_rotation(lua_State *L, const ScriptEngine *e)
{
    if (e->camera_override_on) script_push_vector3(L, e->override_yaw, e->override_pitch, e->override_roll);
    else script_push_vector3(L, e->camera_yaw, e->camera_pitch, e->camera_roll);
}

} // namespace

// ---- the camera tween ------------------------------------------------------------------

void script_api_camera_tick(ScriptEngine *e, float dt)
{
    ScriptCamTween &t = e->api.cam;
    // Both idle and paused tweens stop here, so a pause freezes the elapsed time and Play carries
    // on from the same point.
    if (t.state != 1) return;
    t.elapsed += dt;
    // A duration of zero counts as finished, which avoids the division and lets Tween apply an
    // instant change with a dt of 0. Otherwise 0.5 seconds into a 2 second tween gives 0.25.
    float p = t.duration > 0 ? t.elapsed / t.duration : 1.0f;
    // The last frame normally overshoots: 2.1 seconds of 2 would give 1.05 and carry the camera
    // past its end.
    if (p > 1) p = 1;
    // Both ends bypass the easing function, so a tween starts at exactly 0 and finishes at exactly
    // 1 whatever the curve returns there.
    float s = p <= 0 ? 0 : p >= 1 ? 1 : script_ease(t.easing, p);
    // The mask says which channels the tween drives: 1 position, 2 yaw, 4 pitch, 8 roll, 16 field
    // of view. Channels outside it are not written, so scripts can still set them while the tween
    // runs.
    if (t.mask & 1)
        for (int k = 0; k < 3; k++) e->override_position[k] = t.start_pos[k] + (t.end_pos[k] - t.start_pos[k]) * s;
    // Yaw and roll scale the turn given by script_shortest_turn, while pitch and field of view
    // scale the plain difference: pitch from 10 to 30 at s = 0.5 gives 20.
    if (t.mask & 2) e->override_yaw = t.start_yaw + script_shortest_turn(t.start_yaw, t.end_yaw) * s;
    if (t.mask & 4) e->override_pitch = t.start_pitch + (t.end_pitch - t.start_pitch) * s;
    if (t.mask & 8) e->override_roll = t.start_roll + script_shortest_turn(t.start_roll, t.end_roll) * s;
    if (t.mask & 16) e->override_fov = t.start_fov + (t.end_fov - t.start_fov) * s;
    if (p >= 1) {
        // Cleared before the event fires, so a handler that starts another tween keeps the state 1
        // it has just set.
        t.state = 0;
        // Reached only by running to the end; cancelling, resetting or replacing a tween does not
        // fire the event.
        if (t.completed_ref != SCRIPT_NO_REF) script_event_fire_ref(e, t.completed_ref, 0);
    }
}

// Stops the stored tween and leaves the override pose where the last tick put it. The handle
// argument is not looked at, since there is one tween for all handles.
static int script_cam_tween_cancel(lua_State *L)
{
    if (ScriptEngine *e = script_get_engine(L)) e->api.cam.state = 0;
    return 0;
}

// Only a playing tween can be paused; otherwise a finished or cancelled one could be brought back
// through Pause and then Play.
static int script_cam_tween_pause(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    if (e && e->api.cam.state == 1) e->api.cam.state = 2;
    return 0;
}

// Resumes a paused tween with its elapsed time intact. A finished or cancelled one stays at state
// 0 and needs a new Tween call.
static int script_cam_tween_play(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    if (e && e->api.cam.state == 2) e->api.cam.state = 1;
    return 0;
}

static int script_cam_tween_index(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    const char *k = lua_tostring(L, 2);
    if (!k) return 0;
    if (!std::strcmp(k, "Cancel")) lua_pushcfunction(L, script_cam_tween_cancel);
    else if (!std::strcmp(k, "Pause")) lua_pushcfunction(L, script_cam_tween_pause);
    else if (!std::strcmp(k, "Play")) lua_pushcfunction(L, script_cam_tween_play);
    else if (!std::strcmp(k, "Completed")) {
        // This is the same event object that CameraModule.Completed returns, shared by successive
        // tweens, so a connection made through one handle also hears later tweens.
        if (!e || e->api.cam.completed_ref == SCRIPT_NO_REF) return 0;
        lua_rawgeti(L, LUA_REGISTRYINDEX, e->api.cam.completed_ref);
    } else if (!std::strcmp(k, "PlaybackState")) {
        int s = e ? e->api.cam.state : 0;
        // State 0 covers a tween that reached its end as well as a cancelled one, so both read the
        // same.
        lua_pushstring(L, s == 1 ? "Playing" : s == 2 ? "Paused" : "Cancelled");
    } else return 0;
    return 1;
}

// CameraModule.Tween([module,] props, time, style = "Linear")
static int script_camera_tween(lua_State *L)
{
    // Two leading tables mean a colon call with the module first. CameraModule:Tween(props, 1)
    // gives b = 2 and the time at 3; CameraModule.Tween(props, 1) gives b = 1 and the time at 2.
    int b = lua_istable(L, 1) && lua_istable(L, 2) ? 2 : 1;
    luaL_checktype(L, b, LUA_TTABLE);
    double time = finite_arg(L, b + 1, "Tween time");
    const char *style = luaL_optstring(L, b + 2, "Linear");
    ScriptEngine *e = script_get_engine(L);
    if (!e) return 0;
    // All work up to the final store happens on this copy, so an argument error raised midway
    // leaves a running tween as it was. The copy also carries completed_ref along, which the store
    // would otherwise wipe.
    ScriptCamTween t = e->api.cam;
    bool on = e->camera_override_on;
    const double *pos = on ? e->override_position : e->camera_position;
    // Ends begin equal to the current pose, so a partial table such as {x = 10} moves x alone and
    // the other coordinates hold still.
    for (int k = 0; k < 3; k++) t.start_pos[k] = t.end_pos[k] = pos[k];
    t.start_yaw = t.end_yaw = on ? e->override_yaw : e->camera_yaw;
    t.start_pitch = t.end_pitch = on ? e->override_pitch : e->camera_pitch;
    t.start_roll = t.end_roll = on ? e->override_roll : e->camera_roll;
    t.start_fov = t.end_fov = fov_read(e);
    t.mask = 0;
    int props = b;
    lua_getfield(L, props, "Position");
    if (lua_istable(L, -1)) {
        read_position(L, lua_gettop(L), t.end_pos);
        t.mask |= 1;
    }
    lua_pop(L, 1);
    lua_getfield(L, props, "Rotation");
    if (lua_istable(L, -1)) {
        read_angles(L, lua_gettop(L), &t.end_yaw, &t.end_pitch, &t.end_roll);
        t.mask |= 2 | 4 | 8;
    }
    lua_pop(L, 1);
    // Read after Rotation so that the single angles overrule it: Rotation = {x = 10} together with
    // Yaw = 90 ends at yaw 90.
    const struct { const char *name; float *end; int bit; } angles[] = {
        {"Yaw", &t.end_yaw, 2}, {"Pitch", &t.end_pitch, 4}, {"Roll", &t.end_roll, 8}};
    for (const auto &a : angles) {
        lua_getfield(L, props, a.name);
        // The exact type test means a numeric string is ignored here, not converted.
        if (lua_type(L, -1) == LUA_TNUMBER) {
            *a.end = (float)script_check_finite(L, lua_tonumber(L, -1), a.name);
            t.mask |= a.bit;
        }
        lua_pop(L, 1);
    }
    lua_getfield(L, props, "FOV");
    // FieldOfView is consulted only when FOV is nil. Popping first keeps a single value on the
    // stack for the shared pop below.
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_getfield(L, props, "FieldOfView");
    }
    if (lua_type(L, -1) == LUA_TNUMBER) {
        t.end_fov = clamp_fov(script_check_finite(L, lua_tonumber(L, -1), "FOV"));
        t.mask |= 16;
    }
    lua_pop(L, 1);
    // Raised before the store, so a call that animates nothing does not disturb the tween in
    // progress.
    if (!t.mask) return luaL_error(L, "CameraModule:Tween: expected Position, Rotation, Yaw, Pitch, Roll, or FOV");
    // A tween of the field of view alone (mask 16) with the override off leaves the camera with
    // the game. With a position or angle as well, such as mask 17, the override must be on for the
    // result to be used.
    if (t.mask != 16 || on) {
        override_on(e);
        for (int k = 0; k < 3; k++) {
            // Starts are taken again from the override fields, the ones the tick writes. Ends
            // outside the mask follow their start, leaving no difference to animate.
            t.start_pos[k] = e->override_position[k];
            if (!(t.mask & 1)) t.end_pos[k] = t.start_pos[k];
        }
        t.start_yaw = e->override_yaw, t.start_pitch = e->override_pitch, t.start_roll = e->override_roll;
        if (!(t.mask & 2)) t.end_yaw = t.start_yaw;
        if (!(t.mask & 4)) t.end_pitch = t.start_pitch;
        if (!(t.mask & 8)) t.end_roll = t.start_roll;
    }
    t.elapsed = 0;
    // Zero and negative times both become 0, which the tick treats as already finished.
    t.duration = time > 0 ? (float)time : 0.0f;
    t.easing = (uint8_t)script_easing_from_name(style);
    t.state = 1;
    // Replaces whatever tween was stored, and from here on the tick sees the new one.
    e->api.cam = t;
    // An instant tween is applied before the call returns, so the script can read the new pose on
    // its next line; this also fires Completed.
    if (t.duration <= 0) script_api_camera_tick(e, 0.0f);
    lua_newuserdatauv(L, 1, 0);
    luaL_setmetatable(L, SCRIPT_MT_CAM_TWEEN);
    return 1;
}

// CameraModule.Reset()
static int script_camera_reset(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    if (!e) return 0;
    // The tween must stop with the override, or the tick would go on writing its fields. Position,
    // yaw and pitch can stay, because the next override_on copies them afresh.
    e->camera_override_on = 0;
    e->api.cam.state = 0;
    e->override_roll = 0;
    // Reset by hand because fov_read hands this field out even while the override is off.
    e->override_fov = 60.0f;
    return 0;
}

// Pose keys read the override while it is on and the game camera otherwise, so a script gets the
// camera in use without checking the flag. Unknown keys read as nil, whereas writing one raises.
static int script_camera_index(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    const char *k = lua_tostring(L, 2);
    if (!e || !k) return 0;
    if (!std::strcmp(k, "Override")) lua_pushboolean(L, e->camera_override_on);
    else if (!std::strcmp(k, "Position")) push_camera_position(L, e);
    else if (!std::strcmp(k, "Yaw")) lua_pushnumber(L, e->camera_override_on ? e->override_yaw : e->camera_yaw);
    else if (!std::strcmp(k, "Pitch")) lua_pushnumber(L, e->camera_override_on ? e->override_pitch : e->camera_pitch);
    else if (!std::strcmp(k, "Roll")) lua_pushnumber(L, e->camera_override_on ? e->override_roll : e->camera_roll);
    else if (!std::strcmp(k, "Rotation")) push_camera_rotation(L, e);
    else if (!std::strcmp(k, "FOV") || !std::strcmp(k, "FieldOfView"))
        lua_pushnumber(L, e->camera_override_on ? e->override_fov : fov_read(e));
    else if (!std::strcmp(k, "Tween")) lua_pushcfunction(L, script_camera_tween);
    else if (!std::strcmp(k, "Reset")) lua_pushcfunction(L, script_camera_reset);
    else if (!std::strcmp(k, "Completed")) {
        if (e->api.cam.completed_ref == SCRIPT_NO_REF) return 0;
        lua_rawgeti(L, LUA_REGISTRYINDEX, e->api.cam.completed_ref);
    } else return 0;
    return 1;
}

// Writes of the camera's position and angles; true when the key was one of them.
static bool write_camera_pose(lua_State *L, ScriptEngine *e, const char *k)
{
    if (!std::strcmp(k, "Position")) {
        double p[3] = {0, 0, 0};
        // Checked before override_on, so assigning something that is not a table raises without
        // taking the camera from the game.
        luaL_checktype(L, 3, LUA_TTABLE);
        override_on(e);
        // Starting from the current pose lets a partial table change one coordinate, and reading
        // into p first means a bad value leaves the stored position whole.
        for (int i = 0; i < 3; i++) p[i] = e->override_position[i];
        read_position(L, 3, p);
        for (int i = 0; i < 3; i++) e->override_position[i] = p[i];
        return true;
    }
    if (!std::strcmp(k, "Rotation")) {
        luaL_checktype(L, 3, LUA_TTABLE);
        override_on(e);
        // Worked on as locals for the same reason: read_angles may raise after it has already
        // changed the first angle.
        float y = e->override_yaw, p = e->override_pitch, r = e->override_roll;
        read_angles(L, 3, &y, &p, &r);
        e->override_yaw = y, e->override_pitch = p, e->override_roll = r;
        return true;
    }
    return false;
}

static int script_camera_newindex(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    const char *k = lua_tostring(L, 2);
    if (!e || !k) return 0;
    if (!std::strcmp(k, "Override")) {
        // Turning the override off also ends the tween; turning it on when it is already on
        // changes nothing.
        if (lua_toboolean(L, 3)) override_on(e);
        else e->camera_override_on = 0, e->api.cam.state = 0;
    } else if (write_camera_pose(L, e, k)) {
    } else if (!std::strcmp(k, "Yaw") || !std::strcmp(k, "Pitch") || !std::strcmp(k, "Roll")) {
        // The number is checked before the override comes on, and the first letter is then enough
        // to tell the three keys apart.
        float v = (float)finite_arg(L, 3, k);
        override_on(e);
        (k[0] == 'Y' ? e->override_yaw : k[0] == 'P' ? e->override_pitch : e->override_roll) = v;
    } else if (!std::strcmp(k, "FOV") || !std::strcmp(k, "FieldOfView")) {
        // Does not switch the override on, so a script can change the field of view and leave the
        // game camera in charge of the pose.
        e->override_fov = clamp_fov(finite_arg(L, 3, k));
    } else {
        override_on(e);
        return luaL_error(L, "CameraModule: unknown property '%s'", k);
    }
    return 0;
}

// ---- PlayerMovementModule ------------------------------------------------------------------

static int script_movement_index(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    const char *k = lua_tostring(L, 2);
    if (!e || !k) return 0;
    if (!std::strcmp(k, "Gravity")) lua_pushnumber(L, e->gravity);
    else if (!std::strcmp(k, "WalkSpeed")) lua_pushnumber(L, e->walk_speed);
    else if (!std::strcmp(k, "JumpPower") || !std::strcmp(k, "JumpImpulse")) lua_pushnumber(L, e->jump_power);
    else if (!std::strcmp(k, "MovementMode")) lua_pushstring(L, e->movement_mode == 1 ? "Scripted" : "Default");
    else if (!std::strcmp(k, "CameraDistanceMin")) lua_pushnumber(L, e->camera_distance_min);
    else if (!std::strcmp(k, "CameraDistanceMax")) lua_pushnumber(L, e->camera_distance_max);
    else if (!std::strcmp(k, "CameraPos")) push_camera_position(L, e);
    else if (!std::strcmp(k, "CameraRot")) push_camera_rotation(L, e);
    else return 0;
    return 1;
}

static int script_movement_newindex(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    const char *k = lua_tostring(L, 2);
    if (!e || !k) return 0;
    // Speeds, jump power and zoom limits turn negatives into 0, so -5 is stored as 0. Gravity does
    // not go through here and keeps its sign.
    auto non_negative = [L, k]() {
        float v = (float)finite_arg(L, 3, k);
        return v < 0 ? 0.0f : v;
    };
    if (!std::strcmp(k, "Gravity")) e->gravity = (float)finite_arg(L, 3, k);
    else if (!std::strcmp(k, "WalkSpeed")) e->walk_speed = non_negative();
    else if (!std::strcmp(k, "JumpPower") || !std::strcmp(k, "JumpImpulse")) e->jump_power = non_negative();
    else if (!std::strcmp(k, "CameraDistanceMin")) e->camera_distance_min = non_negative();
    else if (!std::strcmp(k, "CameraDistanceMax")) e->camera_distance_max = non_negative();
    else if (!std::strcmp(k, "MovementMode")) {
        // Integers choose by value and anything else by its text, ignoring case: 1 and "scripted"
        // give mode 1, 2 and "Default" give mode 0.
        if (lua_isinteger(L, 3)) e->movement_mode = lua_tointeger(L, 3) == 1 ? 1 : 0;
        else {
            const char *s = lua_tostring(L, 3);
            e->movement_mode = s && ascii_equal_nocase(s, "Scripted") ? 1 : 0;
        }
    } else if (!std::strcmp(k, "CameraPos")) write_camera_pose(L, e, "Position");
    else if (!std::strcmp(k, "CameraRot")) write_camera_pose(L, e, "Rotation");
    else return luaL_error(L, "PlayerMovementModule: unknown property '%s'", k);
    return 0;
}

void script_api_open_camera(lua_State *L, ScriptEngine *e)
{
    // Created once when the modules are opened; each Tween call copies this reference along, so
    // connections outlive single tweens.
    e->api.cam.completed_ref = script_event_ref_new(L);
    script_set_global_handlers(L, "CameraModule", script_camera_index, script_camera_newindex);
    script_set_global_handlers(L, "PlayerMovementModule", script_movement_index, script_movement_newindex);
    static const luaL_Reg mt[] = {{"__index", script_cam_tween_index}, {nullptr, nullptr}};
    script_metatable_set(L, SCRIPT_MT_CAM_TWEEN, mt);
}
