// The game API's registration: every module's members and metatable handlers,
// added to the globals the engine made, and the API's per-tick work.
#include "script/api_internal.h"

void script_api_open(lua_State *L, ScriptEngine *e)
{
    if (!e) return;
    script_api_open_values(L, e);
    script_api_open_parts(L, e);
    script_api_open_instances(L, e);
    script_api_open_player(L, e);
    script_api_open_input(L, e);
    script_api_open_camera(L, e);
    script_api_open_tween(L, e);
    e->api.opened = 1;
}

struct ApiTick {
    ScriptEngine *e;
    float dt;
};

// Completed handlers run inside: a failure stays a script error.
static int api_tick_protected(lua_State *L)
{
    ApiTick *a = (ApiTick *)lua_touserdata(L, 1);
    script_api_camera_tick(a->e, a->dt);
    script_api_tweens_tick(a->e, a->dt);
    return 0;
}

void script_api_tick(ScriptEngine *e, float dt)
{
    if (!e || !e->state || !e->api.opened || !(dt > 0)) return;
    if (e->api.cam.state != 1 && e->api.tweens_active == 0) return;   // nothing playing
    ApiTick a = {e, dt};
    script_protected(e, api_tick_protected, &a);
}
