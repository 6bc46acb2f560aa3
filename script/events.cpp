// Event objects and connections: up to 64 handlers and 32 waiting coroutines
// per event, fired from C with any arguments; each handler runs as its own
// task. Connections carry their slot's generation, so a stale connection
// never disconnects the handler that reused its slot. An event holds its
// handlers and waiters in its own user value table, and a connection holds its
// event the same way: a handler that refers to its event's owner (an explosion,
// a tween) forms a cycle the collector can free, which registry references
// would keep for ever.
#include "script/engine.h"

#include "platform/utf8.h"

#include <cstdio>
#include <cstring>

struct EventConnection {
    uint32_t generation;   // grows every time the slot is freed
    uint32_t account_generation;
    uint8_t held;          // 1 while the event's table holds its handler, 0 free
    uint8_t once;
    uint8_t account;       // the memory account of the run that connected it: its handler's
};
struct ScriptEvent {
    EventConnection connections[SCRIPT_EVENT_CONNECTIONS];
    int32_t waiters[SCRIPT_EVENT_WAITERS];   // 1 while the event's table holds a waiting coroutine, 0 free
};
struct ScriptConnection {
    int32_t slot;          // -1 after Disconnect
    uint32_t generation;
};

// Keys of the event's user value table: handlers 1..64, waiters after them.
static int handler_key(int slot) { return slot + 1; }
static int waiter_key(int slot) { return SCRIPT_EVENT_CONNECTIONS + slot + 1; }

static ScriptEvent *to_event(lua_State *L, int idx) { return (ScriptEvent *)luaL_testudata(L, idx, SCRIPT_MT_EVENT); }

// Pushes what the event at ev holds under key (nil when nothing).
static void held_push(lua_State *L, int ev, int key)
{
    if (lua_getiuservalue(L, ev, 1) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    lua_rawgeti(L, -1, key);
    lua_remove(L, -2);
}

// Stores the value on top under key (popping it); the table is made at the first store.
static void held_set(lua_State *L, int ev, int key)
{
    if (lua_getiuservalue(L, ev, 1) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 0);
        lua_pushvalue(L, -1);
        lua_setiuservalue(L, ev, 1);
    }
    lua_insert(L, -2);
    lua_rawseti(L, -2, key);
    lua_pop(L, 1);
}

static void held_clear(lua_State *L, int ev, int key)
{
    if (lua_getiuservalue(L, ev, 1) == LUA_TTABLE) {
        lua_pushnil(L);
        lua_rawseti(L, -2, key);
    }
    lua_pop(L, 1);
}

static void free_connection(lua_State *L, int ev, EventConnection *c, int slot)
{
    bool held = c->held;
    c->held = 0;
    c->once = 0;
    c->generation++;
    if (held) held_clear(L, ev, handler_key(slot));
}

static int push_waits(lua_State *L)
{
    ScriptEngine *e = script_get_engine(L);
    return script_push_kept(L, e ? e->waits_ref : SCRIPT_NO_REF, SCRIPT_KEY_EVENT_WAITS);
}

// Marks or unmarks co in the waits table, keeping the engine's count of marks.
static void set_mark(lua_State *L, lua_State *co, bool on)
{
    if (push_waits(L) != LUA_TTABLE) {
        lua_pop(L, 1);
        return;
    }
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    lua_pushvalue(L, -1);
    bool was = lua_rawget(L, -3) != LUA_TNIL;
    lua_pop(L, 1);
    if (on) lua_pushboolean(L, 1);
    else lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    if (ScriptEngine *e = script_get_engine(L)) e->waiting += (on ? 1 : 0) - (was ? 1 : 0);
}

void script_event_unmark(lua_State *L, lua_State *co) { set_mark(L, co, false); }

bool script_event_is_waiting(lua_State *L, lua_State *co)
{
    ScriptEngine *e = script_get_engine(L);
    if (!co || (e && e->waiting <= 0)) return false;
    if (push_waits(L) != LUA_TTABLE) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushthread(co);
    lua_xmove(co, L, 1);
    bool on = lua_rawget(L, -2) == LUA_TBOOLEAN;
    lua_pop(L, 2);
    return on;
}

// A waiter that will never be resumed: it no longer waits, and a task or a
// LocalScript parked on it ends and frees its slot.
static void drop_waiter(lua_State *L, int ev, int slot)
{
    ScriptEngine *e = script_get_engine(L);
    held_push(L, ev, waiter_key(slot));
    held_clear(L, ev, waiter_key(slot));
    if (!e || e->closing) {
        lua_pop(L, 1);
        return;
    }
    lua_State *co = lua_tothread(L, -1);
    if (co && script_event_is_waiting(L, co)) {
        set_mark(L, co, false);
        if (lua_status(co) == LUA_YIELD) {
            lua_settop(co, 0);
            lua_pushliteral(co, "event gone");
            script_after_resume(e, co, LUA_ERRRUN, nullptr);
        }
    }
    lua_pop(L, 1);
}

// ev: the event's stack index.
static void release_all(lua_State *L, int idx, ScriptEvent *ev)
{
    for (int i = 0; i < SCRIPT_EVENT_CONNECTIONS; i++)
        if (ev->connections[i].held) free_connection(L, idx, &ev->connections[i], i);
    script_event_drop_waiters(L, idx);
}

void script_event_drop_waiters(lua_State *L, int idx)
{
    idx = lua_absindex(L, idx);
    ScriptEvent *ev = to_event(L, idx);
    for (int i = 0; ev && i < SCRIPT_EVENT_WAITERS; i++) {
        bool held = ev->waiters[i];
        ev->waiters[i] = 0;
        if (held) drop_waiter(L, idx, i);
    }
}

void script_event_new(lua_State *L)
{
    ScriptEvent *ev = (ScriptEvent *)lua_newuserdatauv(L, sizeof(ScriptEvent), 1);
    std::memset(ev, 0, sizeof *ev);
    luaL_setmetatable(L, SCRIPT_MT_EVENT);
}

int script_event_ref_new(lua_State *L)
{
    script_event_new(L);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// ---- script side -------------------------------------------------------------

static int connect_with(lua_State *L, int once)
{
    ScriptEvent *ev = (ScriptEvent *)luaL_checkudata(L, 1, SCRIPT_MT_EVENT);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    int slot = -1;
    for (int i = 0; i < SCRIPT_EVENT_CONNECTIONS; i++)
        if (!ev->connections[i].held) {
            slot = i;
            break;
        }
    if (slot < 0) return luaL_error(L, "Event:Connect -- too many connections (max %d)", (int)SCRIPT_EVENT_CONNECTIONS);
    lua_settop(L, 2);
    ScriptConnection *c = (ScriptConnection *)lua_newuserdatauv(L, sizeof(ScriptConnection), 1);
    c->slot = -1;
    luaL_setmetatable(L, SCRIPT_MT_CONNECTION);
    lua_pushvalue(L, 2);
    held_set(L, 1, handler_key(slot));
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, 3, 1);   // the connection keeps its event
    EventConnection *slotp = &ev->connections[slot];
    slotp->held = 1;
    slotp->once = (uint8_t)once;
    ScriptEngine *e = script_get_engine(L);
    slotp->account = e ? e->alloc_account : 0;
    slotp->account_generation = e ? e->account_generation[slotp->account] : 0;
    c->slot = slot;
    c->generation = slotp->generation;
    return 1;
}

static int event_connect(lua_State *L) { return connect_with(L, 0); }
static int event_once(lua_State *L) { return connect_with(L, 1); }

static int event_wait(lua_State *L)
{
    ScriptEvent *ev = (ScriptEvent *)luaL_checkudata(L, 1, SCRIPT_MT_EVENT);
    if (lua_pushthread(L)) return luaL_error(L, "Event:Wait cannot be called on the main thread");
    script_check_yieldable(L);
    int slot = -1;
    for (int i = 0; i < SCRIPT_EVENT_WAITERS; i++)
        if (!ev->waiters[i]) {
            slot = i;
            break;
        }
    if (slot < 0) return luaL_error(L, "Event:Wait: too many waiters (max %d)", (int)SCRIPT_EVENT_WAITERS);
    held_set(L, 1, waiter_key(slot));   // the thread pushed above
    ev->waiters[slot] = 1;
    set_mark(L, L, true);
    return lua_yield(L, 0);
}

static int event_disconnect_all(lua_State *L)
{
    release_all(L, 1, (ScriptEvent *)luaL_checkudata(L, 1, SCRIPT_MT_EVENT));
    return 0;
}

static int script_event_index(lua_State *L)
{
    luaL_checkudata(L, 1, SCRIPT_MT_EVENT);
    const char *k = lua_tostring(L, 2);
    lua_CFunction fn = nullptr;
    if (lua_type(L, 2) == LUA_TSTRING) {
        if (!std::strcmp(k, "Connect")) fn = event_connect;
        else if (!std::strcmp(k, "Once")) fn = event_once;
        else if (!std::strcmp(k, "Wait")) fn = event_wait;
        else if (!std::strcmp(k, "DisconnectAll")) fn = event_disconnect_all;
    }
    if (fn) lua_pushcfunction(L, fn);
    else lua_pushnil(L);
    return 1;
}

static int script_event_gc(lua_State *L)
{
    if (ScriptEvent *ev = to_event(L, 1)) release_all(L, 1, ev);
    return 0;
}

// The live connection slot that the connection at idx names, null when
// stale; its event is left on the stack (nil when none).
static EventConnection *connection_slot(lua_State *L, int idx, ScriptConnection *c)
{
    lua_getiuservalue(L, idx, 1);   // the connection's user value keeps it alive
    ScriptEvent *ev = to_event(L, -1);
    if (!ev || c->slot < 0 || c->slot >= SCRIPT_EVENT_CONNECTIONS) return nullptr;
    EventConnection *slot = &ev->connections[c->slot];
    return slot->generation == c->generation && slot->held ? slot : nullptr;
}

static int connection_disconnect(lua_State *L)
{
    ScriptConnection *c = (ScriptConnection *)luaL_checkudata(L, 1, SCRIPT_MT_CONNECTION);
    if (EventConnection *slot = connection_slot(L, 1, c)) free_connection(L, lua_gettop(L), slot, c->slot);
    c->slot = -1;
    return 0;
}

static int script_connection_index(lua_State *L)
{
    ScriptConnection *c = (ScriptConnection *)luaL_checkudata(L, 1, SCRIPT_MT_CONNECTION);
    const char *k = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
    if (!std::strcmp(k, "Disconnect")) lua_pushcfunction(L, connection_disconnect);
    else if (!std::strcmp(k, "Connected")) lua_pushboolean(L, connection_slot(L, 1, c) != nullptr);
    else lua_pushnil(L);
    return 1;
}

void script_event_register(lua_State *L)
{
    struct { const char *name; lua_CFunction index, gc; } mts[] = {
        {SCRIPT_MT_EVENT, script_event_index, script_event_gc},
        {SCRIPT_MT_CONNECTION, script_connection_index, nullptr},   // a collected connection leaves its handler connected
    };
    for (auto &m : mts) {
        if (luaL_newmetatable(L, m.name)) {
            script_set_field_fn(L, "__index", m.index);
            if (m.gc) script_set_field_fn(L, "__gc", m.gc);
            lua_pushliteral(L, "locked");
            lua_setfield(L, -2, "__metatable");
        }
        lua_pop(L, 1);
    }
    script_weak_table(L, SCRIPT_KEY_EVENT_WAITS);
}

// ---- engine side -------------------------------------------------------------

int script_event_count_live(lua_State *L, int idx)
{
    ScriptEvent *ev = to_event(L, idx);
    if (!ev) return 0;
    int n = 0;
    for (const EventConnection &c : ev->connections) n += c.held != 0;
    for (int32_t w : ev->waiters) n += w != 0;
    return n;
}

// Pushes the event's user value table for a fire's reads and clears, an empty
// one when it has none (nothing is held then); its index.
static int push_held_table(lua_State *L, int ev)
{
    if (lua_getiuservalue(L, ev, 1) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 0);
    }
    return lua_gettop(L);
}

// Fires with the n values above idx. Handlers and waiters are copied onto the
// stack first, so whatever they connect, disconnect or fire meanwhile changes
// nothing of this fire. Each handler runs under the memory account of the run
// that connected it, whoever fires. A per-tick event's handler whose start
// still waits from an earlier fire takes the new numbers into that start. The
// event's table goes on the stack below the copies, before the first of them:
// a fire that finds nothing held reads no user value.
static int fire(lua_State *L, int idx, int n, bool per_tick)
{
    idx = lua_absindex(L, idx);
    int args = lua_gettop(L) - n + 1;
    ScriptEvent *ev = to_event(L, idx);
    ScriptEngine *e = script_get_engine(L);
    if (!ev || !e || !lua_checkstack(L, SCRIPT_EVENT_CONNECTIONS + SCRIPT_EVENT_WAITERS + n + 8)) {
        lua_pop(L, n);
        return 0;
    }
    int held = 0, handlers = 0;
    int nh = 0;
    uint64_t merge_keys[SCRIPT_EVENT_CONNECTIONS];
    ScriptTaskAccount accounts[SCRIPT_EVENT_CONNECTIONS];
    for (int i = 0; i < SCRIPT_EVENT_CONNECTIONS; i++) {
        EventConnection &c = ev->connections[i];
        if (!c.held) continue;
        if (!held) {
            held = push_held_table(L, idx);
            handlers = held + 1;
        }
        lua_rawgeti(L, held, handler_key(i));
        if (e->stopped_count > 0 && script_function_stopped(L, -1)) {
            // Stopped for its timeouts or its memory: it lets go of what it holds.
            lua_pop(L, 1);
            free_connection(L, idx, &c, i);
            continue;
        }
        merge_keys[nh] = per_tick ? (uint64_t)(uintptr_t)&c ^ ((uint64_t)c.generation << 48) : 0;
        accounts[nh] = {c.account, c.account_generation};
        nh++;
        if (c.once) free_connection(L, idx, &c, i);
    }
    int nw = 0;
    for (int i = 0; i < SCRIPT_EVENT_WAITERS; i++) {
        if (!ev->waiters[i]) continue;
        if (!held) {
            held = push_held_table(L, idx);
            handlers = held + 1;
        }
        lua_rawgeti(L, held, waiter_key(i));
        lua_pushnil(L);
        lua_rawseti(L, held, waiter_key(i));
        ev->waiters[i] = 0;
        nw++;
    }
    for (int i = 0; i < nh; i++) {
        if (lua_type(L, handlers + i) != LUA_TFUNCTION) continue;
        lua_pushvalue(L, handlers + i);
        for (int a = 0; a < n; a++) lua_pushvalue(L, args + a);
        if (script_task_spawn_handler(L, n, merge_keys[i], accounts[i])) lua_pop(L, 1);
        else script_say_handler_not_started(e);
    }
    int status = 0;
    for (int i = 0; i < nw; i++) {
        lua_State *co = lua_tothread(L, handlers + nh + i);
        // Only coroutines still marked: a cancelled task or an ended script is not resumed.
        if (!co || !script_event_is_waiting(L, co) || lua_status(co) != LUA_YIELD) continue;
        set_mark(L, co, false);
        float dropped;
        script_take_wait_time(L, co, &dropped);
        lua_settop(co, 0);
        if (!lua_checkstack(co, n + 1)) continue;
        for (int a = 0; a < n; a++) lua_pushvalue(L, args + a);
        lua_xmove(L, co, n);
        // Past the tick's budget a task or a script waits for the next tick with these values.
        if (script_budget_spent() && script_postpone_resume(e, co, n)) continue;
        int nres;
        int st = script_resume_guarded(co, L, n, &nres);
        if (st != LUA_OK && st != LUA_YIELD) {
            if (script_say_once(e, co, script_error_text(co, -1))) {
                char shown[4096];
                utf8_escape_controls(shown, sizeof shown, script_error_text(co, -1));
                std::fprintf(stderr, "[Event] Wait resume error: %s\n", shown);
            }
            status = -1;
        }
        script_after_resume(e, co, st, nullptr);
    }
    lua_settop(L, args - 1);
    return status;
}

int script_event_fire_status(lua_State *L, int idx, int n) { return fire(L, idx, n, false); }

void script_event_fire(lua_State *L, int idx, int n) { fire(L, idx, n, false); }

static void fire_ref(ScriptEngine *e, int32_t ref, int n, bool per_tick)
{
    lua_State *L = e->state;
    if (ref == SCRIPT_NO_REF || ref < 0) {
        lua_pop(L, n);
        return;
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_insert(L, -(n + 1));
    fire(L, -(n + 1), n, per_tick);
    lua_pop(L, 1);
}

void script_event_fire_ref(ScriptEngine *e, int32_t ref, int n) { fire_ref(e, ref, n, false); }
void script_event_fire_tick_ref(ScriptEngine *e, int32_t ref, int n) { fire_ref(e, ref, n, true); }
