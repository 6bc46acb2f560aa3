// Value types and small globals of the script API: Color (RGBColor), Vector3,
// the PartMaterial and SurfaceType name tables, Explosion with its Hit event,
// the UI shortcuts, print and warn, and the root table game. Also the helpers
// every API file shares (names, colon calls, finite numbers, reference pushing).
#include "script/api_internal.h"

#include "platform/log.h"
#include "platform/utf8.h"
#include "render/fx.h"
#include "ui/hud.h"
#include "world/material.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- shared helpers -------------------------------------------------------------------

int script_arg_base(lua_State *L) { return lua_istable(L, 1) ? 2 : 1; }

double script_check_finite(lua_State *L, double v, const char *what)
{
    if (!std::isfinite(v)) luaL_error(L, "%s must be a finite number", what);
    return v;
}

void script_push_ref(lua_State *L, ScriptEngine *e, InstanceRef r)
{
    switch (r.kind) {
    case 1:
        if (e && r.entity >= 0) script_push_obj(L, r.entity);
        else lua_pushnil(L);
        break;
    case 2: script_push_inst(L, r.index); break;
    case 3: script_push_storage_part(L, r.index); break;
    default: lua_pushnil(L); break;
    }
}

void script_set_handlers(lua_State *L, lua_CFunction index, lua_CFunction newindex)
{
    lua_createtable(L, 0, 3);
    script_set_field_fn(L, "__index", index);
    if (newindex) script_set_field_fn(L, "__newindex", newindex);
    lua_pushliteral(L, "locked");
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
}

void script_set_global_handlers(lua_State *L, const char *global, lua_CFunction index, lua_CFunction newindex)
{
    if (lua_getglobal(L, global) == LUA_TTABLE) script_set_handlers(L, index, newindex);
    lua_pop(L, 1);
}

// The call's result, once the prelude's loop has found the child (it may have
// waited across many ticks before it returns here).
static int wait_for_child_done(lua_State *, int, lua_KContext) { return 1; }

// The prelude's loop waits, so it is called with a continuation: its yields
// go through this C function to the LocalScript's or task's resumer.
int script_wait_for_child(lua_State *L, lua_CFunction find_first_child)
{
    if (script_raw_global(L, "__qg_waitforchild") != LUA_TFUNCTION) {
        lua_pop(L, 1);
        lua_pushcfunction(L, find_first_child);
    }
    lua_insert(L, 1);
    lua_callk(L, lua_gettop(L) - 1, 1, 0, wait_for_child_done);
    return 1;
}

// ---- Color and Vector3 ----------------------------------------------------------------------

// Color.new(r, g, b): components given in 0..255, kept as given / 255 (no clamp).
static int script_color_new(lua_State *L)
{
    int b = lua_istable(L, 1) && lua_type(L, 2) == LUA_TNUMBER ? 2 : 1;
    double r = luaL_checknumber(L, b), g = luaL_checknumber(L, b + 1), bl = luaL_checknumber(L, b + 2);
    script_push_color(L, r / 255.0, g / 255.0, bl / 255.0);
    return 1;
}

// Color.random()
static int script_color_random(lua_State *L)
{
    double r = (std::rand() % 256) / 255.0, g = (std::rand() % 256) / 255.0, b = (std::rand() % 256) / 255.0;
    script_push_color(L, r, g, b);
    return 1;
}

// Vector3.new(x, y, z): missing arguments 0; a colon call starts at the second.
static int script_vector3_new(lua_State *L)
{
    int b = lua_istable(L, 1) && lua_type(L, 2) == LUA_TNUMBER ? 2 : 1;
    script_push_vector3(L, luaL_optnumber(L, b, 0), luaL_optnumber(L, b + 1, 0), luaL_optnumber(L, b + 2, 0));
    return 1;
}

// ---- Explosion ------------------------------------------------------------------------------

struct ScriptExplosion {
    float x, y, z, radius;
};

// Explosion.new(x, y, z, radius = 5): starts the explosion effect and returns an
// object with a Hit event, hit-tested at the next tick while fewer than 16 wait for it.
static int script_explosion_new(lua_State *L)
{
    int b = lua_istable(L, 1) && lua_type(L, 2) == LUA_TNUMBER ? 2 : 1;
    double x = luaL_checknumber(L, b), y = luaL_checknumber(L, b + 1), z = luaL_checknumber(L, b + 2);
    double radius = luaL_optnumber(L, b + 3, 5.0);
    script_check_finite(L, x, "Explosion position");
    script_check_finite(L, y, "Explosion position");
    script_check_finite(L, z, "Explosion position");
    script_check_finite(L, radius, "Explosion radius");
    spawn_explosion(x, y, z, radius);
    ScriptEngine *e = script_get_engine(L);
    ScriptExplosion *ex = (ScriptExplosion *)lua_newuserdatauv(L, sizeof(ScriptExplosion), 1);
    ex->x = (float)x, ex->y = (float)y, ex->z = (float)z, ex->radius = (float)radius;
    luaL_setmetatable(L, SCRIPT_MT_EXPLOSION);
    script_event_new(L);
    if (e && e->explosion_count >= 0 && e->explosion_count < SCRIPT_EXPLOSIONS) {
        lua_pushvalue(L, -1);
        PendingExplosion &p = e->explosions[e->explosion_count++];
        p.hit_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        p.x = ex->x, p.y = ex->y, p.z = ex->z, p.radius = ex->radius;
    }
    lua_setiuservalue(L, -2, 1);
    return 1;
}

// explosion.Radius, .Position, .Hit
static int script_explosion_index(lua_State *L)
{
    ScriptExplosion *ex = (ScriptExplosion *)script_check_udata(L, 1, SCRIPT_MT_EXPLOSION);
    const char *k = lua_tostring(L, 2);
    if (!k) return 0;
    if (!std::strcmp(k, "Radius")) lua_pushnumber(L, ex->radius);
    else if (!std::strcmp(k, "Position")) script_push_vector3(L, ex->x, ex->y, ex->z);
    else if (!std::strcmp(k, "Hit")) lua_getiuservalue(L, 1, 1);
    else lua_pushnil(L);
    return 1;
}

// ---- UI, print and warn -----------------------------------------------------------------------

// UI.notify(text, seconds = 3)
static int script_ui_notify(lua_State *L)
{
    int b = script_arg_base(L);
    const char *text = luaL_checkstring(L, b);
    hud_notify(text, (float)luaL_optnumber(L, b + 1, 3.0));
    return 0;
}

// UI.hud(text, seconds = -1)
static int script_ui_hud(lua_State *L)
{
    int b = script_arg_base(L);
    const char *text = luaL_checkstring(L, b);
    hud_set_text(text, (float)luaL_optnumber(L, b + 1, -1.0));
    return 0;
}

enum { PRINT_MAX = 511 };

// The arguments as luaL_tolstring gives them, joined by tabs into at most 511 characters.
static void print_line(lua_State *L, const char *prefix)
{
    char line[PRINT_MAX + 1];
    size_t n = 0;
    for (const char *p = prefix; *p && n < PRINT_MAX; p++) line[n++] = *p;
    int count = lua_gettop(L);
    for (int i = 1; i <= count; i++) {
        size_t len = 0;
        const char *s = luaL_tolstring(L, i, &len);
        if (i > 1 && n < PRINT_MAX) line[n++] = '\t';
        size_t room = PRINT_MAX - n;
        if (len > room) len = room;
        std::memcpy(line + n, s, len);
        n += len;
        lua_pop(L, 1);
    }
    line[n] = 0;
    char shown[4 * PRINT_MAX + 1];   // a script's text reaches the terminal with its control bytes escaped
    if (log_verbose()) utf8_escape_controls(shown, sizeof shown, line), log_info("[Lua] %s\n", shown);
}

int script_print(lua_State *L)
{
    print_line(L, "");
    return 0;
}

int script_warn(lua_State *L)
{
    print_line(L, "warn: ");
    return 0;
}

// ---- game ---------------------------------------------------------------------------------------

static const char *const kGameKeys[] = {"Workspace", "workspace", "SharedStorage", "sharedStorage",
                                        "ReplicatedStorage", "replicatedStorage", "Players"};

static int script_game_index(lua_State *L)
{
    const char *k = lua_tostring(L, 2);
    if (k && (!std::strcmp(k, "Workspace") || !std::strcmp(k, "workspace"))) {
        script_push_inst(L, CONTAINER_ROOT);
        return 1;
    }
    if (k && (!std::strcmp(k, "SharedStorage") || !std::strcmp(k, "sharedStorage") ||
              !std::strcmp(k, "ReplicatedStorage") || !std::strcmp(k, "replicatedStorage"))) {
        script_push_inst(L, CONTAINER_STORAGE);
        return 1;
    }
    if (k && !std::strcmp(k, "Players")) {
        lua_getglobal(L, "Players");
        return 1;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, 1);
    return 1;
}

static int script_game_newindex(lua_State *L)
{
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
    for (const char *key : kGameKeys)
        if (k && !std::strcmp(k, key)) return luaL_error(L, "game.%s is read-only", k);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

static void set_string(lua_State *L, const char *key, const char *value)
{
    lua_pushstring(L, value);
    lua_setfield(L, -2, key);
}

void script_api_open_values(lua_State *L, ScriptEngine *e)
{
    static const luaL_Reg color[] = {{"new", script_color_new}, {"random", script_color_random}, {nullptr, nullptr}};
    script_module_add(L, "Color", color);
    static const luaL_Reg vector[] = {{"new", script_vector3_new}, {nullptr, nullptr}};
    script_module_add(L, "Vector3", vector);
    if (lua_getglobal(L, "PartMaterial") == LUA_TTABLE)
        for (int m = 0; m < MATERIAL_COUNT; m++) set_string(L, material_name((MaterialId)m), material_name((MaterialId)m));
    lua_pop(L, 1);
    if (lua_getglobal(L, "SurfaceType") == LUA_TTABLE) {
        set_string(L, "Smooth", "Smooth");
        set_string(L, "Stud", "Stud");
        set_string(L, "Studs", "Stud");
        set_string(L, "Inlet", "Inlet");
    }
    lua_pop(L, 1);
    static const luaL_Reg explosion[] = {{"new", script_explosion_new}, {nullptr, nullptr}};
    script_module_add(L, "Explosion", explosion);
    static const luaL_Reg explosion_mt[] = {{"__index", script_explosion_index}, {nullptr, nullptr}};
    script_metatable_set(L, SCRIPT_MT_EXPLOSION, explosion_mt);
    static const luaL_Reg ui[] = {{"notify", script_ui_notify}, {"Notify", script_ui_notify},
                                  {"hud", script_ui_hud},       {"Hud", script_ui_hud},
                                  {nullptr, nullptr}};
    script_module_add(L, "UI", ui);
    script_set_global_handlers(L, "game", script_game_index, script_game_newindex);
}
