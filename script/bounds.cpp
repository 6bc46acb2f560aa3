// The library functions the engine installs in place of the standard ones:
// string.rep and pack, table.insert, remove, move, concat, unpack and sort,
// load, setmetatable, collectgarbage and coroutine.wrap. Each gives the
// standard function's results and errors (they are called by the script
// directly, so their argument errors name them and carry the caller's
// position); what they add is:
// - the watchdog's reach: inside one C call its count hook never fires, so
//   loops on a count or a range that scripts give read the watchdog's clock
//   every 1024 steps and raise the timeout once the run is over its time, and
//   string.rep and pack's padding build in bulk copies, never byte by byte;
// - the sandbox: load takes text chunks only, setmetatable refuses __gc
//   (finalizers run with hooks off), collectgarbage refuses the options that
//   change how the collector runs, and coroutine.wrap resumes through the
//   guarded coroutine.resume.
#include "script/engine.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>

// The steps counted by the loop guard across calls: the clock is read every 1024th.
static struct {
    uint32_t loop_steps;
} g_bounds;

// The largest string these functions build, as the standard library's limit.
constexpr size_t BOUNDS_MAX_STRING = (size_t)INT_MAX;

// ---- the loop guard -------------------------------------------------------------

void script_loop_step(lua_State *L)
{
    if ((++g_bounds.loop_steps & 1023u) == 0 && script_watchdog_poll()) script_watchdog_raise(L);
}

// ---- string.rep -------------------------------------------------------------------

// The whole size is known first and built by doubling copies, so the time
// follows the bytes made, never the count.
static int bounded_rep(lua_State *L)
{
    size_t l, lsep;
    const char *s = luaL_checklstring(L, 1, &l);
    lua_Integer n = luaL_checkinteger(L, 2);
    const char *sep = luaL_optlstring(L, 3, "", &lsep);
    if (n <= 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    size_t unit = l + lsep;
    if (unit < l || unit > BOUNDS_MAX_STRING / (lua_Unsigned)n) return luaL_error(L, "resulting string too large");
    size_t total = unit * (size_t)n - lsep;
    if (total == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    luaL_Buffer b;
    char *p = luaL_buffinitsize(L, &b, total);
    std::memcpy(p, s, l);
    if (total > l) std::memcpy(p + l, sep, lsep);
    size_t made = unit < total ? unit : total;
    while (made < total) {
        size_t copy = made < total - made ? made : total - made;
        std::memcpy(p + made, p, copy);
        made += copy;
    }
    luaL_pushresultsize(&b, total);
    return 1;
}

// ---- string.pack --------------------------------------------------------------------

enum PackKind { PK_INT, PK_UINT, PK_FLOAT, PK_NUMBER, PK_DOUBLE, PK_CHAR, PK_STRING, PK_ZSTR, PK_PAD, PK_PADALIGN, PK_NONE };

constexpr int PACK_MAX_INT_SIZE = 16;
constexpr int PACK_INT_SIZE = (int)sizeof(lua_Integer);

struct PackHeader {
    lua_State *L;
    bool little;
    int max_align;
};

static bool native_little()
{
    const int one = 1;
    return *(const char *)&one == 1;
}

// The greatest alignment an option may ask for: the platform's widest.
static int pack_native_align()
{
    struct Probe { char c; union { lua_Number n; double d; void *p; lua_Integer i; long l; } u; };
    return (int)offsetof(Probe, u);
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A size read from the format; the digits stop before the size would pass the string limit.
static int pack_number(const char **fmt, int fallback)
{
    if (!is_digit(**fmt)) return fallback;
    int a = 0;
    do {
        a = a * 10 + (*((*fmt)++) - '0');
    } while (is_digit(**fmt) && a <= ((int)BOUNDS_MAX_STRING - 9) / 10);
    return a;
}

static int pack_int_size(PackHeader *h, const char **fmt, int fallback)
{
    int size = pack_number(fmt, fallback);
    if (size > PACK_MAX_INT_SIZE || size <= 0)
        return luaL_error(h->L, "integral size (%d) out of limits [1,%d]", size, PACK_MAX_INT_SIZE);
    return size;
}

static PackKind pack_option(PackHeader *h, const char **fmt, int *size)
{
    int opt = *((*fmt)++);
    *size = 0;
    switch (opt) {
    case 'b': *size = 1; return PK_INT;
    case 'B': *size = 1; return PK_UINT;
    case 'h': *size = (int)sizeof(short); return PK_INT;
    case 'H': *size = (int)sizeof(short); return PK_UINT;
    case 'l': *size = (int)sizeof(long); return PK_INT;
    case 'L': *size = (int)sizeof(long); return PK_UINT;
    case 'j': *size = PACK_INT_SIZE; return PK_INT;
    case 'J': *size = PACK_INT_SIZE; return PK_UINT;
    case 'T': *size = (int)sizeof(size_t); return PK_UINT;
    case 'f': *size = (int)sizeof(float); return PK_FLOAT;
    case 'n': *size = (int)sizeof(lua_Number); return PK_NUMBER;
    case 'd': *size = (int)sizeof(double); return PK_DOUBLE;
    case 'i': *size = pack_int_size(h, fmt, (int)sizeof(int)); return PK_INT;
    case 'I': *size = pack_int_size(h, fmt, (int)sizeof(int)); return PK_UINT;
    case 's': *size = pack_int_size(h, fmt, (int)sizeof(size_t)); return PK_STRING;
    case 'c':
        *size = pack_number(fmt, -1);
        if (*size == -1) luaL_error(h->L, "missing size for format option 'c'");
        return PK_CHAR;
    case 'z': return PK_ZSTR;
    case 'x': *size = 1; return PK_PAD;
    case 'X': return PK_PADALIGN;
    case ' ': break;
    case '<': h->little = true; break;
    case '>': h->little = false; break;
    case '=': h->little = native_little(); break;
    case '!': h->max_align = pack_int_size(h, fmt, pack_native_align()); break;
    default: luaL_error(h->L, "invalid format option '%c'", opt);
    }
    return PK_NONE;
}

// The next option, its size and the padding that aligns it after total bytes.
static PackKind pack_details(PackHeader *h, size_t total, const char **fmt, int *size, int *pad)
{
    PackKind kind = pack_option(h, fmt, size);
    int align = *size;
    if (kind == PK_PADALIGN && (**fmt == '\0' || pack_option(h, fmt, &align) == PK_CHAR || align == 0))
        luaL_argerror(h->L, 1, "invalid next option for option 'X'");
    if (align <= 1 || kind == PK_CHAR) {
        *pad = 0;
        return kind;
    }
    if (align > h->max_align) align = h->max_align;
    if ((align & (align - 1)) != 0) luaL_argerror(h->L, 1, "format asks for alignment not power of 2");
    *pad = (align - (int)(total & (size_t)(align - 1))) & (align - 1);
    return kind;
}

static void pack_fill(luaL_Buffer *b, size_t n)
{
    if (n == 0) return;
    std::memset(luaL_prepbuffsize(b, n), 0, n);
    luaL_addsize(b, n);
}

static void pack_int(luaL_Buffer *b, lua_Unsigned v, bool little, int size, bool negative)
{
    char *out = luaL_prepbuffsize(b, (size_t)size);
    for (int i = 0; i < size; i++) {
        char byte = i < PACK_INT_SIZE ? (char)(v & 0xffu) : negative ? (char)0xff : (char)0;
        out[little ? i : size - 1 - i] = byte;
        if (i < PACK_INT_SIZE) v >>= 8;
    }
    luaL_addsize(b, (size_t)size);
}

static void pack_bytes(luaL_Buffer *b, const void *value, int size, bool little)
{
    char *out = luaL_prepbuffsize(b, (size_t)size);
    const char *in = (const char *)value;
    for (int i = 0; i < size; i++) out[i] = little == native_little() ? in[i] : in[size - 1 - i];
    luaL_addsize(b, (size_t)size);
}

static int bounded_pack(lua_State *L)
{
    const char *fmt = luaL_checkstring(L, 1);
    PackHeader h = {L, native_little(), 1};
    int arg = 1;
    size_t total = 0;
    lua_pushnil(L);   // keeps the buffer's box above the arguments
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (*fmt != '\0') {
        script_loop_step(L);
        int size, pad;
        PackKind kind = pack_details(&h, total, &fmt, &size, &pad);
        total += (size_t)pad + (size_t)size;
        pack_fill(&b, (size_t)pad);
        arg++;
        switch (kind) {
        case PK_INT: {
            lua_Integer n = luaL_checkinteger(L, arg);
            if (size < PACK_INT_SIZE) {
                lua_Integer lim = (lua_Integer)1 << (size * 8 - 1);
                luaL_argcheck(L, -lim <= n && n < lim, arg, "integer overflow");
            }
            pack_int(&b, (lua_Unsigned)n, h.little, size, n < 0);
            break;
        }
        case PK_UINT: {
            lua_Integer n = luaL_checkinteger(L, arg);
            if (size < PACK_INT_SIZE)
                luaL_argcheck(L, (lua_Unsigned)n < ((lua_Unsigned)1 << (size * 8)), arg, "unsigned overflow");
            pack_int(&b, (lua_Unsigned)n, h.little, size, false);
            break;
        }
        case PK_FLOAT: {
            float f = (float)luaL_checknumber(L, arg);
            pack_bytes(&b, &f, (int)sizeof f, h.little);
            break;
        }
        case PK_NUMBER: {
            lua_Number f = luaL_checknumber(L, arg);
            pack_bytes(&b, &f, (int)sizeof f, h.little);
            break;
        }
        case PK_DOUBLE: {
            double f = (double)luaL_checknumber(L, arg);
            pack_bytes(&b, &f, (int)sizeof f, h.little);
            break;
        }
        case PK_CHAR: {
            size_t len;
            const char *s = luaL_checklstring(L, arg, &len);
            luaL_argcheck(L, len <= (size_t)size, arg, "string longer than given size");
            luaL_addlstring(&b, s, len);
            pack_fill(&b, (size_t)size - len);
            break;
        }
        case PK_STRING: {
            size_t len;
            const char *s = luaL_checklstring(L, arg, &len);
            luaL_argcheck(L, size >= (int)sizeof(size_t) || len < ((size_t)1 << (size * 8)), arg,
                          "string length does not fit in given size");
            pack_int(&b, (lua_Unsigned)len, h.little, size, false);
            luaL_addlstring(&b, s, len);
            total += len;
            break;
        }
        case PK_ZSTR: {
            size_t len;
            const char *s = luaL_checklstring(L, arg, &len);
            luaL_argcheck(L, std::strlen(s) == len, arg, "string contains zeros");
            luaL_addlstring(&b, s, len);
            luaL_addchar(&b, '\0');
            total += len + 1;
            break;
        }
        case PK_PAD: pack_fill(&b, 1); arg--; break;
        case PK_PADALIGN:
        case PK_NONE: arg--; break;
        }
    }
    luaL_pushresult(&b);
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
        luaL_argcheck(L, (lua_Unsigned)pos - 1u <= (lua_Unsigned)size, 1, "position out of bounds");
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
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1), (LUAI_UACINT)i);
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

// table.sort: the standard library's quicksort step for step (the same
// comparisons in the same order, so an inconsistent order function gives the
// same result and the same error), with the loop guard at every comparison.
typedef unsigned int SortIndex;
constexpr SortIndex SORT_RANDOM_LIMIT = 100u;

// Stack: 1 the table, 2 the order function or nil; a and b are negative indices.
static bool sort_less(lua_State *L, int a, int b)
{
    script_loop_step(L);
    if (lua_isnil(L, 2)) return lua_compare(L, a, b, LUA_OPLT);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a - 1);
    lua_pushvalue(L, b - 2);
    lua_call(L, 2, 1);
    bool less = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return less;
}

// Pops two values into t[i] and t[j].
static void sort_set2(lua_State *L, SortIndex i, SortIndex j)
{
    lua_seti(L, 1, i);
    lua_seti(L, 1, j);
}

// A new seed for the pivot when a partition came out lopsided.
static unsigned int sort_seed()
{
    clock_t c = std::clock();
    time_t t = std::time(nullptr);
    unsigned int buff[(sizeof c + sizeof t) / sizeof(unsigned int) + 1] = {};
    std::memcpy(buff, &c, sizeof c);
    std::memcpy((char *)buff + sizeof c, &t, sizeof t);
    unsigned int seed = 0;
    for (unsigned int v : buff) seed += v;
    return seed;
}

// The pivot P is on the top of the stack, t[lo] <= P == t[up - 1] <= t[up];
// returns where P ends, with t[lo .. p - 1] <= P <= t[p + 1 .. up].
static SortIndex sort_partition(lua_State *L, SortIndex lo, SortIndex up)
{
    SortIndex i = lo, j = up - 1;
    for (;;) {
        while (lua_geti(L, 1, ++i), sort_less(L, -1, -2)) {
            if (i == up - 1) luaL_error(L, "invalid order function for sorting");
            lua_pop(L, 1);
        }
        while (lua_geti(L, 1, --j), sort_less(L, -3, -1)) {
            if (j < i) luaL_error(L, "invalid order function for sorting");
            lua_pop(L, 1);
        }
        if (j < i) {
            lua_pop(L, 1);
            sort_set2(L, up - 1, i);
            return i;
        }
        sort_set2(L, i, j);
    }
}

static void sort_range(lua_State *L, SortIndex lo, SortIndex up, unsigned int seed)
{
    while (lo < up) {
        lua_geti(L, 1, lo);
        lua_geti(L, 1, up);
        if (sort_less(L, -1, -2)) sort_set2(L, lo, up);
        else lua_pop(L, 2);
        if (up - lo == 1) break;
        SortIndex p;
        if (up - lo < SORT_RANDOM_LIMIT || seed == 0) {
            p = (lo + up) / 2;
        } else {
            SortIndex quarter = (up - lo) / 4;
            p = seed % (quarter * 2) + (lo + quarter);
        }
        lua_geti(L, 1, p);
        lua_geti(L, 1, lo);
        if (sort_less(L, -2, -1)) {
            sort_set2(L, p, lo);
        } else {
            lua_pop(L, 1);
            lua_geti(L, 1, up);
            if (sort_less(L, -1, -2)) sort_set2(L, p, up);
            else lua_pop(L, 2);
        }
        if (up - lo == 2) break;
        lua_geti(L, 1, p);
        lua_pushvalue(L, -1);
        lua_geti(L, 1, up - 1);
        sort_set2(L, p, up - 1);
        p = sort_partition(L, lo, up);
        SortIndex smaller;
        if (p - lo < up - p) {
            sort_range(L, lo, p - 1, seed);
            smaller = p - lo;
            lo = p + 1;
        } else {
            sort_range(L, p + 1, up, seed);
            smaller = up - p;
            up = p - 1;
        }
        if ((up - lo) / 128 > smaller) seed = sort_seed();
    }
}

static int bounded_sort(lua_State *L)
{
    lua_Integer n = table_length(L, 1, TAB_R | TAB_W);
    if (n > 1) {
        luaL_argcheck(L, n < INT_MAX, 1, "array too big");
        if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_settop(L, 2);
        sort_range(L, 1, (SortIndex)n, 0);
    }
    return 0;
}

// ---- load -------------------------------------------------------------------------------

constexpr size_t LOAD_PIECE = 64 * 1024;
constexpr int LOAD_READER_SLOT = 5;   // the reader's last piece is kept here, above load's four arguments

// A binary chunk is refused before the parser sees it, whatever mode the script asked.
static void load_refuse_binary(lua_State *L, const char *piece, size_t n, bool *first)
{
    if (!*first || n == 0) return;
    *first = false;
    if (piece[0] == LUA_SIGNATURE[0]) {
        lua_pushliteral(L, "attempt to load a binary chunk (mode is 't')");
        lua_error(L);
    }
}

// A text chunk is handed to the parser in pieces with a clock check between them.
struct LoadText {
    const char *s;
    size_t len, at;
    bool first;
};

static const char *load_text_reader(lua_State *L, void *ud, size_t *size)
{
    LoadText *t = (LoadText *)ud;
    if (t->at > 0 && script_watchdog_poll()) script_watchdog_raise(L);
    size_t n = t->len - t->at < LOAD_PIECE ? t->len - t->at : LOAD_PIECE;
    const char *piece = t->s + t->at;
    t->at += n;
    *size = n;
    load_refuse_binary(L, piece, n, &t->first);
    return n ? piece : nullptr;
}

// A reader function is called under the loop guard; its pieces are kept on the stack while the parser reads them.
static const char *load_function_reader(lua_State *L, void *ud, size_t *size)
{
    script_loop_step(L);
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    lua_replace(L, LOAD_READER_SLOT);
    const char *piece = lua_tolstring(L, LOAD_READER_SLOT, size);
    load_refuse_binary(L, piece, *size, (bool *)ud);
    return piece;
}

// load(chunk [, name [, mode [, env]]]): text chunks only.
static int bounded_load(lua_State *L)
{
    size_t len;
    const char *s = lua_tolstring(L, 1, &len);
    const char *mode = luaL_optstring(L, 3, "bt");
    int env = !lua_isnone(L, 4) ? 4 : 0;
    int status;
    if (s) {
        const char *name = luaL_optstring(L, 2, s);
        LoadText text = {s, len, 0, true};
        status = lua_load(L, load_text_reader, &text, name, mode);
    } else {
        const char *name = luaL_optstring(L, 2, "=(load)");
        luaL_checktype(L, 1, LUA_TFUNCTION);
        lua_settop(L, LOAD_READER_SLOT);
        bool first = true;
        status = lua_load(L, load_function_reader, &first, name, mode);
    }
    if (status != LUA_OK) {
        luaL_pushfail(L);
        lua_insert(L, -2);
        return 2;
    }
    if (env != 0) {
        lua_pushvalue(L, env);
        if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
    }
    return 1;
}

// ---- setmetatable ---------------------------------------------------------------------

static int bounded_setmetatable(lua_State *L)
{
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) return luaL_error(L, "cannot change a protected metatable");
    if (t == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        bool has_gc = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (has_gc) return luaL_error(L, "setmetatable: __gc is not allowed");
    }
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// ---- collectgarbage -------------------------------------------------------------------

// "collect", "step", "count", "isrunning" and "restart" do their work (the
// memory cap bounds a full cycle); "incremental" without parameters answers
// the mode it keeps. Stopping the collector or changing its parameters or
// mode would change it for every script of the session: those are refused.
static int bounded_collectgarbage(lua_State *L)
{
    static const char *const options[] = {"stop",     "restart",    "collect",   "count",        "step",
                                          "setpause", "setstepmul", "isrunning", "generational", "incremental",
                                          nullptr};
    enum { STOP, RESTART, COLLECT, COUNT, STEP, SETPAUSE, SETSTEPMUL, ISRUNNING, GENERATIONAL, INCREMENTAL };
    int o = luaL_checkoption(L, 1, "collect", options);
    bool refused = o == STOP || o == SETPAUSE || o == SETSTEPMUL || o == GENERATIONAL ||
                   (o == INCREMENTAL && lua_gettop(L) > 1);
    if (refused) {
        lua_pushfstring(L, "option '%s' is not allowed: the engine keeps the collector's settings", options[o]);
        return luaL_argerror(L, 1, lua_tostring(L, -1));
    }
    switch (o) {
    case COUNT: {
        int kb = lua_gc(L, LUA_GCCOUNT), b = lua_gc(L, LUA_GCCOUNTB);
        lua_pushnumber(L, (lua_Number)kb + (lua_Number)b / 1024.0);
        return 1;
    }
    case STEP: {
        int step = (int)luaL_optinteger(L, 2, 0);
        lua_pushboolean(L, lua_gc(L, LUA_GCSTEP, step) == 1);
        return 1;
    }
    case ISRUNNING: lua_pushboolean(L, lua_gc(L, LUA_GCISRUNNING)); return 1;
    case INCREMENTAL: lua_pushstring(L, "incremental"); return 1;
    case RESTART: lua_pushinteger(L, lua_gc(L, LUA_GCRESTART)); return 1;
    default: lua_pushinteger(L, script_memory_collect(L)); return 1;
    }
}

// ---- coroutine.wrap ---------------------------------------------------------------------

// Upvalues: the coroutine, the guarded coroutine.resume and coroutine.close.
static int wrap_call(lua_State *L)
{
    lua_State *co = lua_tothread(L, lua_upvalueindex(1));
    int n = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_rotate(L, 1, 2);
    lua_call(L, n + 1, LUA_MULTRET);
    if (lua_toboolean(L, 1)) return lua_gettop(L) - 1;
    lua_settop(L, 2);
    int status = lua_status(co);
    if (status != LUA_OK && status != LUA_YIELD) {
        // The coroutine failed: closing it runs its to-be-closed variables,
        // and what the closing reports is the error to raise.
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(3));
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_call(L, 1, 2);
        lua_remove(L, 1);
    }
    if (status != LUA_ERRMEM && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

static int bounded_wrap(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_State *co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_pushcclosure(L, wrap_call, 3);
    return 1;
}

// ---- installation ----------------------------------------------------------------------

// Runs after the coroutine functions are guarded: wrap resumes through them.
void script_library_bounds(lua_State *L)
{
    if (lua_getglobal(L, "string") == LUA_TTABLE) {
        script_set_field_fn(L, "rep", bounded_rep);
        script_set_field_fn(L, "pack", bounded_pack);
    }
    lua_pop(L, 1);
    if (lua_getglobal(L, "table") == LUA_TTABLE) {
        static const luaL_Reg fns[] = {
            {"insert", bounded_insert}, {"remove", bounded_remove}, {"move", bounded_move},
            {"concat", bounded_concat}, {"unpack", bounded_unpack}, {"sort", bounded_sort},
            {nullptr, nullptr},
        };
        luaL_setfuncs(L, fns, 0);
    }
    lua_pop(L, 1);
    lua_pushglobaltable(L);
    script_set_field_fn(L, "load", bounded_load);
    script_set_field_fn(L, "setmetatable", bounded_setmetatable);
    script_set_field_fn(L, "collectgarbage", bounded_collectgarbage);
    lua_pop(L, 1);
    if (lua_getglobal(L, "coroutine") == LUA_TTABLE) {
        lua_getfield(L, -1, "resume");
        lua_getfield(L, -2, "close");
        lua_pushcclosure(L, bounded_wrap, 2);
        lua_setfield(L, -2, "wrap");
    }
    lua_pop(L, 1);
}
