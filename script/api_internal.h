// Shared by the game API modules (api_*.cpp): their openers, the part and
// module checks that turn stale references into nil, the tween and change-flag
// calls that property writes make, and small argument helpers. Lua errors
// unwind with longjmp through these: callers hold no objects with destructors.
#pragma once

#include <cstdint>

#include "script/engine.h"
#include "world/instance.h"

// Openers, in the order script_api_open runs them.
void script_api_open_values(lua_State *L, ScriptEngine *e);    // Color, Vector3, names, Explosion, UI, game
void script_api_open_parts(lua_State *L, ScriptEngine *e);     // "QG_Obj"
void script_api_open_instances(lua_State *L, ScriptEngine *e); // "QG_Inst", "QG_StoragePart", "QG_Module", Instance
void script_api_open_player(lua_State *L, ScriptEngine *e);    // player, Players, Character
void script_api_open_input(lua_State *L, ScriptEngine *e);     // InputModule, RaycastModule, MarketplaceModule
void script_api_open_camera(lua_State *L, ScriptEngine *e);    // CameraModule, PlayerMovementModule, "QG_CamTween"
void script_api_open_tween(lua_State *L, ScriptEngine *e);     // TweenModule, "QG_Tween"
void script_api_camera_tick(ScriptEngine *e, float dt);
void script_api_tweens_tick(ScriptEngine *e, float dt);
float script_override_fov(const ScriptEngine *e);                  // the override FOV when above 1, else 60

// Names and arguments
int script_arg_base(lua_State *L);                             // 2 when argument 1 is a table (a colon call), else 1
double script_check_finite(lua_State *L, double v, const char *what); // raises "<what> must be a finite number"
void script_push_ref(lua_State *L, ScriptEngine *e, InstanceRef r);   // part, instance or storage part; nil else
inline int script_push_nil(lua_State *L)                       // an API function's "nil" result: one value, not none
{
    lua_pushnil(L);
    return 1;
}
void script_set_handlers(lua_State *L, lua_CFunction index, lua_CFunction newindex); // a locked metatable for the table on top
void script_set_global_handlers(lua_State *L, const char *global, lua_CFunction index, lua_CFunction newindex);
int script_wait_for_child(lua_State *L, lua_CFunction find_first_child); // the prelude's WaitForChild, else the finder

// Parts: a reference is live while its entity exists and no script or server
// removal ended it since the reference was made.
int32_t script_part_of(lua_State *L, ScriptEngine *e, int idx); // entity of a live part object, -1 otherwise
bool script_part_ref_live(ScriptEngine *e, const ScriptPartRef *r);
void script_part_gone(ScriptEngine *e, int32_t part);          // the part's tweens stop, its flags free, refs go stale
void script_part_destroy_modules(ScriptEngine *e, int32_t part); // its ModuleScript children
int32_t script_module_of(lua_State *L, ScriptEngine *e, int idx); // slot of a live module object, -1 otherwise
void script_module_free(ScriptEngine *e, int slot);            // source freed, result released, refs go stale

// Tweens and change flags
void script_tween_stop_props(ScriptEngine *e, int32_t part, uint32_t mask);
