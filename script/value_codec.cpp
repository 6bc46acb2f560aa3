// Script values on the wire: the tagged little-endian encoding (at most 512
// bytes with its two-byte header) that FireServer and MessageToServer send
// and MessageFromServer delivers. The writer never nests deeper than 4; the
// reader bounds what the server sends and never reads past the end.
#include "script/engine.h"

#include "world/instance.h"

#include <cstring>
#include <initializer_list>

// Converts Lua values to tagged bytes and back by recursion over tables, one tag byte before each
// value. Writers append through script_buf_append, whose refusal travels up as false, so a table
// can roll back a single entry and go on. The reader shares one position among all levels, pushes
// exactly one Lua value per call and answers truncated data with a neutral value or a shorter
// table. Parts travel as object ids and are mapped back to entities on arrival.
enum {
    TAG_NIL = 0, TAG_BOOL = 1, TAG_NUMBER = 2, TAG_STRING = 3, TAG_VECTOR3 = 4, TAG_COLOR = 5,
    TAG_PART = 6, TAG_TABLE = 7, TAG_INTEGER = 8,
    KEY_STRING = 0, KEY_INTEGER = 1,
    WRITE_DEPTH_MAX = 4,
    READ_DEPTH_MAX = 32,
    STRING_MAX = 180,
    TABLE_ENTRIES_MAX = 32,
    KEY_STRING_MAX = 48,
    KEY_INTEGER_MAX = 1000000,
};

bool script_buf_append(uint8_t *buf, int *len, const void *bytes, int count)
{
    // Refuses the whole block if it would pass SCRIPT_VALUE_MAX. Buffer and length are then
    // untouched, which the rollback in encode_table builds on.
    if (count < 0 || *len + count > SCRIPT_VALUE_MAX) return false;
    std::memcpy(buf + *len, bytes, (size_t)count);
    *len += count;
    return true;
}

static bool put_u8(uint8_t *buf, int *len, uint8_t v) { return script_buf_append(buf, len, &v, 1); }
static bool put_i32(uint8_t *buf, int *len, int32_t v)
{
    // Bytes are split by shifts, so the order is little-endian on any host: 258 becomes 02 01 00
    // 00.
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return script_buf_append(buf, len, b, 4);
}
static bool put_f32(uint8_t *buf, int *len, lua_Number n)
{
    float f = script_to_float(n);
    uint32_t u;
    // The float's bits go through an integer so that they get the same byte order as put_i32.
    std::memcpy(&u, &f, 4);
    return put_i32(buf, len, (int32_t)u);
}

// t[lower] else t[upper] as a number, without metamethods.
static bool raw_number(lua_State *L, int t, const char *lower, const char *upper, lua_Number *out)
{
    for (const char *k : {lower, upper}) {
        lua_pushstring(L, k);
        // Only real numbers count; a string such as "5" does not. The index t must be absolute,
        // because the key pushed just before shifts relative ones.
        bool num = lua_rawget(L, t) == LUA_TNUMBER;
        if (num) *out = lua_tonumber(L, -1);
        lua_pop(L, 1);
        if (num) return true;
    }
    return false;
}

static bool triple(lua_State *L, int t, const char *keys, lua_Number v[3])
{
    for (int i = 0; i < 3; i++) {
        // The upper-case key comes from the letter's offset: 'x' - 'a' + 'A' is 'X'. The
        // lower-case key wins when both exist, and mixed forms such as X, y, z are accepted.
        char lower[2] = {keys[i], 0}, upper[2] = {(char)(keys[i] - 'a' + 'A'), 0};
        if (!raw_number(L, t, lower, upper, &v[i])) return false;
    }
    return true;
}

// Every key one of x, y, z, r, g, b in either case, and at least one key.
static bool pure_letters(lua_State *L, int t)
{
    int keys = 0;
    bool pure = true;
    lua_pushnil(L);
    while (lua_next(L, t)) {
        lua_pop(L, 1);
        keys++;
        size_t n = 0;
        // The type is checked before lua_tolstring, because converting a number key in place would
        // break the lua_next walk.
        const char *k = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &n) : nullptr;
        if (!k || n != 1 || !std::strchr("xyzXYZrgbRGB", k[0])) pure = false;
        if (!pure || keys > 12) {   // twelve letters at most: the answer is known
            lua_pop(L, 1);
            return false;
        }
    }
    return pure && keys > 0;
}

static bool encode_table(lua_State *L, int t, uint8_t *buf, int *len, int depth)
{
    lua_Number v[3], c[3];
    bool vec = triple(L, t, "xyz", v), col = triple(L, t, "rgb", c);
    // A table becomes a vector or a colour only if exactly one triple is complete and no other
    // kind of key is present. {x=1, y=2, z=3} takes 13 bytes, a tag and three floats; with an
    // extra name field it is written as a general table, so nothing is lost.
    if ((vec != col) && pure_letters(L, t)) {
        const lua_Number *p = vec ? v : c;
        return put_u8(buf, len, vec ? TAG_VECTOR3 : TAG_COLOR) && put_f32(buf, len, p[0]) && put_f32(buf, len, p[1]) &&
               put_f32(buf, len, p[2]);
    }
    if (!put_u8(buf, len, TAG_TABLE)) return false;
    // The count is known only after the walk, so a zero byte is reserved here and overwritten at
    // the end.
    int count_at = *len;
    if (!put_u8(buf, len, 0)) return false;
    int written = 0;
    lua_pushnil(L);
    // The entry limit is tested before lua_next, so stopping at 32 leaves the last key on the
    // stack; the lua_settop in script_encode_value removes it.
    while (written < TABLE_ENTRIES_MAX && lua_next(L, t)) {
        script_loop_step(L);   // entries that cannot be written do not end the walk
        int start = *len;
        bool ok = false;
        int kt = lua_type(L, -2);
        if (kt == LUA_TSTRING) {
            size_t n;
            const char *k = lua_tolstring(L, -2, &n);
            // Empty or over-long string keys, integers beyond a million either way and keys of
            // other types leave ok false, and their entry is skipped.
            ok = n >= 1 && n <= KEY_STRING_MAX && put_u8(buf, len, KEY_STRING) && put_u8(buf, len, (uint8_t)n) &&
                 script_buf_append(buf, len, k, (int)n);
        } else if (kt == LUA_TNUMBER && lua_isinteger(L, -2)) {
            lua_Integer k = lua_tointeger(L, -2);
            ok = k >= -KEY_INTEGER_MAX && k <= KEY_INTEGER_MAX && put_u8(buf, len, KEY_INTEGER) &&
                 put_i32(buf, len, (int32_t)k);
        }
        if (ok) ok = script_encode_value(L, -1, buf, len, depth + 1);
        if (ok) written++;
        else *len = start;   // only this entry is dropped
        lua_pop(L, 1);
    }
    buf[count_at] = (uint8_t)written;
    return true;
}

bool script_encode_value(lua_State *L, int idx, uint8_t *buf, int *len, int depth)
{
    // Made absolute because the table code pushes keys and values, which would shift a relative
    // index.
    idx = lua_absindex(L, idx);
    // Values nested too deep are written as nil rather than failing, so the enclosing table is
    // still sent.
    if (depth > WRITE_DEPTH_MAX || !lua_checkstack(L, 6)) return put_u8(buf, len, TAG_NIL);
    switch (lua_type(L, idx)) {
    case LUA_TUSERDATA: {
        ScriptPartRef *r = script_to_part(L, idx);
        // The object id is sent instead of the entity index, and the reader looks the entity up
        // again. Without an id the part is written as nil.
        int32_t id = r && r->part >= 0 ? instance_brick_object_id(r->part) : 0;
        if (id) return put_u8(buf, len, TAG_PART) && put_i32(buf, len, id);
        return put_u8(buf, len, TAG_NIL);
    }
    case LUA_TBOOLEAN: return put_u8(buf, len, TAG_BOOL) && put_u8(buf, len, lua_toboolean(L, idx) ? 1 : 0);
    case LUA_TNUMBER:
        if (lua_isinteger(L, idx)) {
            lua_Integer i = lua_tointeger(L, idx);
            // Integers outside the 32-bit range fall through to the float form and may lose
            // precision: 2147483648 is sent as TAG_NUMBER.
            if (i >= INT32_MIN && i <= INT32_MAX) return put_u8(buf, len, TAG_INTEGER) && put_i32(buf, len, (int32_t)i);
        }
        return put_u8(buf, len, TAG_NUMBER) && put_f32(buf, len, lua_tonumber(L, idx));
    case LUA_TSTRING: {
        size_t n;
        const char *s = lua_tolstring(L, idx, &n);
        // Longer strings are cut to the limit, not refused, so the length always fits its single
        // byte.
        if (n > STRING_MAX) n = STRING_MAX;
        return put_u8(buf, len, TAG_STRING) && put_u8(buf, len, (uint8_t)n) && script_buf_append(buf, len, s, (int)n);
    }
    case LUA_TTABLE: {
        // A failed table leaves nothing behind, but the traversal key is popped first.
        int top = lua_gettop(L);
        bool ok = encode_table(L, idx, buf, len, depth);
        lua_settop(L, top);
        return ok;
    }
    }
    return put_u8(buf, len, TAG_NIL);
}

// Returns the total length, or 0 when the value did not fit. The shortest success is 3, for nil:
// the header and one tag.
int script_encode_message(lua_State *L, int idx, uint8_t buf[SCRIPT_VALUE_MAX])
{
    buf[0] = 0xA7;
    buf[1] = 0x01;
    int len = 2;
    return script_encode_value(L, idx, buf, &len, 0) ? len : 0;
}

// ---- reading -------------------------------------------------------------------

static int32_t get_i32(const uint8_t *p) { return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24); }
static float get_f32(const uint8_t *p)
{
    uint32_t u = (uint32_t)get_i32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Pushes exactly one value on every path and keeps pos at or below len. An unknown tag gives nil,
// just as TAG_NIL does.
static void decode(lua_State *L, const uint8_t *b, int len, int *pos, int depth)
{
    luaL_checkstack(L, 4, "script value");
    if (*pos < 0 || *pos >= len) {
        lua_pushnil(L);
        return;
    }
    int left;
    switch (b[(*pos)++]) {
    case TAG_BOOL:
        lua_pushboolean(L, *pos < len && b[*pos] != 0);
        if (*pos < len) (*pos)++;
        return;
    case TAG_NUMBER:
        if (len - *pos < 4) {
            *pos = len;
            lua_pushnumber(L, 0);
            return;
        }
        lua_pushnumber(L, get_f32(b + *pos));
        *pos += 4;
        return;
    case TAG_STRING: {
        if (*pos >= len) {
            lua_pushliteral(L, "");
            return;
        }
        int n = b[(*pos)++];
        // The announced length is cut to the bytes that are left, so a truncated string arrives
        // shortened.
        if (n > len - *pos) n = len - *pos;
        lua_pushlstring(L, (const char *)b + *pos, (size_t)n);
        *pos += n;
        return;
    }
    case TAG_VECTOR3:
    case TAG_COLOR: {
        // The switch has already stepped past the tag, so it is read again one byte back.
        bool vec = b[*pos - 1] == TAG_VECTOR3;
        uint8_t raw[12] = {};
        left = len - *pos;
        int take = left < 12 ? left : 12;
        // Missing bytes stay zero: with only four bytes left, the value is (x, 0, 0).
        std::memcpy(raw, b + *pos, (size_t)take);
        *pos += take;
        double v[3] = {get_f32(raw), get_f32(raw + 4), get_f32(raw + 8)};
        if (vec) script_push_vector3(L, v[0], v[1], v[2]);
        else script_push_color(L, v[0], v[1], v[2]);
        return;
    }
    case TAG_PART: {
        if (len - *pos < 4) {
            *pos = len;
            lua_pushnil(L);
            return;
        }
        int32_t id = get_i32(b + *pos);
        *pos += 4;
        // An id of zero, or a state without an engine, is passed on as entity -1.
        int32_t entity = id && script_get_engine(L) ? instance_entity_of_object(id) : -1;
        script_push_obj(L, entity);
        return;
    }
    case TAG_TABLE: {
        lua_newtable(L);
        if (*pos >= len) return;
        int count = b[(*pos)++];
        // The count is only an upper limit; the loop also ends with the data. Entries read before
        // a break stay in the table.
        for (int i = 0; i < count && *pos < len; i++) {
            int kt = b[(*pos)++];
            if (kt == KEY_STRING) {
                if (*pos >= len) break;
                int n = b[(*pos)++];
                if (n > len - *pos) {
                    *pos = len;
                    break;
                }
                lua_pushlstring(L, (const char *)b + *pos, (size_t)n);
                *pos += n;
            } else if (kt == KEY_INTEGER) {
                if (len - *pos < 4) {
                    *pos = len;
                    break;
                }
                lua_pushinteger(L, get_i32(b + *pos));
                *pos += 4;
            } else {
                // The size of an unknown key kind cannot be known, so the table ends here.
                break;
            }
            // Limits the C recursion that nested tables from the server can cause. The key is
            // already on the stack here and must be popped, so that only the table remains.
            if (depth + 1 > READ_DEPTH_MAX) {
                // Deeper than any writer nests: the rest is dropped.
                lua_pop(L, 1);
                *pos = len;
                break;
            }
            decode(L, b, len, pos, depth + 1);
            // Keys are strings or integers, so they are valid for a raw set. A nil value leaves
            // the key absent, and a repeated key keeps its last value.
            lua_rawset(L, -3);
        }
        return;
    }
    case TAG_INTEGER:
        if (len - *pos < 4) {
            *pos = len;
            lua_pushinteger(L, 0);
            return;
        }
        lua_pushinteger(L, get_i32(b + *pos));
        *pos += 4;
        return;
    }
    lua_pushnil(L);
}

void script_decode_value(lua_State *L, const uint8_t *bytes, int len, int *pos)
{
    // A null pointer counts as empty data, so the result is nil.
    if (!bytes) len = 0;
    decode(L, bytes, len, pos, 0);
}

// ---- sending -------------------------------------------------------------------

static int send_from(lua_State *L, int first)
{
    const char *name = luaL_checkstring(L, first);
    uint8_t buf[SCRIPT_VALUE_MAX];
    // A missing or nil value and one that cannot be encoded end alike: the message goes out with
    // its name, a null buffer and length 0.
    int n = lua_gettop(L) > first && !lua_isnil(L, first + 1) ? script_encode_message(L, first + 1, buf) : 0;
    script_host_send_message(name, n ? buf : nullptr, (uint32_t)n);
    return 0;
}

int script_fire_server(lua_State *L) { return send_from(L, 1); }
// Called with a colon, the table itself is argument 1 and the name follows at 2; called with a
// dot, the name is first.
int script_message_to_server(lua_State *L) { return send_from(L, lua_istable(L, 1) ? 2 : 1); }
