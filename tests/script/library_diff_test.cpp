// The library functions the engine replaces or wraps, against the plain Lua
// library: each case runs as a LocalScript in the real engine state and, with
// the same source, in a coroutine of a fresh state with luaL_openlibs; the
// results and error messages (text, argument number, function name and the
// "chunk:line:" position) must be the same.
#include "tests/support/script_fixture.h"
#include "tests/support/turkish_locale.h"

#include <lua5.4/lua.hpp>

#include <string>
#include <vector>

namespace {

// The case body goes on line 2 of the chunk; its results are written into
// the shared global __diff_out as text, with their types.
std::string harness(const char *body)
{
    return std::string("local r = table.pack(pcall(function()\n") + body +
           "\nend))\n"
           "local function ser(v, depth)\n"
           "  local t = type(v)\n"
           "  if t == 'string' then return string.format('%q', v) end\n"
           "  if t == 'number' then return math.type(v) .. ':' .. string.format('%q', v) end\n"
           "  if t == 'boolean' or t == 'nil' then return tostring(v) end\n"
           "  if t == 'table' and depth < 2 then\n"
           "    local s = '{'\n"
           "    for i = 1, rawlen(v) do s = s .. ser(rawget(v, i), depth + 1) .. ',' end\n"
           "    if rawget(v, 'n') ~= nil then s = s .. 'n=' .. ser(rawget(v, 'n'), depth + 1) end\n"
           "    return s .. '}'\n"
           "  end\n"
           "  return t\n"
           "end\n"
           "local out = ''\n"
           "for i = 1, r.n do out = out .. ser(r[i], 0) .. ' ' end\n"
           "_G.__diff_out = out\n";
}

// The plain library's answer: a new state, its standard libraries, the chunk
// resumed as a coroutine as the engine resumes a LocalScript.
std::string stock_result(const std::string &source)
{
    // Each call gets its own state, so a case that changes the collector's mode or a library table
    // cannot colour the plain answer of the next one.
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    // The new thread stays on L's stack for the whole run. That is what keeps it alive: several
    // cases force a full collection, and an unreferenced coroutine could be freed while it runs.
    lua_State *co = lua_newthread(L);
    std::string out;
    // The chunk is loaded onto the coroutine's own stack, where lua_resume expects it. Passing the
    // source as the chunk name makes positions read [string "local r =
    // table.pack(pcall(function()..."]:2:, which the engine's messages must match. Mode "t"
    // accepts text only.
    if (luaL_loadbufferx(co, source.data(), source.size(), source.c_str(), "t") != LUA_OK) {
        out = std::string("load error: ") + lua_tostring(co, -1);
    } else {
        int n = 0;
        // Running in a coroutine matters for cases that use coroutine.running(): on the main
        // thread they would get another thread kind and could get other messages. The result count
        // in n is required by the call but not used, as the answer is read from __diff_out.
        int st = lua_resume(co, L, 0, &n);
        // A yield is not LUA_OK either, so a chunk that stops halfway counts as an error as well.
        // lua_tostring gives null for an error object that is neither string nor number, and
        // std::string must not be built from null, hence the "?".
        if (st != LUA_OK) out = std::string("run error: ") + (lua_tostring(co, -1) ? lua_tostring(co, -1) : "?");
        else if (lua_getglobal(L, "__diff_out") == LUA_TSTRING) out = lua_tostring(L, -1);
    }
    // Strings from lua_tostring belong to the state and die with it, so out has to hold its own
    // copy before this call.
    lua_close(L);
    return out;
}

// Adds the engine's side of the comparison to the script fixture. Within one test all cases share
// the same engine state, unlike the plain side with its new state per call.
struct LibraryDiffTest : ScriptFixture {
    // Runs the source as a LocalScript and returns the text it left in __diff_out. The fallback
    // texts "not started" and "no result: ..." cannot equal a completed plain answer, which starts
    // with pcall's true or false, so a script that never finished shows up as a mismatch with its
    // reason.
    std::string engine_result(const std::string &source)
    {
        // The engine state outlives the case. Without this reset, a script that fails before its
        // last line would hand back the previous case's answer.
        run("__diff_out = nil");
        if (start(source) == 0) return "not started";
        // start only schedules the script, and this one tick resumes it for the first time. A case
        // therefore has to finish without waiting. What the engine prints meanwhile is kept to
        // explain a missing result.
        std::string err = stderr_of([&] { tick(0.1f); });
        std::string out = eval("__diff_out");
        // eval gives a nil global as the text "nil". A real answer cannot be mistaken for it,
        // because it starts with "true " or "false ".
        return out == "nil" ? "no result: " + err : out;
    }
};

// Compares values and error texts over ordinary calls, bad arguments and extreme sizes. When a
// function is replaced or wrapped differently, its cases here must still give the plain answer
// word for word.
TEST_F(LibraryDiffTest, ReplacedAndWrappedFunctionsAnswerAsThePlainLibrary)
{
    // Each entry is a Lua function body; a doubled backslash in C++ reaches Lua as a single one.
    // Sizes are chosen at the limits: string.rep('aa', 1 << 30) asks for 2^31 bytes, one more than
    // a 32-bit int holds. Call style matters too: string.rep('x') blames argument #2, but
    // ('x'):rep() blames #1, since a method call does not count self. The sort by a % 3 leaves 0,
    // 3 and 6 tied, so their final order shows whether the same swaps were made. Calls through
    // pcall have no calling instruction that names the function.
    static const char *const cases[] = {
        // string.rep
        "return string.rep('ab', 3, ',')",
        "return string.rep('ab', 1, ',')",
        "return string.rep('x', 0)",
        "return string.rep('x', -1, ',')",
        "return string.rep('', 5)",
        "return string.rep('', 3, '-')",
        "return string.rep(12, 2, 3)",
        "return #string.rep('xyz', 1000, '--')",
        "return string.rep('aa', 1 << 30)",
        "return string.rep('a', math.maxinteger)",
        "return string.rep('', math.maxinteger, ',')",
        "return string.rep('ab', 1 << 62, 'c')",
        "return string.rep()",
        "return string.rep('x')",
        "return string.rep('x', 1.5)",
        "return string.rep('x', 2, {})",
        "return string.rep({}, 2)",
        "return ('x'):rep(3)",
        "return ('x'):rep()",
        // string.pack
        "return string.pack('i4', 7)",
        "return string.pack('>i2', 258)",
        "return string.pack('z', 'abc')",
        "return string.pack('s1', 'hi')",
        "return string.pack('c5', 'ab')",
        "return string.pack('c0', '')",
        "return string.pack('d', 1.5)",
        "return string.pack('<i4 >i4', 1, 2)",
        "return string.pack('!4 i1 !4 i8', 1, 2)",
        "return string.pack('i1Xi4', 1)",
        "return string.pack('c2', 'abc')",
        "return string.pack('i17c3000000000', 1, '')",
        "return string.pack('c3000000000')",
        "return string.pack('i4')",
        "return string.pack('y', 1)",
        "return string.pack('c', 'a')",
        "return string.pack('i3', 1 << 23)",
        "return string.pack('!17i4', 1)",
        "return string.pack('!3i4', 1)",
        "return string.pack('z', 'a\\0b')",
        "return string.pack('s1', string.rep('x', 300))",
        "return string.pack('Xz')",
        "return string.pack()",
        "return string.pack('i4', 'x')",
        "return string.pack('i4', 1.5)",
        "return string.pack('>d <f =n', 1.5, 0.5, -2)",
        "return string.pack('i16 >i16 I16', -2, -3, 5)",
        "return string.pack('I1', 256)",
        "return string.pack('I1', -1)",
        "return string.pack('b B h H l L j J T', -1, 255, -2, 65535, -3, 4, math.mininteger, -1, 7)",
        "return string.pack('!8 b d b j', 1, 2, 3, 4)",
        "return string.pack('b Xd b', 1, 2)",
        "return string.pack('b Xc1', 1)",
        "return string.pack('x x s2', 'ok')",
        "return string.pack('i0', 1)",
        "return string.pack('c', 'a') .. 'unreached'",
        "return ('i4'):pack(9)",
        // table.insert
        "local t = {1, 2} table.insert(t, 3) return t",
        "local t = {1, 2} table.insert(t, 1, 0) return t",
        "local t = {1, 2} table.insert(t, 3, 'x') return t",
        "return table.insert({1, 2}, 5, 'x')",
        "return table.insert({1, 2}, 0, 'x')",
        "return table.insert({1, 2}, -1, 'x')",
        "return table.insert({1})",
        "return table.insert({1}, 1, 2, 3)",
        "return table.insert(nil, 1)",
        "return table.insert({}, 'a', 1)",
        "return table.insert({}, 1.5, 'x')",
        "return table.insert(setmetatable({}, {__index = rawget}), 1)",
        "local t = {} table.insert(t, nil) return #t",
        // table.remove
        "local t = {1, 2, 3} return table.remove(t), t",
        "local t = {1, 2, 3} return table.remove(t, 1), t",
        "local t = {1, 2, 3} return table.remove(t, 4), t",
        "return table.remove({}, 0)",
        "return table.remove({}, 1)",
        "return table.remove({}, 2)",
        "return table.remove({1, 2, 3}, 5)",
        "return table.remove({1, 2, 3}, -1)",
        "return table.remove({1, 2, 3}, 0)",
        "return table.remove(nil)",
        "return table.remove({}, 'x')",
        "return table.remove({1, 2}, 1.0)",
        "return table.remove({1, 2}, 1.5)",
        "return table.remove('abc')",
        // table.concat
        "return table.concat({1, 2, 3})",
        "return table.concat({1, 2, 3}, ', ')",
        "return table.concat({1, 2, 3}, ',', 2)",
        "return table.concat({1, 2, 3}, ',', 2, 3)",
        "return table.concat({1, 2, 3}, ',', 3, 2)",
        "return table.concat({1.5, 2, 'x'}, 0)",
        "return table.concat({1, {}, 3})",
        "return table.concat({1, 2}, ',', 1, 3)",
        "return table.concat({true})",
        "return table.concat(nil)",
        "return table.concat({}, {})",
        "return table.concat({1}, ',', 'a')",
        "return table.concat({1}, ',', 1, 'b')",
        "return table.concat({1, 2}, ',', 1, 1.5)",
        "return table.concat()",
        "return table.concat(setmetatable({}, {__index = function(_, i) return i * 2 end, __len = function() return 3 end}), '+')",
        // table.move
        "return table.move({1, 2, 3}, 1, 3, 2)",
        "return table.move({1, 2, 3}, 2, 3, 1)",
        "return table.move({1, 2, 3}, 1, 3, 1, {9, 9, 9, 9})",
        "return table.move({1, 2, 3}, 3, 1, 1)",
        "return table.move({}, 1, 2)",
        "return table.move({}, 'a', 1, 1)",
        "return table.move(nil, 1, 1, 1)",
        "return table.move({}, 1, 1, 1, 5)",
        "return table.move({}, math.mininteger, -1, 1)",
        "return table.move({1}, 1, 2, math.maxinteger)",
        "return table.move({1, 2}, 1, 2, 1.5)",
        // table.unpack
        "return table.unpack({1, 2, 3})",
        "return table.unpack({1, 2, 3}, 2)",
        "return table.unpack({1, 2, 3}, 2, 3)",
        "return table.unpack({}, 5, 4)",
        "return table.unpack({1, 2}, -1, 1)",
        "return table.unpack({}, 1, 1e8)",
        "return table.unpack({}, math.mininteger, math.maxinteger)",
        "return table.unpack(nil)",
        "return table.unpack({}, 'a')",
        "return table.unpack({1}, 1, 'b')",
        "return table.unpack({1, 2, 3}, 1.0, 2.0)",
        "return table.unpack()",
        // table.sort
        "local t = {3, 1, 2} table.sort(t) return t",
        "local t = {3, 1, 2, 5, 4} table.sort(t, function(a, b) return a > b end) return t",
        "local t = {'b', 'a', 'c'} table.sort(t) return t",
        "local t = {} for i = 1, 300 do t[i] = (i * 7919) % 1009 end table.sort(t) return t[1], t[150], t[300]",
        "local t = {} for i = 1, 200 do t[i] = i % 7 end table.sort(t, function(a, b) return a % 3 < b % 3 end) return table.concat(t, '')",
        "return table.sort({}, 3)",
        "return table.sort({1}, 'x')",
        "return table.sort(nil, 3)",
        "return table.sort({1, 2}, 3)",
        "return table.sort({3, 'a', 1})",
        "return table.sort({1, 2, 3, 4, 5}, function() return true end)",
        "return table.sort()",
        "return table.sort({2, 1}, nil)",
        "return table.sort({2, 1}, function(a, b) error('cmp') end)",
        "return table.sort(setmetatable({}, {__len = function() return math.maxinteger end}))",
        // load
        "return load('return 1 + 1')()",
        "return load('x =')",
        "return load('return +', 'mine')",
        "return load('return +', '=mine')",
        "return load('return +', '@mine.lua')",
        "return load(123)",
        "return load(nil)",
        "return load()",
        "return load('return 1', {})",
        "return load('return 1', nil, {})",
        "return load('return 1', nil, 'b')",
        "return load('return 1', nil, 't')()",
        "return load('return x', nil, 't', {x = 5})()",
        "return load('return x', 'c', 'bt', nil)()",
        "return load(function() return nil end)()",
        "return load(function() return {} end)",
        "return load(function() error('boom') end)",
        "local parts = {'return ', '4', '2'} local i = 0 return load(function() i = i + 1 return parts[i] end)()",
        "return load(string.rep('-- padding\\n', 10000) .. 'return 7')()",
        "return load('error(\"in chunk\")', '=inner')()",
        // setmetatable
        "return getmetatable(setmetatable({}, {__index = {a = 1}})).__index.a",
        "return setmetatable({}, nil) ~= nil",
        "return setmetatable(1, {})",
        "return setmetatable({}, 1)",
        "return setmetatable({})",
        "return setmetatable()",
        "return setmetatable(setmetatable({}, {__metatable = 1}), {})",
        "return getmetatable(setmetatable({}, {__metatable = 'x'}))",
        "return setmetatable({}, {__index = function(_, k) return k .. '!' end}).hi",
        // collectgarbage
        "return collectgarbage()",
        "return collectgarbage('collect')",
        "return math.type(collectgarbage('count'))",
        "return type(collectgarbage('step'))",
        "return type(collectgarbage('step', 100))",
        "return collectgarbage('isrunning')",
        "return collectgarbage('restart')",
        "return collectgarbage('incremental')",
        "return collectgarbage('bogus')",
        "return collectgarbage(1)",
        "return collectgarbage({})",
        "return collectgarbage('step', 'x')",
        "local t = setmetatable({}, {__mode = 'k'}) t[{}] = 1 collectgarbage() return next(t)",
        "local t = setmetatable({}, {__mode = 'v'}) t[1] = {} collectgarbage('collect') return #t",
        // xpcall
        "return xpcall(function() return 1, 2 end, error)",
        "return xpcall(function() error('x') end, function(m) return 'h:' .. m end)",
        "return xpcall(error, function(m) return m end, 'y')",
        "return xpcall(function() end)",
        "return xpcall()",
        "return xpcall(nil, function(m) return m end)",
        "return xpcall(function(...) return select('#', ...) end, error, 1, 2, 3)",
        "return xpcall(function() error({}) end, function(m) return type(m) end)",
        // coroutine.resume, close and wrap
        "return coroutine.resume(coroutine.create(function(a) return a + 1 end), 1)",
        "return coroutine.resume(nil)",
        "return coroutine.resume()",
        "return coroutine.resume(coroutine.create(function() error('co') end))",
        "local c = coroutine.create(function() end) coroutine.resume(c) return coroutine.resume(c)",
        "return coroutine.resume(coroutine.running())",
        "local c = coroutine.create(function() coroutine.yield(1, 2) end) return coroutine.resume(c)",
        "return coroutine.close(coroutine.create(print))",
        "local c = coroutine.create(function() error('e') end) coroutine.resume(c) return coroutine.close(c)",
        "return coroutine.close(coroutine.running())",
        "return coroutine.close(1)",
        "return coroutine.close()",
        "local a a = coroutine.create(function() local b = coroutine.create(function() return coroutine.close(a) end) return coroutine.resume(b) end) return coroutine.resume(a)",
        "return coroutine.wrap(function(a) return a * 2 end)(21)",
        "local f = coroutine.wrap(function() end) f() return f()",
        "return coroutine.wrap(function() error('boom') end)()",
        "return coroutine.wrap(function() error('z', 0) end)()",
        "return coroutine.wrap(function() error({}) end)()",
        "return coroutine.wrap(1)",
        "return coroutine.wrap()",
        "local f = coroutine.wrap(function() coroutine.yield(1) coroutine.yield(2) end) return f(), f()",
        "local f = coroutine.wrap(function(...) return select('#', ...) end) return f(nil, nil)",
        "local f f = coroutine.wrap(function() return f() end) return f()",
        // string.upper and lower, tonumber
        "return ('quit'):upper(), ('HI'):lower()",
        "return string.upper('a\\0b\\xC3\\xA9z'), string.lower('A\\0B\\xC3\\x89Z')",
        "return string.upper(12), string.lower('')",
        "return string.upper()",
        "return ('x'):lower({})",
        "return tonumber('  ff  ', 16), tonumber('-zz', 36), tonumber('+101', 2), tonumber('7', 8)",
        "return tonumber('8', 8), tonumber('', 10), tonumber(' ', 10), tonumber('1 1', 10), tonumber('-', 16)",
        "return tonumber('ffffffffffffffffff', 16), tonumber('1e1', 16), tonumber('0x10', 16)",
        "return tonumber('10', 1)",
        "return tonumber('10', 37)",
        "return tonumber(10, 16)",
        "return tonumber('10', 'x')",
        "return tonumber('10', 2.5)",
        "return tonumber('0x1p4'), tonumber(' 12 '), tonumber('1e2'), tonumber(nil), tonumber({}), tonumber(3)",
        "return tonumber()",
        "return tonumber('10', nil), tonumber('z', 36.0)",
        // string.find, match, gmatch and gsub
        "return string.find('hello', 'l')",
        "return string.find('hello', 'l', -1)",
        "return string.find('hello', '', 10)",
        "return string.find('hello', '', 6)",
        "return string.find('a.b', '.', 1, true)",
        "return string.find('a+b', '+', 1, true)",
        "return string.find('abc', '(b)(c)')",
        "return string.find('abc', '()b()')",
        "return string.find('abc', '[%a-z]')",
        "return string.find('abc', '[]')",
        "return string.find('abc', '[^]')",
        "return string.find('a]', '[]]')",
        "return string.find()",
        "return string.find('a', nil)",
        "return string.find('a', 'a', 'x')",
        "return string.find('abc', 'b', 1.5)",
        "return ('abc'):find('b')",
        "return ('abc'):find()",
        "return string.find('abc', 'x', -10)",
        "return string.match('key=val', '(%w+)=(%w+)')",
        "return string.match('  x  ', '^%s*(.-)%s*$')",
        "return string.match('2024-01-02', '(%d+)-(%d+)-(%d+)')",
        "return string.match('abc', '%')",
        "return string.match('abc', '[a')",
        "return string.match('abc', '(a')",
        "return string.match('abc', 'a)')",
        "return string.match('abc', '%1')",
        "return string.match('abc', '(a)%2')",
        "return string.match('aa', '(a)%1')",
        "return string.match('abc', '%b')",
        "return string.match('x(a(b)c)y', '%b()')",
        "return string.match('THE (quick) fox', '%f[%a]%a+', 5)",
        "return string.match('x', '%fx')",
        "return string.match('a', string.rep('()', 33))",
        "return string.match(string.rep('a', 250), string.rep('a?', 250))",
        "return string.match('hello', '.-(l+)(.*)')",
        "return string.match('a\\0b', '%z')",
        "return string.match('abc', '^(b)')",
        "return string.match('abc$', 'c$')",
        "local r = '' for k, v in string.gmatch('a=1, b=2', '(%w+)=(%w+)') do r = r .. k .. v end return r",
        "local r = '' for w in string.gmatch('one two three', '%a+', 5) do r = r .. w .. ';' end return r",
        "local n = 0 for _ in string.gmatch('^a^a', '^a') do n = n + 1 end return n",
        "local r = '' for a, b in string.gmatch('abc', '()(.)') do r = r .. a .. b end return r",
        "local r = '' for w in string.gmatch('abc', '') do r = r .. '.' end return r",
        "return string.gmatch()",
        "return string.gmatch('abc', '(')()",
        "return string.gsub('hello world', 'o', '0')",
        "return string.gsub('hello', '', '-')",
        "return string.gsub('abc', '%w', '%0%0')",
        "return string.gsub('abc', '%w', '%2')",
        "return string.gsub('abc', 'b', '%x')",
        "return string.gsub('abc', '%w', {a = 1, b = true})",
        "return string.gsub('abc', '.', {a = {}})",
        "return string.gsub('abc', '%w', function(c) return c:upper() end)",
        "return string.gsub('abc', '%w', function(c) if c == 'b' then return false end return 'x' end)",
        "return string.gsub('abc', '%w', 'x', 2)",
        "return string.gsub('abc', '%w', 'x', -1)",
        "return string.gsub('abc', '%w')",
        "return string.gsub('abc', '%w', 'x', 'y')",
        "return string.gsub('abc', '^a', 'x')",
        "return string.gsub('abc', '(b)', '%1%1')",
        "return string.gsub('abc', '()', '%1')",
        "return string.gsub(nil, 'a', 'b')",
        "return string.gsub('aaa', 'a', false)",
        "return string.gsub('abc', '%w', 5)",
        "return string.gsub('abc', '(%w)', '%%%1')",
        "return string.gsub('hello world', '(%w+) (%w+)', '%2 %1')",
        // called by another function (no calling instruction names them) or through a local name
        "return pcall(table.insert, {1}, 5, 'x')",
        "return pcall(string.rep)",
        "return pcall(table.sort, nil)",
        "return pcall(table.concat, {{}})",
        "return pcall(setmetatable, 1)",
        "return pcall(load)",
        "return pcall(collectgarbage, 'bogus')",
        "return pcall(coroutine.wrap)",
        "return pcall(coroutine.resume)",
        "return pcall(coroutine.close, coroutine.running())",
        "return pcall(xpcall)",
        "return pcall(string.gsub, 'a', 'a')",
        "return pcall(string.pack, 'i17')",
        "return pcall(string.find, 'a', '%')",
        "return pcall(string.upper)",
        "return pcall(tonumber)",
        "local rep = string.rep return rep()",
        "local t = {f = table.unpack} return t.f()",
    };
    // Both sides get the identical source string. It is also the chunk name, so even a small
    // difference between the two would change the positions in the messages.
    for (const char *body : cases) {
        std::string source = harness(body);
        std::string want = stock_result(source);
        // An empty answer means that the chunk ran but left no string in __diff_out. There is then
        // nothing to compare with, so the test stops instead of going on with a blank expectation.
        ASSERT_FALSE(want.empty()) << body;
        // A mismatch is recorded with the case's body and the loop carries on, so one run lists
        // every case that differs.
        EXPECT_EQ(engine_result(source), want) << body;
    }
}

// Case, classes and numerals in a base answer under a Turkish locale as the
// plain library does under the C locale; the plain library itself does not.
TEST_F(LibraryDiffTest, CaseAndClassesUnderATurkishLocaleAreTheCLocales)
{
    // The cases turn on the letter i, whose Turkish capital is dotted and whose dotless form is a
    // separate letter. In base 36 'i' is 18, and 'ii' in base 19, the smallest base with that
    // digit, is 18 * 19 + 18 = 360. The first gsub gives '_tem ____ item'; its count is dropped
    // because another value follows. The bytes C4 B0 and C4 B1 are the two special letters in
    // UTF-8; they are no letters in the C locale, so '%a+' finds just the 'i'.
    static const char *const cases[] = {
        "return ('quit'):upper(), ('HI'):lower(), ('Inlet'):lower(), ('item'):upper()",
        "return tonumber('i', 36), tonumber('I', 36), tonumber('ii', 19)",
        "return string.find('xIi', '%u'), string.find('Iix', '%l'), string.match('IiI!', '%a+')",
        "return string.gsub('Item ITEM item', '%u', '_'), string.gsub('Item', '[%l]', '.')",
        "return string.match('\\xC4\\xB0i', '%a+'), string.match('i\\xC4\\xB1', '%A+')",
    };
    // The plain library asks the process-wide locale about case and classes, so the expected
    // answers have to be collected before the Turkish locale is switched on. Moving this loop
    // below tr would make the wrong answers the standard.
    std::vector<std::string> want;
    for (const char *body : cases) want.push_back(stock_result(harness(body)));
    TurkishLocale tr;
    // Without an installed Turkish locale the comparisons below would run under the old one and
    // pass without testing anything, so the test fails here instead. The macro must be a string
    // literal, since it is joined to the message at compile time.
    ASSERT_TRUE(tr.active()) << "no Turkish locale under " QG_TEST_LOCALES;
    // A check on the test itself: the plain library must now answer the upper and lower case
    // differently. If it did not, the switch would have no effect on these functions and the loop
    // below would prove nothing.
    EXPECT_NE(stock_result(harness(cases[0])), want[0]) << "the plain library follows the locale";
    // The engine runs under the Turkish locale but is held to the answers taken earlier. want and
    // cases are filled in the same order, so one index serves both.
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(engine_result(harness(cases[i])), want[i]) << cases[i];
}

}  // namespace
