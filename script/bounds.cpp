// Library functions whose loops run on a count or a range that scripts give:
// string.rep and pack, table.insert, remove, move, concat, unpack and sort,
// and load's reader. Inside one C call the watchdog's count hook never fires, so these
// either size their work before they start (string.rep) or read the
// watchdog's clock every 1024 steps and raise the timeout once the run is
// over its time (the others). Their results are those of the standard forms.
#include "script/engine.h"

#include <climits>
#include <cstring>

// The steps counted by the loop guard across calls: the clock is read every 1024th.
static struct {
    uint32_t loop_steps;
} g_bounds;

// ---- the loop guard -------------------------------------------------------------

void script_loop_step(lua_State *L)
{
    if ((++g_bounds.loop_steps & 1023u) == 0 && script_watchdog_poll()) script_watchdog_raise(L);
}

// ---- string.rep -------------------------------------------------------------------

// The whole size is known first: nothing to build returns at once, a size the
// state cannot hold fails as the allocation would, and the rest is built by
// doubling copies, so the time follows the bytes made, never the count.
static int bounded_rep(lua_State *L)
{
    size_t l, lsep;
    const char *s = luaL_checklstring(L, 1, &l);
    lua_Integer n = luaL_checkinteger(L, 2);
    const char *sep = luaL_optlstring(L, 3, "", &lsep);
    if (n <= 0 || (l == 0 && (lsep == 0 || n == 1))) {
        lua_pushliteral(L, "");
        return 1;
    }
    ScriptEngine *e = script_get_engine(L);
    size_t room = e ? (e->mem_cap > e->mem_used ? e->mem_cap - e->mem_used : 0) : (size_t)INT_MAX;
    size_t unit = l + lsep;
    if (unit < l || unit > room / (lua_Unsigned)n) {
        lua_pushliteral(L, "not enough memory");
        return lua_error(L);
    }
    size_t total = unit * (size_t)n - lsep;
    luaL_Buffer b;
    char *p = luaL_buffinitsize(L, &b, total);
    size_t first = l < total ? l : total;
    std::memcpy(p, s, first);
    if (total > l) std::memcpy(p + l, sep, lsep < total - l ? lsep : total - l);
    size_t made = unit < total ? unit : total;
    while (made < total) {
        size_t copy = made < total - made ? made : total - made;
        std::memcpy(p + made, p, copy);
        made += copy;
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

// string.pack pads a 'c' field byte by byte up to its size: the sizes of the
// format's 'c' fields together must fit in what the state may still hold.
static int bounded_pack(lua_State *L)
{
    size_t lf;
    const char *f = luaL_checklstring(L, 1, &lf);
    ScriptEngine *e = script_get_engine(L);
    size_t room = e ? (e->mem_cap > e->mem_used ? e->mem_cap - e->mem_used : 0) : (size_t)INT_MAX;
    size_t sum = 0;
    for (size_t i = 0; i < lf; i++) {
        if (f[i] != 'c') continue;
        size_t n = 0;
        while (i + 1 < lf && f[i + 1] >= '0' && f[i + 1] <= '9' && n <= room) n = n * 10 + (size_t)(f[++i] - '0');
        sum += n;
        if (sum > room) {
            lua_pushliteral(L, "not enough memory");
            return lua_error(L);
        }
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// ---- the table library -------------------------------------------------------------

enum { TAB_R = 1, TAB_W = 2, TAB_L = 4 };

static bool has_field(lua_State *L, const char *key, int n)
{
    lua_pushstring(L, key);
    return lua_rawget(L, -n) != LUA_TNIL;
}

// A table, or a value whose metatable gives what the operation needs.
static void check_table(lua_State *L, int arg, int what)
{
    if (lua_type(L, arg) == LUA_TTABLE) return;
    int n = 1;
    if (lua_getmetatable(L, arg) && (!(what & TAB_R) || has_field(L, "__index", ++n)) &&
        (!(what & TAB_W) || has_field(L, "__newindex", ++n)) && (!(what & TAB_L) || has_field(L, "__len", ++n))) {
        lua_pop(L, n);
        return;
    }
    luaL_checktype(L, arg, LUA_TTABLE);
}

static lua_Integer table_length(lua_State *L, int arg, int what)
{
    check_table(L, arg, what | TAB_L);
    return luaL_len(L, arg);
}

static int bounded_insert(lua_State *L)
{
    lua_Integer e = table_length(L, 1, TAB_R | TAB_W);
    e = (lua_Integer)((lua_Unsigned)e + 1u);
    lua_Integer pos;
    switch (lua_gettop(L)) {
    case 2: pos = e; break;
    case 3:
        pos = luaL_checkinteger(L, 2);
        luaL_argcheck(L, (lua_Unsigned)pos - 1u < (lua_Unsigned)e, 2, "position out of bounds");
        for (lua_Integer i = e; i > pos; i--) {
            script_loop_step(L);
            lua_geti(L, 1, i - 1);
            lua_seti(L, 1, i);
        }
        break;
    default: return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, pos);
    return 0;
}

static int bounded_remove(lua_State *L)
{
    lua_Integer size = table_length(L, 1, TAB_R | TAB_W);
    lua_Integer pos = luaL_optinteger(L, 2, size);
    if (pos != size)
        luaL_argcheck(L, (lua_Unsigned)pos - 1u <= (lua_Unsigned)size, 2, "position out of bounds");
    lua_geti(L, 1, pos);
    for (; pos < size; pos++) {
        script_loop_step(L);
        lua_geti(L, 1, pos + 1);
        lua_seti(L, 1, pos);
    }
    lua_pushnil(L);
    lua_seti(L, 1, pos);
    return 1;
}

static int bounded_move(lua_State *L)
{
    lua_Integer f = luaL_checkinteger(L, 2);
    lua_Integer e = luaL_checkinteger(L, 3);
    lua_Integer t = luaL_checkinteger(L, 4);
    int tt = !lua_isnoneornil(L, 5) ? 5 : 1;
    check_table(L, 1, TAB_R);
    check_table(L, tt, TAB_W);
    if (e >= f) {
        luaL_argcheck(L, f > 0 || e < LUA_MAXINTEGER + f, 3, "too many elements to move");
        lua_Integer n = e - f + 1;
        luaL_argcheck(L, t <= LUA_MAXINTEGER - n + 1, 4, "destination wrap around");
        if (t > e || t <= f || (tt != 1 && !lua_compare(L, 1, tt, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < n; i++) {
                script_loop_step(L);
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        } else {
            for (lua_Integer i = n - 1; i >= 0; i--) {
                script_loop_step(L);
                lua_geti(L, 1, f + i);
                lua_seti(L, tt, t + i);
            }
        }
    }
    lua_pushvalue(L, tt);
    return 1;
}

static void concat_field(lua_State *L, luaL_Buffer *b, lua_Integer i)
{
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1)) luaL_error(L, "invalid value (at index %I) in table for 'concat'", (LUAI_UACINT)i);
    luaL_addvalue(b);
}

static int bounded_concat(lua_State *L)
{
    lua_Integer last = table_length(L, 1, TAB_R);
    size_t lsep;
    const char *sep = luaL_optlstring(L, 2, "", &lsep);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (; i < last; i++) {
        script_loop_step(L);
        concat_field(L, &b, i);
        luaL_addlstring(&b, sep, lsep);
    }
    if (i == last) concat_field(L, &b, i);
    luaL_pushresult(&b);
    return 1;
}

static int bounded_unpack(lua_State *L)
{
    lua_Integer i = luaL_optinteger(L, 2, 1);
    lua_Integer e = lua_isnoneornil(L, 3) ? luaL_len(L, 1) : luaL_checkinteger(L, 3);
    if (i > e) return 0;
    lua_Unsigned n = (lua_Unsigned)e - (lua_Unsigned)i;
    if (n >= (unsigned int)INT_MAX || !lua_checkstack(L, (int)(++n))) return luaL_error(L, "too many results to unpack");
    for (; i < e; i++) {
        script_loop_step(L);
        lua_geti(L, 1, i);
    }
    lua_geti(L, 1, e);
    return (int)n;
}

// Every comparison of table.sort goes through this step, whatever compares.
static int sort_compare(lua_State *L)
{
    script_loop_step(L);
    if (lua_isnil(L, lua_upvalueindex(1))) {
        lua_pushboolean(L, lua_compare(L, 1, 2, LUA_OPLT));
        return 1;
    }
    lua_settop(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 1);
    return 1;
}

static int bounded_sort(lua_State *L)
{
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, sort_compare, 1);
    lua_replace(L, 2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, 2, 0);
    return 0;
}

// ---- load's reader ------------------------------------------------------------------

constexpr size_t LOAD_PIECE = 64 * 1024;

// A text chunk is handed to the parser in pieces with a clock check between
// them; a reader function is called under the loop guard.
static int piece_reader(lua_State *L)
{
    size_t len;
    const char *s = lua_tolstring(L, lua_upvalueindex(1), &len);
    lua_Integer at = lua_tointeger(L, lua_upvalueindex(2));
    if (at > 0 && script_watchdog_poll()) script_watchdog_raise(L);
    if (!s || (size_t)at >= len) return 0;
    size_t n = len - (size_t)at < LOAD_PIECE ? len - (size_t)at : LOAD_PIECE;
    lua_pushlstring(L, s + at, n);
    lua_pushinteger(L, at + (lua_Integer)n);
    lua_copy(L, -1, lua_upvalueindex(2));
    lua_pop(L, 1);
    return 1;
}

static int guarded_reader(lua_State *L)
{
    script_loop_step(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_call(L, 0, 1);
    return 1;
}

void script_load_guard_chunk(lua_State *L)
{
    if (lua_type(L, 1) == LUA_TSTRING) {
        if (lua_isnoneornil(L, 2)) {
            lua_pushvalue(L, 1);
            lua_replace(L, 2);
        }
        lua_pushvalue(L, 1);
        lua_pushinteger(L, 0);
        lua_pushcclosure(L, piece_reader, 2);
        lua_replace(L, 1);
    } else if (lua_type(L, 1) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        lua_pushcclosure(L, guarded_reader, 1);
        lua_replace(L, 1);
    }
}

// ---- installation ----------------------------------------------------------------------

void script_library_bounds(lua_State *L)
{
    if (lua_getglobal(L, "string") == LUA_TTABLE) {
        lua_pushcfunction(L, bounded_rep);
        lua_setfield(L, -2, "rep");
        lua_getfield(L, -1, "pack");
        lua_pushcclosure(L, bounded_pack, 1);
        lua_setfield(L, -2, "pack");
    }
    lua_pop(L, 1);
    if (lua_getglobal(L, "table") == LUA_TTABLE) {
        static const luaL_Reg fns[] = {
            {"insert", bounded_insert}, {"remove", bounded_remove}, {"move", bounded_move},
            {"concat", bounded_concat}, {"unpack", bounded_unpack}, {nullptr, nullptr},
        };
        luaL_setfuncs(L, fns, 0);
        lua_getfield(L, -1, "sort");
        lua_pushcclosure(L, bounded_sort, 1);
        lua_setfield(L, -2, "sort");
    }
    lua_pop(L, 1);
}
