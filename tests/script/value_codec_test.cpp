// Script values on the wire: the writer's byte layouts and limits, dropped
// table entries that rewind, parts by object id, the reader's defaults for
// cut and deep input, the replayed fuzz corpus, and FireServer and
// MessageToServer through the script message sender.
#include "tests/support/script_fixture.h"

#include "net/game.h"
#include "net/protocol/script_send.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/game_peer.h"
#include "tests/support/script_value_feed.h"

#include <unistd.h>

#include <cstring>

namespace {

using ValueTest = ScriptFixture;

std::string hex(const uint8_t *b, int n)
{
    std::string out;
    // Room for a space, two digits and the terminator. The first byte has no space before it, and
    // a count of 0 gives an empty string.
    char h[4];
    for (int i = 0; i < n; i++) {
        std::snprintf(h, sizeof h, i ? " %02X" : "%02X", b[i]);
        out += h;
    }
    return out;
}

// The bytes FireServer would send for the value of expr ("" when it does not fit).
std::string encoded(ScriptFixture *f, const std::string &expr)
{
    std::string chunk = "return " + expr;
    // The checks are EXPECT and not ASSERT because ASSERT can be used only in a function that
    // returns void.
    EXPECT_EQ(luaL_loadstring(f->L, chunk.c_str()), LUA_OK) << expr;
    EXPECT_EQ(lua_pcall(f->L, 0, 1, 0), LUA_OK) << expr;
    uint8_t buf[SCRIPT_VALUE_MAX];
    int n = script_encode_message(f->L, -1, buf);
    lua_pop(f->L, 1);
    return hex(buf, n);
}

// Encodes expr, decodes it again and returns the Lua text of check applied to the result (as v).
std::string round_trip(ScriptFixture *f, const std::string &expr, const std::string &check)
{
    std::string chunk = "return " + expr;
    EXPECT_EQ(luaL_loadstring(f->L, chunk.c_str()), LUA_OK);
    EXPECT_EQ(lua_pcall(f->L, 0, 1, 0), LUA_OK);
    uint8_t buf[SCRIPT_VALUE_MAX];
    int n = script_encode_message(f->L, -1, buf);
    lua_pop(f->L, 1);
    // The decoder starts at the value's tag, so the two leading bytes A7 01 are skipped here. It
    // must then end exactly at n, which shows that reader and writer agree on the length.
    int pos = 2;
    script_decode_value(f->L, buf, n, &pos);
    EXPECT_EQ(pos, n) << expr;
    lua_setglobal(f->L, "v");
    return f->eval(check);
}

TEST_F(ValueTest, WriterByteLayouts)
{
    // After A7 01 comes a tag and then the data, lowest byte first, so -2 is 08 FE FF FF FF. An
    // integer too big for 32 bits goes out as a float, which is why 1 << 40 and 2^40 give the same
    // bytes. 1e300 is beyond a 32-bit float and becomes infinity. Functions, threads and workspace
    // are written as nil.
    struct Case { const char *expr, *bytes; } cases[] = {
        {"true", "A7 01 01 01"},
        {"false", "A7 01 01 00"},
        {"nil", "A7 01 00"},
        {"5", "A7 01 08 05 00 00 00"},
        {"-2", "A7 01 08 FE FF FF FF"},
        {"2.5", "A7 01 02 00 00 20 40"},
        {"2^40", "A7 01 02 00 00 80 53"},
        {"1e300", "A7 01 02 00 00 80 7F"},
        {"-1e300", "A7 01 02 00 00 80 FF"},
        {"1 << 40", "A7 01 02 00 00 80 53"},
        {"'ab'", "A7 01 03 02 61 62"},
        {"{x = 1, y = 2, z = 3}", "A7 01 04 00 00 80 3F 00 00 00 40 00 00 40 40"},
        {"{X = 1, Y = 2, Z = 3, x = 1}", "A7 01 04 00 00 80 3F 00 00 00 40 00 00 40 40"},
        {"{r = 1, g = 0, b = 0}", "A7 01 05 00 00 80 3F 00 00 00 00 00 00 00 00"},
        {"{}", "A7 01 07 00"},
        {"print", "A7 01 00"},
        {"coroutine.create(print)", "A7 01 00"},
        {"workspace", "A7 01 00"},
    };
    for (const Case &c : cases) EXPECT_EQ(encoded(this, c.expr), c.bytes) << c.expr;
}

TEST_F(ValueTest, TablesStringsAndTheirLimits)
{
    // A table becomes a vector or colour only if it has all three fields and no foreign ones;
    // otherwise it stays a plain table. Five levels of tables survive and the sixth becomes nil.
    // Keys that do not qualify drop their entry: in the key row only 5 and 6 remain, giving 11.
    // Integer keys reach from -1000000 to 1000000, both included.
    struct Case { const char *expr, *check, *want; } cases[] = {
        {"string.rep('s', 300)", "#v", "180"},
        {"{x = 1, y = 2}", "v.x + v.y .. (v.z == nil and ' two' or '')", "3 two"},
        {"{x = 1, y = 2, z = 3, r = 1, g = 1, b = 1}", "v.x + v.r + (v.X or 0)", "2"},
        {"{x = 1, y = 2, z = 3, name = 'a'}", "v.name .. v.z", "a3"},
        {"(function() local t = {} for i = 1, 40 do t[i] = i end return t end)()", "#v", "32"},
        {"{{{{{{'deep'}}}}}}", "type(v[1][1][1][1])", "table"},
        {"{{{{{{'deep'}}}}}}", "v[1][1][1][1][1]", "nil"},
        {"{[true] = 1, [1.5] = 2, [''] = 3, [string.rep('k', 49)] = 4, [string.rep('k', 48)] = 5, ok = 6}",
         "v.ok + v[string.rep('k', 48)] + (v[''] or 0)", "11"},
        {"{[1000000] = 1, [1000001] = 2, [-1000000] = 3}", "v[1000000] + v[-1000000] + (v[1000001] or 0)", "4"},
        {"{a = string.rep('1', 180), b = string.rep('2', 180), c = string.rep('3', 180), d = 1}",
         "(v.a and 1 or 0) + (v.b and 1 or 0) + (v.c and 1 or 0) + (v.d and 1 or 0)", "3"},
        {"{n = 1e300, i = 7, f = -0.5}", "tostring(v.n) .. ' ' .. v.i .. ' ' .. v.f", "inf 7 -0.5"},
        {"{v = {x = 1, y = 2, z = 3}, c = {r = 0.5, g = 0.25, b = 1}}", "v.v.Y .. v.c.G .. v.c.b", "2.00.251.0"},
    };
    for (const Case &c : cases) EXPECT_EQ(round_trip(this, c.expr, c.check), c.want) << c.expr;
    // A table entry that does not fit drops only itself: the buffer goes back to where it began.
    EXPECT_EQ(round_trip(this, "{a = string.rep('1', 180), b = string.rep('2', 180), c = string.rep('3', 180)}",
                         "#(v.a or '') + #(v.b or '') + #(v.c or '')"), "360");
    // B4 is the length 180, and each byte after it takes three characters of the hex text. The
    // added y would be the 181st character and is cut.
    EXPECT_EQ(encoded(this, "string.rep('x', 180) .. 'y'").size(), std::string("A7 01 03 B4").size() + 180 * 3);
}

TEST_F(ValueTest, PartsTravelByTheirObjectId)
{
    int32_t ent = brick(4242);
    script_push_obj(L, ent);
    lua_setglobal(L, "brick_part");
    // 4242 is 0x1092, written as 92 10 00 00. The entity number itself does not go on the wire.
    EXPECT_EQ(encoded(this, "brick_part"), "A7 01 06 92 10 00 00");
    // Three parts of five bytes each lie in a row, and pos runs on from one decode to the next.
    uint8_t b[] = {0x06, 0x92, 0x10, 0x00, 0x00, 0x06, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00};
    int pos = 0;
    script_decode_value(L, b, sizeof b, &pos);
    ScriptPartRef *r = script_to_part(L, -1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->part, ent);
    script_decode_value(L, b, sizeof b, &pos);
    EXPECT_TRUE(lua_isnil(L, -1)) << "no brick has id 1";
    script_decode_value(L, b, sizeof b, &pos);
    EXPECT_TRUE(lua_isnil(L, -1)) << "id 0";
    lua_settop(L, 0);
    // This entity is allocated directly and not through brick, so it has no object id to send and
    // is written as nil.
    int32_t made = entity_alloc(world.pool);
    script_push_obj(L, made);
    lua_setglobal(L, "made_part");
    EXPECT_EQ(encoded(this, "made_part"), "A7 01 00") << "a part without an object id";
}

TEST_F(ValueTest, ReaderGivesDefaultsForCutInput)
{
    // A number cut short counts as 0, so a vector with one whole float and two stray bytes gives
    // 1.0 0.0 0.0. A string keeps the bytes that are there. A table keeps its complete entries and
    // stops at the first cut or unknown key: the one that claims 3 entries ends up with 1. An
    // unknown tag gives nil.
    struct Case { std::vector<uint8_t> bytes; const char *want; } cases[] = {
        {{}, "nil"},
        {{0x01}, "false"},
        {{0x02, 0x00, 0x00}, "0.0"},
        {{0x03}, ""},
        {{0x03, 0x05, 'a', 'b'}, "ab"},
        {{0x04, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00}, "1.0 0.0 0.0"},
        {{0x05, 0x00, 0x00, 0x80, 0x3F}, "1.0 0.0 0.0"},
        {{0x06, 0x01}, "nil"},
        {{0x07}, "table 0"},
        {{0x07, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x02}, "table 1"},
        {{0x07, 0x02, 0x00, 0x03, 'a', 'b'}, "table 0"},
        {{0x07, 0x02, 0x09, 0x01}, "table 0"},
        {{0x08, 0x01, 0x02}, "0"},
        {{0x63}, "nil"},
    };
    // Vectors and colours are shown by their fields, other tables by their number of entries, and
    // the rest through tostring.
    const char *show = "type(v) == 'table' and (v.x and (v.x .. ' ' .. v.y .. ' ' .. v.z) or v.r and (v.r .. ' ' .. v.g .. ' ' .. v.b)"
                       " or ('table ' .. (function() local n = 0 for _ in pairs(v) do n = n + 1 end return n end)())) or tostring(v)";
    for (const Case &c : cases) {
        int pos = 0;
        script_decode_value(L, c.bytes.data(), (int)c.bytes.size(), &pos);
        EXPECT_LE(pos, (int)c.bytes.size());
        lua_setglobal(L, "v");
        EXPECT_EQ(eval(show), c.want) << hex(c.bytes.data(), (int)c.bytes.size());
    }
}

TEST_F(ValueTest, DeepAndCutServerBytesNeverOverflow)
{
    std::vector<uint8_t> deep;
    // Each group of seven bytes is a table with one entry, integer key 1, whose value is the next
    // group. That nests 100000 levels, far past what the reader keeps, yet it has to consume every
    // byte and leave one value on the stack.
    for (int i = 0; i < 100000; i++) deep.insert(deep.end(), {0x07, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00});
    int pos = 0;
    script_decode_value(L, deep.data(), (int)deep.size(), &pos);
    EXPECT_EQ(pos, (int)deep.size());
    EXPECT_EQ(lua_gettop(L), 1);
    lua_settop(L, 0);
    // Every cut of a message of every kind decodes, advancing and staying inside.
    std::string chunk = "return {a = true, n = 2.5, s = 'str', v = {x = 1, y = 2, z = 3}, [5] = {r = 1, g = 0, b = 0}, t = {{1}}}";
    ASSERT_EQ(luaL_loadstring(L, chunk.c_str()), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK);
    uint8_t buf[SCRIPT_VALUE_MAX];
    int n = script_encode_message(L, -1, buf);
    lua_settop(L, 0);
    ASSERT_GT(n, 40);
    // The bytes past the cut are still in the buffer, so reading too far would not fail by itself.
    // The check of at against cut is what reveals it.
    for (int cut = 2; cut <= n; cut++) {
        int at = 2;
        script_decode_value(L, buf, cut, &at);
        EXPECT_LE(at, cut);
        EXPECT_EQ(lua_gettop(L), 1);
        lua_settop(L, 0);
    }
    // The result must be above 0, so a replay that finds no inputs fails instead of passing
    // quietly.
    EXPECT_GT(corpus_replay("script_value", script_value_feed), 0);
}

TEST_F(ValueTest, FireServerSendsNameAndValueWithinTheLimits)
{
    GameState *g = &g_game;
    int fd = game_peer_pair(&g->connection);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(run("FireServer('offline', 1)"), "");   // not online: nothing
    g->session.online = 1;
    std::string long_name(70, 'n');
    // Both the colon and the dot form must work, so the module table passed as self may not be
    // taken for the name. The call with the empty name sends nothing.
    ASSERT_EQ(run("FireServer('ping', 5) FireServer('bare') FireServer('nilv', nil)"
                  " MessageModule:MessageToServer('colon', true) MessageModule.MessageToServer('dot', 'x')"
                  " FireServer('" + long_name + "', {})"
                  " FireServer('', 1)"), "");
    // The payload is a length byte, the name and the data. For big that makes 1 + 3 + 637 = 641,
    // and for ok 1 + 2 + 637 = 640.
    net_send_script_message(game_net(), "big", std::vector<uint8_t>(640 - 3).data(), 640 - 3);   // 641 with the name: dropped
    net_send_script_message(game_net(), "ok", std::vector<uint8_t>(640 - 3).data(), 640 - 3);    // exactly 640
    std::vector<GamePeerFrame> f = game_peer_read_frames(fd, 7);
    // The game state is global, so it is taken offline and closed before the frame count is
    // asserted; a wrong count then leaves nothing open for later tests.
    g->session.online = 0;
    net_close(&g->connection);
    close(fd);
    ASSERT_EQ(f.size(), 7u);
    for (const GamePeerFrame &m : f) EXPECT_EQ(m.type, 0x82);
    // The length is given because the payload contains zero bytes, at which a plain literal would
    // end: 1 + 4 + 7 = 12.
    EXPECT_EQ(f[0].payload, std::string("\x04ping\xA7\x01\x08\x05\0\0\0", 12));
    // The literal is split because b and a are hex digits and would be read as part of the escape.
    // An explicit nil sends the same as no value at all, just the name.
    EXPECT_EQ(f[1].payload, "\x04" "bare");
    EXPECT_EQ(f[2].payload, "\x04" "nilv");
    EXPECT_EQ(f[3].payload, std::string("\x05" "colon\xA7\x01\x01\x01", 10));
    EXPECT_EQ(f[4].payload, std::string("\x03" "dot\xA7\x01\x03\x01x", 9));
    // The name of 70 characters is cut to 63, and the length byte gives the shortened length.
    EXPECT_EQ(f[5].payload, std::string(1, 63) + std::string(63, 'n') + std::string("\xA7\x01\x07\x00", 4));
    EXPECT_EQ(f[6].payload.size(), 640u);
    EXPECT_EQ(f[6].payload.substr(0, 3), "\x02ok");
}

}  // namespace
