// Script engine: the session's sandboxed Lua state (a counting allocator with
// a cap, only the safe libraries, text-only chunks, no finalizers written by
// scripts), its registry keys and locked metatables, the module tables whose
// events the game fires, the prelude, and the object pushers the API uses.
#include "script/engine.h"

#include "platform/files.h"
#include "platform/log.h"
#include "platform/utf8.h"
#include "ui/hud.h"
#include "world/instance.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// The game's entries, the memory cap and the tick budget the states are made with.
static struct {
    ScriptHost host;
    size_t memory_cap;
    double tick_budget_ms;
} g_engine;

static const char *const kMetatables[] = {
    SCRIPT_MT_OBJ, SCRIPT_MT_INST, SCRIPT_MT_STORAGE_PART, SCRIPT_MT_MODULE,
    SCRIPT_MT_EXPLOSION, SCRIPT_MT_CAM_TWEEN, SCRIPT_MT_TWEEN,
};

void script_set_host(const ScriptHost *host)
{
    if (host) g_engine.host = *host;
    else std::memset(&g_engine.host, 0, sizeof g_engine.host);
}

void script_set_memory_cap(size_t bytes) { g_engine.memory_cap = bytes; }
void script_set_tick_budget_ms(double ms) { g_engine.tick_budget_ms = ms > 0.0 ? ms : 0.0; }
double script_tick_budget_ms() { return g_engine.tick_budget_ms > 0.0 ? g_engine.tick_budget_ms : SCRIPT_TICK_BUDGET_MS_DEFAULT; }

// Read at every resume the tick makes, and only ever compared with itself: the
// monotonic clock straight, without the start-up offset of platform_time.
double script_now_ms() { return g_engine.host.now_ms ? g_engine.host.now_ms() : platform_monotonic_seconds() * 1000.0; }

void script_host_send_message(const char *name, const uint8_t *data, uint32_t len)
{
    if (g_engine.host.send_message) g_engine.host.send_message(name, data, len);
}
void script_host_prompt_purchase(int32_t item_id)
{
    if (g_engine.host.prompt_purchase) g_engine.host.prompt_purchase(item_id);
}
void script_host_prompt_gamepass(int32_t pass_id)
{
    if (g_engine.host.prompt_gamepass) g_engine.host.prompt_gamepass(pass_id);
}
int32_t script_host_local_player_id() { return g_engine.host.local_player_id ? g_engine.host.local_player_id() : 0; }

// The line is written for an empty message too; the notice only shows a message.
void script_report_error(const char *prefix, const char *message)
{
    if (!message) return;
    char shown[4096];   // a script's text reaches the terminal with its control bytes escaped
    utf8_escape_controls(shown, sizeof shown, message);
    std::fprintf(stderr, "%s: %s\n", prefix, shown);
    if (*message) hud_notify(message, 6.0f);
}

const char *script_error_text(lua_State *L, int idx)
{
    const char *s = lua_type(L, idx) == LUA_TSTRING ? lua_tostring(L, idx) : nullptr;
    return s ? s : "?";
}

// Every block Lua holds starts with the account it is charged to. Sixteen
// bytes keep the alignment malloc gives; they are not counted against the cap.
struct BlockTag {
    uint32_t account, generation;
    uint64_t unused;
};

size_t script_memory_reserve(const ScriptEngine *e) { return e->mem_cap / 4; }

int script_memory_collect(lua_State *L)
{
    if (ScriptEngine *e = script_get_engine(L)) e->full_collections++;
    return lua_gc(L, LUA_GCCOLLECT);
}

static void uncharge(ScriptEngine *e, uint32_t account, uint32_t generation, size_t bytes)
{
    if (account > SCRIPT_LOCAL_MAX || e->account_generation[account] != generation) return;
    size_t &held = e->account_bytes[account];
    held = held > bytes ? held - bytes : 0;
}

void script_account_begin(ScriptEngine *e, int slot)
{
    if (!e || slot < 0 || slot >= SCRIPT_LOCAL_MAX) return;
    e->account_generation[slot + 1]++;
    e->account_bytes[slot + 1] = 0;
}

// The account holding the heap: the one holding the most (of the running
// LocalScripts' alone, when running), when that is a quarter of the cap at
// least and more than what no LocalScript runs holds (account 0); -1 none. A
// script holding less did not fill the heap: beside a heap held in the
// shared globals it is not stopped for it.
static int heap_holder(const ScriptEngine *e, bool running)
{
    int best = -1;
    for (int a = 1; a <= SCRIPT_LOCAL_MAX; a++)
        if ((!running || e->local_scripts[a - 1].co) && (best < 0 || e->account_bytes[a] > e->account_bytes[best]))
            best = a;
    if (best < 0) return -1;
    size_t held = e->account_bytes[best];
    return held >= e->mem_cap / 4 && held > e->account_bytes[0] ? best : -1;
}

int script_memory_holder(const ScriptEngine *e)
{
    int a = heap_holder(e, true);
    return a < 0 ? -1 : a - 1;
}

// The account holding the most, when that is a quarter of the cap at least; -1 none.
static int top_account(const ScriptEngine *e)
{
    int best = 0;
    for (int a = 1; a <= SCRIPT_LOCAL_MAX; a++)
        if (e->account_bytes[a] > e->account_bytes[best]) best = a;
    return e->account_bytes[best] >= e->mem_cap / 4 ? best : -1;
}

void script_memory_note_top(ScriptEngine *e) { e->top_account = (int16_t)top_account(e); }

// A growth past the cap and its reserve. Lua answers the first refusal with
// a full emergency collection and asks again; refused again, the run
// allocating is stopped (a pcall cannot keep it going). So is a run whose
// account holds the heap when the collection left it held (less than an
// eighth of the cap free): it is stopped as the tick's end stops a holder,
// not given a collection every few allocations. A handler running inside
// another account's run is stopped alone: that run goes on. The time of the
// collection is not charged to the run, up to the watchdog's bound.
// True: the growth is granted.
static bool growth_granted(ScriptEngine *e, void *ptr, size_t osize, size_t nsize, size_t need, size_t limit)
{
    auto &r = e->refused;
    if (!(r.pending && r.ptr == ptr && r.osize == osize && r.nsize == nsize)) {
        r.ptr = ptr;
        r.osize = osize;
        r.nsize = nsize;
        r.pending = 1;
        r.at_ms = script_now_ms();
        return false;
    }
    double now = script_now_ms();
    r.pending = 0;
    e->full_collections++;   // Lua's emergency collection ran between the refusal and this
    script_watchdog_discount(now - r.at_ms);
    bool held = e->mem_used + e->mem_cap / 8 > e->mem_cap;
    bool holder = e->alloc_account && held && heap_holder(e, false) == e->alloc_account;
    if (need <= limit && !holder) return true;
    script_watchdog_note_out_of_memory(e);
    return false;
}

// Lua's allocator with a count of the bytes held, in all and by account. For
// the scripts' runs the cap is kept at the tick's end (script_memory_after_tick):
// within a tick they may grow into a reserve above it, so that a heap another
// script holds costs no collection at every allocation; the account holding
// the most (at the last tick's end) has no reserve. Outside a run (a start,
// the engine's own work) the reserve is there only while the heap is held.
// While a stopped function's heap waits to be collected, every run has it.
// Growth past the limit fails (Lua then raises "not enough memory");
// shrinking and freeing never fail.
static void *counting_alloc(void *ud, void *ptr, size_t osize, size_t nsize)
{
    ScriptEngine *e = (ScriptEngine *)ud;
    size_t old = ptr ? osize : 0;
    BlockTag *tag = ptr ? (BlockTag *)ptr - 1 : nullptr;
    uint32_t account = tag ? tag->account : 0, generation = tag ? tag->generation : 0;
    if (nsize == 0) {
        if (tag) uncharge(e, account, generation, old);
        std::free(tag);
        e->mem_used -= old;
        return nullptr;
    }
    bool growth = nsize > old;
    if (growth) {
        size_t need = e->mem_used - old + nsize;
        bool running = script_watchdog_running();
        bool reserve = e->collect_after_tick || (running ? e->alloc_account != e->top_account : e->heap_held);
        size_t limit = e->mem_cap + (reserve ? script_memory_reserve(e) : 0);
        const auto &r = e->refused;
        bool retry = r.pending && r.ptr == ptr && r.osize == osize && r.nsize == nsize;
        if ((need > limit || retry) && !growth_granted(e, ptr, osize, nsize, need, limit)) return nullptr;
        e->refused.pending = 0;
        script_watchdog_note_growth(nsize - old);
    }
    BlockTag *p = (BlockTag *)std::realloc(tag, sizeof(BlockTag) + nsize);
    if (!p) return nsize <= old ? ptr : nullptr;
    if (tag) uncharge(e, account, generation, old);
    if (growth) {
        account = e->alloc_account;
        generation = e->account_generation[account];
    }
    p->account = account;
    p->generation = generation;
    if (account <= SCRIPT_LOCAL_MAX && e->account_generation[account] == generation) e->account_bytes[account] += nsize;
    e->mem_used = e->mem_used - old + nsize;
    return p + 1;
}

// Number conversions of script values: saturate instead of undefined casts.
float script_to_float(lua_Number n)
{
    if (std::isnan(n)) return (float)n;
    if (n > 3.4028234663852886e38) return INFINITY;
    if (n < -3.4028234663852886e38) return -INFINITY;
    return (float)n;
}

int32_t script_to_int32(lua_Number n)
{
    if (std::isnan(n)) return 0;
    if (n >= 2147483647.0) return INT32_MAX;
    if (n <= -2147483648.0) return INT32_MIN;
    return (int32_t)n;
}

// The engine is also kept in the state's extra space, which every coroutine
// copies from the main thread: the hot paths read it without a lookup.
ScriptEngine *script_get_engine(lua_State *L)
{
    ScriptEngine *e = *(ScriptEngine **)lua_getextraspace(L);
    if (e) return e;
    lua_getfield(L, LUA_REGISTRYINDEX, SCRIPT_KEY_ENGINE);
    e = lua_type(L, -1) == LUA_TLIGHTUSERDATA ? (ScriptEngine *)lua_touserdata(L, -1) : nullptr;
    lua_pop(L, 1);
    return e;
}

// ---- objects -----------------------------------------------------------------

static void *new_object(lua_State *L, size_t size, int user_values, const char *tname)
{
    void *p = lua_newuserdatauv(L, size, user_values);
    luaL_setmetatable(L, tname);
    return p;
}

void script_push_obj(lua_State *L, int32_t part)
{
    ScriptEngine *e = script_get_engine(L);
    if (!e || part < 0) {
        lua_pushnil(L);
        return;
    }
    ScriptPartRef *r = (ScriptPartRef *)new_object(L, sizeof(ScriptPartRef), 1, SCRIPT_MT_OBJ);
    r->pool = e->pool;
    r->part = part;
    r->generation = script_api_part_generation(e, part);
}

void script_push_inst(lua_State *L, int32_t instance)
{
    ((ScriptInstanceRef *)new_object(L, sizeof(ScriptInstanceRef), 0, SCRIPT_MT_INST))->instance = instance;
}

void script_push_storage_part(lua_State *L, int32_t index)
{
    ((ScriptStoragePartRef *)new_object(L, sizeof(ScriptStoragePartRef), 0, SCRIPT_MT_STORAGE_PART))->index = index;
}

void script_push_module(lua_State *L, int32_t slot)
{
    ScriptModuleRef *r = (ScriptModuleRef *)new_object(L, sizeof(ScriptModuleRef), 0, SCRIPT_MT_MODULE);
    r->slot = slot;
    r->generation = script_api_module_generation(script_get_engine(L), slot);
}

ScriptPartRef *script_to_part(lua_State *L, int idx) { return (ScriptPartRef *)luaL_testudata(L, idx, SCRIPT_MT_OBJ); }
ScriptInstanceRef *script_to_instance(lua_State *L, int idx)
{
    return (ScriptInstanceRef *)luaL_testudata(L, idx, SCRIPT_MT_INST);
}
ScriptModuleRef *script_to_module(lua_State *L, int idx)
{
    return (ScriptModuleRef *)luaL_testudata(L, idx, SCRIPT_MT_MODULE);
}
ScriptPartRef *script_check_part(lua_State *L, int idx) { return (ScriptPartRef *)luaL_checkudata(L, idx, SCRIPT_MT_OBJ); }
void *script_check_udata(lua_State *L, int idx, const char *tname) { return luaL_checkudata(L, idx, tname); }

static void set_number(lua_State *L, const char *key, double v)
{
    lua_pushnumber(L, v);
    lua_setfield(L, -2, key);
}

static void push_triple(lua_State *L, const char *keys, double a, double b, double c)
{
    lua_createtable(L, 0, 6);
    const double v[3] = {a, b, c};
    for (int i = 0; i < 3; i++) {
        char lower[2] = {keys[i], 0}, upper[2] = {(char)(keys[i] - 'a' + 'A'), 0};
        set_number(L, lower, v[i]);
        set_number(L, upper, v[i]);
    }
}

void script_push_vector3(lua_State *L, double x, double y, double z) { push_triple(L, "xyz", x, y, z); }
void script_push_color(lua_State *L, double r, double g, double b) { push_triple(L, "rgb", r, g, b); }

bool script_get_number_field(lua_State *L, int idx, const char *name, double *out)
{
    idx = lua_absindex(L, idx);
    if (!lua_istable(L, idx)) return false;
    lua_getfield(L, idx, name);
    bool found = lua_type(L, -1) == LUA_TNUMBER;
    if (found) *out = lua_tonumber(L, -1);
    lua_pop(L, 1);
    if (found || name[0] < 'a' || name[0] > 'z') return found;
    char upper[64];
    std::snprintf(upper, sizeof upper, "%s", name);
    upper[0] = (char)(upper[0] - 'a' + 'A');
    lua_getfield(L, idx, upper);
    found = lua_type(L, -1) == LUA_TNUMBER;
    if (found) *out = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return found;
}

bool script_get_vector3_arg(lua_State *L, int idx, double *x, double *y, double *z)
{
    if (!lua_istable(L, idx)) return false;
    *x = *y = *z = 0.0;
    script_get_number_field(L, idx, "x", x);
    script_get_number_field(L, idx, "y", y);
    script_get_number_field(L, idx, "z", z);
    return true;
}

// ---- registration ------------------------------------------------------------

void script_module_add(lua_State *L, const char *global, const luaL_Reg *members)
{
    if (lua_getglobal(L, global) != LUA_TTABLE) lua_pop(L, 1);
    else {
        luaL_setfuncs(L, members, 0);
        lua_pop(L, 1);
    }
}

void script_metatable_set(lua_State *L, const char *tname, const luaL_Reg *handlers)
{
    if (luaL_getmetatable(L, tname) != LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    for (const luaL_Reg *r = handlers; r->name; r++) {
        if (!std::strcmp(r->name, "__metatable") || !std::strcmp(r->name, "__gc")) continue;
        lua_pushcfunction(L, r->func);
        lua_setfield(L, -2, r->name);
    }
    lua_pop(L, 1);
}

void script_set_field_fn(lua_State *L, const char *name, lua_CFunction fn)
{
    lua_pushcfunction(L, fn);
    lua_setfield(L, -2, name);
}

void script_lock_metatable(lua_State *L, const char *tname)
{
    luaL_newmetatable(L, tname);
    lua_pushstring(L, "locked");
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
}

// ---- sandbox -----------------------------------------------------------------

static void open_sandbox(lua_State *L)
{
    static const luaL_Reg libs[] = {
        {LUA_GNAME, luaopen_base},        {LUA_COLIBNAME, luaopen_coroutine}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},    {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    for (const luaL_Reg &lib : libs) {
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    for (const char *name : {"dofile", "loadfile"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    // The registry's table of loaded libraries stays (scripts cannot reach the
    // registry): an argument error of a function that another function called
    // finds its name there ("table.insert"), as in the plain library.
    script_watchdog_wrap_coroutines(L);
    script_string_guard(L);
    script_library_bounds(L);
    if (lua_getglobal(L, "math") == LUA_TTABLE) {
        lua_getfield(L, -1, "atan");
        lua_setfield(L, -2, "atan2");
    }
    lua_pop(L, 1);
}

// WaitForChild's body. The time-out is measured on the ticks' clock (the
// chunk's argument), not by counting waits: a wait lasts at least a tick, so
// counts would stretch it at low frame rates.
static const char kPrelude[] =
    "local clock = ...\n"
    "function __qg_waitforchild(self, name, timeout)\n"
    "  timeout = timeout or 5\n"
    "  local start = clock()\n"
    "  while true do\n"
    "    local c = self:FindFirstChild(name)\n"
    "    if c ~= nil then return c end\n"
    "    if clock() - start >= timeout then break end\n"
    "    wait(0.05)\n"
    "  end\n"
    "  error(\"WaitForChild timed out: \" .. tostring(name), 0)\n"
    "end\n";

// The prelude's clock: seconds of ticks so far.
static int tick_clock(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    lua_pushnumber(L, e ? e->tick_time : 0.0);
    return 1;
}

// ---- globals -----------------------------------------------------------------

static int event_field(lua_State *L, const char *name)
{
    int ref = script_event_ref_new(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_setfield(L, -2, name);
    return ref;
}

static void new_global_table(lua_State *L, const char *name)
{
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, name);
}

static void register_globals(lua_State *L, ScriptEngine *e)
{
    script_task_sched_ensure(L);
    lua_pushcfunction(L, script_global_wait);
    lua_setglobal(L, "wait");
    lua_pushcfunction(L, script_print);
    lua_setglobal(L, "print");
    lua_pushcfunction(L, script_warn);
    lua_setglobal(L, "warn");
    lua_pushcfunction(L, script_fire_server);
    lua_setglobal(L, "FireServer");
    lua_pushcfunction(L, script_require);
    lua_setglobal(L, "require");
    new_global_table(L, "Color");
    lua_setglobal(L, "RGBColor");
    for (const char *name : {"Vector3", "PartMaterial", "SurfaceType", "Explosion", "UI"}) {
        new_global_table(L, name);
        lua_pop(L, 1);
    }
    new_global_table(L, "player");
    e->character_added_ref = event_field(L, "CharacterAdded");
    e->character_removing_ref = event_field(L, "CharacterRemoving");
    lua_pop(L, 1);
    new_global_table(L, "Players");
    lua_pop(L, 1);
    new_global_table(L, "Character");
    lua_getglobal(L, "player");
    lua_insert(L, -2);
    lua_setfield(L, -2, "Character");
    lua_pop(L, 1);
    new_global_table(L, "MessageModule");
    e->event_refs[MOD_EV_MESSAGE_FROM_SERVER] = event_field(L, "MessageFromServer");
    lua_pushcfunction(L, script_message_to_server);
    lua_setfield(L, -2, "MessageToServer");
    lua_pop(L, 1);
    new_global_table(L, "MarketplaceModule");
    e->event_refs[MOD_EV_PURCHASE_FINISHED] = event_field(L, "PromptPurchaseFinished");
    lua_pop(L, 1);
    new_global_table(L, "RunModule");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "IsServer");
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "IsClient");
    lua_pushboolean(L, e->is_playtest);
    lua_setfield(L, -2, "IsPlaytest");
    e->event_refs[MOD_EV_FRAME] = event_field(L, "Frame");
    lua_pop(L, 1);
    new_global_table(L, "InputModule");
    e->event_refs[MOD_EV_INPUT_BEGAN] = event_field(L, "InputBegan");
    e->event_refs[MOD_EV_INPUT_ENDED] = event_field(L, "InputEnded");
    e->event_refs[MOD_EV_INPUT_CHANGED] = event_field(L, "InputChanged");
    e->event_refs[MOD_EV_BUILTIN_BUTTON] = event_field(L, "BuiltinButtonPressed");
    lua_pop(L, 1);
    for (const char *name : {"RaycastModule", "Instance", "PlayerMovementModule"}) {
        new_global_table(L, name);
        lua_pop(L, 1);
    }
    new_global_table(L, "CameraModule");
    lua_pop(L, 1);
    new_global_table(L, "TweenModule");
    lua_pop(L, 1);
    script_push_inst(L, CONTAINER_ROOT);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "workspace");
    lua_setglobal(L, "Workspace");
    new_global_table(L, "game");
    lua_pop(L, 1);
}

// Creation steps that call into Lua run protected: a failure (no memory)
// leaves an engine without those parts instead of ending the process.
static int create_protected(lua_State *L)
{
    ScriptEngine *e = (ScriptEngine *)lua_touserdata(L, 1);
    lua_settop(L, 0);
    open_sandbox(L);
    lua_pushlightuserdata(L, e);
    lua_setfield(L, LUA_REGISTRYINDEX, SCRIPT_KEY_ENGINE);
    for (const char *name : kMetatables) script_lock_metatable(L, name);
    script_event_register(L);
    e->next_tween_generation = 1;
    register_globals(L, e);
    script_api_open(L, e);
    if (luaL_loadbufferx(L, kPrelude, sizeof kPrelude - 1, "=prelude", "t") == LUA_OK) {
        lua_pushcfunction(L, tick_clock);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) lua_pop(L, 1);
    } else {
        lua_pop(L, 1);
    }
    script_task_open(L);
    lua_setglobal(L, "task");
    struct { const char *key; int32_t *ref; } kept[] = {
        {SCRIPT_KEY_EVENT_WAITS, &e->waits_ref}, {SCRIPT_KEY_WAIT_TIMES, &e->wait_times_ref},
        {SCRIPT_KEY_TASK_CO_MAP, &e->co_map_ref},
    };
    for (auto &k : kept) {
        lua_getfield(L, LUA_REGISTRYINDEX, k.key);
        *k.ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, SCRIPT_KEY_TASK_SCHED);
    e->scheduler = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return 0;
}

ScriptEngine *script_engine_create(EntityPool *pool)
{
    ScriptEngine *e = (ScriptEngine *)std::calloc(1, sizeof(ScriptEngine));
    if (!e) return nullptr;
    e->pool = pool;
    e->next_script_id = 1;
    for (PartEventSlot &s : e->part_slots) s.part = -1;
    for (PartChangeFlag &f : e->change_flags) f.part = -1;
    for (int &r : e->event_refs) r = SCRIPT_NO_REF;
    e->character_added_ref = e->character_removing_ref = SCRIPT_NO_REF;
    e->waits_ref = e->wait_times_ref = e->co_map_ref = SCRIPT_NO_REF;
    e->gravity = -190.0f;
    e->walk_speed = 16.0f;
    e->jump_power = 60.0f;
    e->camera_distance_max = 20.0f;
    e->override_fov = 60.0f;
    e->mem_cap = g_engine.memory_cap ? g_engine.memory_cap : SCRIPT_MEMORY_CAP_DEFAULT;
    e->top_account = -1;
    e->state = lua_newstate(counting_alloc, e);
    if (!e->state) {
        log_error("[Script] no memory for the script state\n");
        return e;
    }
    *(ScriptEngine **)lua_getextraspace(e->state) = e;
    lua_atpanic(e->state, [](lua_State *L) -> int {
        log_error("[Script] unprotected error: %s\n", script_error_text(L, -1));
        std::abort();
    });
    lua_pushcfunction(e->state, create_protected);
    lua_pushlightuserdata(e->state, e);
    if (lua_pcall(e->state, 1, 0, 0) != LUA_OK) {
        log_error("[Script] engine set-up failed: %s\n", script_error_text(e->state, -1));
        lua_pop(e->state, 1);
    }
    return e;
}

void script_engine_destroy(ScriptEngine *e)
{
    if (!e) return;
    script_await_forget(e);
    e->closing = 1;
    if (e->state) {
        for (ModuleScriptSlot &m : e->modules) {
            std::free(m.source);
            m.source = nullptr;
        }
        lua_close(e->state);
        e->state = nullptr;
    }
    std::free(e);
}

void script_engine_set_player_state(ScriptEngine *e, CharacterController *character)
{
    if (e) e->character = character;
}

void script_engine_set_player_name(ScriptEngine *e, const char *name)
{
    if (!e) return;
    std::snprintf(e->player_name, sizeof e->player_name, "%s", name ? name : "");
}

// The engine's own reads of the shared globals and writes into them skip
// metamethods: scripts may set those, and the engine calls outside the
// watchdog's guard.
int script_raw_global(lua_State *L, const char *name)
{
    lua_pushglobaltable(L);
    lua_pushstring(L, name);
    int t = lua_rawget(L, -2);
    lua_remove(L, -2);
    return t;
}

static int set_playtest_protected(lua_State *L)
{
    ScriptEngine *e = (ScriptEngine *)lua_touserdata(L, 1);
    if (script_raw_global(L, "RunModule") == LUA_TTABLE) {
        lua_pushliteral(L, "IsPlaytest");
        lua_pushboolean(L, e->is_playtest);
        lua_rawset(L, -3);
    }
    return 0;
}

void script_engine_set_playtest(ScriptEngine *e, bool playtest)
{
    if (!e) return;
    e->is_playtest = playtest ? 1 : 0;
    script_protected(e, set_playtest_protected, e);
}

void script_engine_set_input_blocked(ScriptEngine *e, bool blocked)
{
    if (e) e->input_blocked = blocked ? 1 : 0;
}

bool script_protected(ScriptEngine *e, lua_CFunction fn, void *arg)
{
    if (!e || !e->state) return false;
    lua_State *L = e->state;
    int top = lua_gettop(L);
    if (!lua_checkstack(L, 4)) return false;
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, arg);
    bool ok = lua_pcall(L, 1, 0, 0) == LUA_OK;
    char shown[4096];
    if (!ok) utf8_escape_controls(shown, sizeof shown, script_error_text(L, -1)), log_error("[Script] %s\n", shown);
    lua_settop(L, top);
    return ok;
}

float script_get_camera_fov(ScriptEngine *e)
{
    if (!e) return 60.0f;
    float f = e->override_fov;
    if (!(f > 0.0f)) return 60.0f;
    return f > 120.0f ? 120.0f : f;
}

int script_running_count(ScriptEngine *e) { return e ? e->running_scripts : 0; }
size_t script_memory_used(ScriptEngine *e) { return e ? e->mem_used : 0; }
