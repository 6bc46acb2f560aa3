// LocalScripts and ModuleScripts: the 64 LocalScript slots (each a coroutine
// with a private global environment, first resumed at the tick after its
// start), their resumption by the tick, and require over the 32 ModuleScript
// slots with its cache and cycle guard.
#include "script/engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// ---- environments --------------------------------------------------------------

static int script_env_newindex(lua_State *L)
{
    if (lua_isnil(L, 2)) return luaL_error(L, "table index is nil");
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

// Pushes a new table whose reads fall through to the shared globals.
static void push_env(lua_State *L, bool private_writes)
{
    lua_newtable(L);
    lua_createtable(L, 0, 2);
    lua_pushglobaltable(L);
    lua_setfield(L, -2, "__index");
    if (private_writes) {
        lua_pushcfunction(L, script_env_newindex);
        lua_setfield(L, -2, "__newindex");
    }
    lua_setmetatable(L, -2);
}

// env.script = {parent = owner, Parent = owner}, the owner on the stack top (popped).
static void set_script_table(lua_State *L, int env)
{
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "parent");
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "Parent");
    lua_setfield(L, env, "script");
    lua_pop(L, 1);
}

// ---- LocalScripts --------------------------------------------------------------

struct StartCall {
    ScriptEngine *e;
    int32_t part, instance;
    const char *source;
    int32_t id;
    bool no_memory;   // the source could not be read for want of memory
};

static int start_protected(lua_State *L)
{
    StartCall *a = (StartCall *)lua_touserdata(L, 1);
    ScriptEngine *e = a->e;
    if (e->running_scripts >= SCRIPT_LOCAL_MAX) return 0;
    int slot = -1;
    for (int i = 0; i < SCRIPT_LOCAL_MAX; i++)
        if (!e->local_scripts[i].co) {
            slot = i;
            break;
        }
    if (slot < 0) return 0;
    script_account_begin(e, slot);
    lua_State *co = lua_newthread(L);
    int thread = lua_gettop(L);
    push_env(L, true);
    int env = lua_gettop(L);
    if (a->part < 0) {
        script_inst_events_find_or_create(e, a->instance);
        script_push_inst(L, a->instance);
    } else {
        script_part_events_find_or_create(e, a->part);
        script_push_obj(L, a->part);
    }
    set_script_table(L, env);
    for (const char *name : {"game", "workspace", "Workspace"}) {
        lua_pushstring(L, name);
        script_raw_global(L, name);
        lua_rawset(L, env);
    }
    size_t len = std::strlen(a->source);
    int loaded = luaL_loadbufferx(L, a->source, len, a->source, "t");
    if (loaded == LUA_ERRMEM) {
        a->no_memory = true;
        return 0;
    }
    if (loaded != LUA_OK) {
        const char *message = script_error_text(L, -1);
        if (*message) script_report_error("LocalScript error", message);   // an empty one says nothing
        return 0;
    }
    lua_pushvalue(L, env);
    if (!lua_setupvalue(L, -2, 1)) {
        lua_pop(L, 1);
        std::fprintf(stderr, "LocalScript _ENV setup failed\n");
        return 0;
    }
    lua_xmove(L, co, 1);
    LocalScriptSlot *s = &e->local_scripts[slot];
    lua_pushvalue(L, env);
    s->env_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, thread);
    s->thread_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    s->co = co;
    s->script_id = e->next_script_id++;
    s->part = a->part;
    s->instance = a->instance;
    s->wait_remaining = 0.0f;
    s->resume_value = -1.0f;
    s->active = 1;
    s->finished = 0;
    s->touch_fired = s->touch_renewed = 0;
    s->waited = 0;
    s->postponed = 0;
    s->pending_args = -1;
    s->ran_tick = 0;
    e->running_scripts++;
    a->id = s->script_id;
    return 0;
}

int32_t script_engine_start_local_script(ScriptEngine *e, int32_t part, int32_t instance, const char *source)
{
    if (!e || !source) return 0;
    StartCall a = {e, part, instance, source, 0, false};
    // Nothing but memory fails in the protected part of a start: a load error is a result.
    bool ran = script_protected(e, start_protected, &a);
    if (!ran || a.no_memory) e->start_refused_used = e->mem_used ? e->mem_used : 1;
    else if (a.id) e->start_refused_used = 0;
    return a.id;
}

// After a start refused for memory, room comes back only once the heap has
// shrunk by a sixty-fourth of the cap since: each try at a full heap costs a
// full collection.
bool script_engine_has_room(ScriptEngine *e)
{
    if (!e || !e->state || e->running_scripts >= SCRIPT_LOCAL_MAX) return false;
    return !e->start_refused_used || e->mem_used + e->mem_cap / 64 <= e->start_refused_used;
}

bool script_engine_refused_for_memory(ScriptEngine *e) { return e && e->start_refused_used; }

int script_local_slot_of(ScriptEngine *e, lua_State *co)
{
    // The body being resumed asks for itself at every wait: its slot first.
    int hint = e->resuming_local;
    if (co && hint >= 0 && hint < SCRIPT_LOCAL_MAX && e->local_scripts[hint].co == co) return hint;
    for (int i = 0; co && i < SCRIPT_LOCAL_MAX; i++)
        if (e->local_scripts[i].co == co) return i;
    return -1;
}

void script_local_end(ScriptEngine *e, int slot)
{
    LocalScriptSlot *s = &e->local_scripts[slot];
    if (!s->co) return;
    lua_State *L = e->state;
    script_event_unmark(L, s->co);
    int thread = s->thread_ref, env = s->env_ref;
    s->active = 0;
    s->finished = 1;
    s->postponed = 0;
    s->pending_args = -1;
    s->co = nullptr;
    s->thread_ref = s->env_ref = SCRIPT_NO_REF;
    e->running_scripts--;
    luaL_unref(L, LUA_REGISTRYINDEX, thread);
    luaL_unref(L, LUA_REGISTRYINDEX, env);
}

void script_local_after_resume(ScriptEngine *e, int slot, int st, bool report)
{
    LocalScriptSlot *s = &e->local_scripts[slot];
    lua_State *co = s->co;
    if (st == LUA_YIELD) {
        if (!s->waited) s->resume_value = -1.0f;
        s->waited = 0;
        lua_settop(co, 0);
        return;
    }
    const char *message = st != LUA_OK && report ? script_error_text(co, -1) : "";
    if (*message) script_report_error_once(co, "LocalScript error", message);   // an empty one says nothing
    script_drop_results(co, st);
    script_local_end(e, slot);
}

struct StepCall {
    ScriptEngine *e;
    float dt;
};

// One resume of a LocalScript body by the tick: with the values an event left
// for it, else with its resume value when it has one. The coroutine is left
// anchored on L's stack, so that a script ended meanwhile is not collected
// under its own resume: the caller drops the anchor.
static void resume_local(lua_State *L, ScriptEngine *e, int i)
{
    LocalScriptSlot *s = &e->local_scripts[i];
    lua_State *co = s->co;
    lua_rawgeti(L, LUA_REGISTRYINDEX, s->thread_ref);   // anchored while it runs
    if (!lua_checkstack(co, 2)) return;
    int n = 0;
    if (s->pending_args >= 0) {
        n = s->pending_args;
        s->pending_args = -1;
    } else if (s->resume_value >= 0.0f) {
        lua_pushnumber(co, s->resume_value);
        s->resume_value = -1.0f;
        n = 1;
    }
    s->ran_tick = e->tick_serial;
    int nres, outer = e->resuming_local;
    e->resuming_local = i;
    int st = script_resume_guarded(co, L, n, &nres);
    e->resuming_local = outer;
    if (s->co == co) script_local_after_resume(e, i, st, true);
}

// Room on L's stack for the anchors of all the resumes of one step, which its
// protected call then drops at once; without it each is dropped after its resume.
static bool room_for_anchors(lua_State *L) { return lua_checkstack(L, SCRIPT_LOCAL_MAX); }

static int step_protected(lua_State *L)
{
    StepCall *a = (StepCall *)lua_touserdata(L, 1);
    ScriptEngine *e = a->e;
    bool room = room_for_anchors(L);
    for (int i = 0; i < SCRIPT_LOCAL_MAX; i++) {
        LocalScriptSlot *s = &e->local_scripts[i];
        if (!s->touch_renewed) s->touch_fired = 0;
        s->touch_renewed = 0;
        if (!s->co || !s->active || s->finished || s->postponed || s->ran_tick == e->tick_serial) continue;
        if (s->wait_remaining > 0.0f) {
            s->wait_remaining -= a->dt;
            continue;
        }
        lua_State *co = s->co;
        // While no coroutine waits on an event there is nothing to look up.
        if ((e->waiting > 0 && script_event_is_waiting(L, co)) || script_await_is_parked(co)) continue;
        if (script_budget_spent()) {
            s->postponed = 1;   // first at the next tick
            continue;
        }
        resume_local(L, e, i);
        if (!room) lua_pop(L, 1);
    }
    return 0;
}

static int postponed_protected(lua_State *L)
{
    ScriptEngine *e = ((StepCall *)lua_touserdata(L, 1))->e;
    bool room = room_for_anchors(L);
    for (int i = 0; i < SCRIPT_LOCAL_MAX; i++) {
        LocalScriptSlot *s = &e->local_scripts[i];
        if (!s->co || !s->postponed) continue;
        if (script_budget_spent()) return 0;
        s->postponed = 0;
        resume_local(L, e, i);
        if (!room) lua_pop(L, 1);
    }
    return 0;
}

void script_local_run_postponed(ScriptEngine *e)
{
    bool any = false;   // with none postponed the protected call would find nothing
    for (const LocalScriptSlot &s : e->local_scripts) any |= s.co && s.postponed;
    if (!any) return;
    StepCall a = {e, 0.0f};
    script_protected(e, postponed_protected, &a);
}

void script_local_scripts_step(ScriptEngine *e, float dt)
{
    StepCall a = {e, dt};
    script_protected(e, step_protected, &a);
}

// ---- the heap at its cap -------------------------------------------------------

static int stop_holder_protected(lua_State *L)
{
    ScriptEngine *e = (ScriptEngine *)lua_touserdata(L, 1);
    int slot = script_memory_holder(e);
    if (slot < 0) return 0;
    script_report_error_once(e->local_scripts[slot].co, "LocalScript error", "not enough memory");
    script_task_stop_account(L, (uint8_t)(slot + 1), e->account_generation[slot + 1]);
    script_local_end(e, slot);
    return 0;
}

// At the tick's end, outside every run. The account holding the most is
// noted: in the next tick it has no reserve. What a function stopped for memory
// kept is collected after the tick at which it let go of its connections.
// A heap past the cap is collected, and when that leaves less than an eighth
// of the cap free the heap is held: the LocalScript whose blocks fill it is
// stopped with Lua's memory error, with the tasks it started, and what it
// kept is collected. What it kept in the shared globals stays; the others
// then make their garbage in the reserve (the engine's work for them too),
// collected each time three quarters of it are used. A collection that freed
// next to nothing is not made again until the heap has changed.
void script_memory_after_tick(ScriptEngine *e)
{
    if (e->mem_used < e->collected_used) e->collected_used = e->mem_used;
    size_t cap = e->mem_cap, slack = cap / 64, due_at = e->collected_used + script_memory_reserve(e) / 4 * 3;
    bool unchanged = e->futile_used && e->mem_used < e->futile_used + slack && e->mem_used + slack > e->futile_used;
    bool due = e->mem_used > (due_at > cap ? due_at : cap) && !unchanged;
    if (e->collect_after_tick && e->tick_serial > e->collect_after_tick) {
        e->collect_after_tick = 0;
        due = true;   // what the stopped function kept was let go since
    }
    if (e->mem_used + cap / 8 <= cap) e->heap_held = 0;
    script_memory_note_top(e);
    if (!due) return;
    size_t before = e->mem_used;
    script_memory_collect(e->state);
    if (e->mem_used + cap / 8 > cap && script_memory_holder(e) >= 0) {
        script_protected(e, stop_holder_protected, e);
        script_memory_collect(e->state);
    }
    e->collected_used = e->mem_used;
    e->heap_held = e->mem_used + cap / 8 > cap;
    script_memory_note_top(e);
    e->futile_used = e->mem_used + slack > before ? (e->mem_used ? e->mem_used : 1) : 0;
}

// ---- ModuleScripts -------------------------------------------------------------

int script_module_slot_alloc(ScriptEngine *e)
{
    if (!e) return -1;
    for (int i = 0; i < SCRIPT_MODULE_MAX; i++) {
        ModuleScriptSlot *m = &e->modules[i];
        if (m->used) continue;
        std::free(m->source);
        std::memset(m, 0, sizeof *m);
        m->used = 1;
        std::snprintf(m->name, sizeof m->name, "ModuleScript");
        m->result_ref = SCRIPT_NO_REF;
        m->parent_instance = SCRIPT_NO_REF;
        m->parent_part = -1;
        return i;
    }
    return -1;
}

void script_module_slot_free(ScriptEngine *e, int slot)
{
    if (!e || slot < 0 || slot >= SCRIPT_MODULE_MAX || !e->modules[slot].used) return;
    ModuleScriptSlot *m = &e->modules[slot];
    std::free(m->source);
    m->source = nullptr;
    int ref = m->result_ref;
    m->result_ref = SCRIPT_NO_REF;
    m->used = m->loading = 0;
    if (ref != SCRIPT_NO_REF && e->state) luaL_unref(e->state, LUA_REGISTRYINDEX, ref);
}

int script_require(lua_State *L)
{
    ScriptModuleRef *ref = script_to_module(L, 1);
    if (!ref) return luaL_error(L, "require: expected ModuleScript");
    ScriptEngine *e = script_get_engine(L);
    int slot = ref->slot;
    if (!e || slot < 0 || slot >= SCRIPT_MODULE_MAX || !e->modules[slot].used ||
        ref->generation != script_api_module_generation(e, slot))
        return luaL_error(L, "require: ModuleScript is destroyed");
    ModuleScriptSlot *m = &e->modules[slot];
    if (m->result_ref != SCRIPT_NO_REF) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m->result_ref);
        return 1;
    }
    if (m->loading) return luaL_error(L, "require: cyclic ModuleScript dependency");
    m->loading = 1;
    const char *src = m->source ? m->source : "";
    if (luaL_loadbufferx(L, src, std::strlen(src), m->name, "t") != LUA_OK) {
        m->loading = 0;
        return lua_error(L);
    }
    int chunk = lua_gettop(L);
    push_env(L, false);
    int env = lua_gettop(L);
    script_push_module(L, slot);
    set_script_table(L, env);
    if (!lua_setupvalue(L, chunk, 1)) {
        m->loading = 0;
        return luaL_error(L, "require: failed to set ModuleScript env");
    }
    lua_settop(L, chunk);
    int st = lua_pcall(L, 0, 1, 0);
    // The body may have destroyed its own module, and the slot been taken again.
    bool same = m->used && m->loading;
    if (same) m->loading = 0;
    if (st != LUA_OK) return lua_error(L);
    if (same) {
        lua_pushvalue(L, -1);
        m->result_ref = luaL_ref(L, LUA_REGISTRYINDEX);   // LUA_REFNIL for nil: cached too
    }
    return 1;
}
