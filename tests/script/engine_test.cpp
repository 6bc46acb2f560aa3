// The engine's state: the sandbox, globals and their order of creation, the
// setters, the memory cap, refused finalizers, locked metatables and checked
// handler arguments, and a re-created engine that keeps nothing of the old.
#include "tests/support/script_fixture.h"

#include <cmath>
#include <cstring>
#include <regex>

namespace {

using EngineTest = ScriptFixture;

TEST_F(EngineTest, SandboxOffersOnlyTheSafeLibrariesAndTextChunks)
{
    // A failed load returns nil and a message, hence the select(2, ...). A binary chunk is refused
    // with mode 't' even when the caller asks for 'b', while a text chunk under 'b' is refused
    // with the caller's own mode. Asking for 'b' therefore loads neither kind, and 'bt' still
    // loads text.
    struct Case { const char *expr, *want; } cases[] = {
        {"io", "nil"}, {"os", "nil"}, {"debug", "nil"}, {"package", "nil"},
        {"dofile", "nil"}, {"loadfile", "nil"}, {"type(require)", "function"},
        {"type(coroutine.create)", "function"}, {"type(utf8.char)", "function"},
        {"type(table.insert)", "function"}, {"type(string.format)", "function"},
        {"math.atan2(1, 1) == math.atan(1, 1)", "true"},
        {"select(2, load(string.dump(function() end)))", "attempt to load a binary chunk (mode is 't')"},
        {"select(2, load(string.dump(function() end), 'x', 'b'))", "attempt to load a binary chunk (mode is 't')"},
        {"select(2, load('return 7', 'x', 'b'))", "attempt to load a text chunk (mode is 'b')"},
        {"load('return 7', 'x', 'bt')()", "7"},
        {"workspace == Workspace", "true"}, {"Color == RGBColor", "true"},
        {"player.Character == Character", "true"},
        {"RunModule.IsServer", "false"}, {"RunModule.IsClient", "true"}, {"RunModule.IsPlaytest", "false"},
        {"type(task.spawn)", "function"}, {"type(__qg_waitforchild)", "function"},
        {"type(MessageModule.MessageFromServer)", "userdata"}, {"type(InputModule.BuiltinButtonPressed)", "userdata"},
        {"type(MarketplaceModule.PromptPurchaseFinished)", "userdata"}, {"type(player.CharacterAdded)", "userdata"},
    };
    for (const Case &c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

TEST_F(EngineTest, SettersNameAndPlaytest)
{
    script_engine_set_player_name(e, "abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    // The name passed in has 40 characters; the first 31 are kept, the 26 letters and "01234".
    EXPECT_STREQ(e->player_name, "abcdefghijklmnopqrstuvwxyz01234");
    // A null name clears the stored one instead of leaving the old name in place.
    script_engine_set_player_name(e, nullptr);
    EXPECT_STREQ(e->player_name, "");
    script_engine_set_playtest(e, true);
    EXPECT_EQ(eval("RunModule.IsPlaytest"), "true");
    script_engine_set_playtest(nullptr, true);   // null engines are ignored everywhere
    script_engine_tick(nullptr, 1.0f);
    script_fire_touched(nullptr, 3);
    // Getters have to answer something without an engine: the field of view falls back to 60 and
    // no part counts as clickable.
    EXPECT_EQ(script_get_camera_fov(nullptr), 60.0f);
    EXPECT_FALSE(script_part_is_clickable(nullptr, 1));
}

TEST_F(EngineTest, MemoryCapRefusesGrowthAndTheStateGoesOn)
{
    // The cap is set before remake() so that the engine checked below is one created under it.
    script_set_memory_cap(8u << 20);
    remake();
    EXPECT_EQ(e->mem_cap, 8u << 20);
    // Each hog grows in its own way: one huge string, one table that keeps being enlarged, a
    // string that doubles, and many small strings. The doubling one cannot get past its 23rd step,
    // where the string alone would be 2^23 bytes, the whole 8 MiB cap.
    const char *hogs[] = {
        "local s = string.rep('x', 1 << 30)",
        "local t = {} for i = 1, 1e8 do t[i] = i end",
        "local s = 'x' for i = 1, 40 do s = s .. s end",
        "local t = {} for i = 1, 1e7 do t[#t + 1] = tostring(i) end",
    };
    // The hogs run one after another in the same engine on purpose: a refusal that left the state
    // damaged or the memory held would show in the eval or in the next hog.
    for (const char *hog : hogs) {
        EXPECT_NE(run(hog).find("not enough memory"), std::string::npos) << hog;
        EXPECT_LE(script_memory_used(e), e->mem_cap);
        EXPECT_EQ(eval("1 + 1"), "2") << "the state still works after " << hog;
    }
    EXPECT_EQ(SCRIPT_MEMORY_CAP_DEFAULT, 64u << 20);
}

TEST_F(EngineTest, ScriptsGetNoFinalizers)
{
    EXPECT_EQ(run("setmetatable({}, {__gc = function() while true do end end})"),
              "test:1: setmetatable: __gc is not allowed");
    // Lua marks an object for finalization when setmetatable finds __gc in the metatable. A field
    // added afterwards is an ordinary entry, so this chunk may run without an error.
    EXPECT_EQ(run("local mt = {} setmetatable({}, mt) mt.__gc = function() while true do end end"), "");
    lua_gc(L, LUA_GCCOLLECT);   // the late __gc field was never armed: nothing loops here
}

// The collector collects: garbage goes, weak entries are cleared; the options
// that would change how it runs for every script are refused by name.
TEST_F(EngineTest, CollectgarbageCollectsAndRefusesTheCollectorsSettings)
{
    // The key of weak has no other reference, so a full collection must clear its entry. The
    // 20,000 small tables in junk are there to outweigh the rest of the state, which lets the
    // check below ask for less than half of the memory.
    ASSERT_EQ(run("weak = setmetatable({}, {__mode = 'k'}) weak[{}] = true "
                  "junk = {} for i = 1, 2e4 do junk[i] = {i} end junk = nil"), "");
    double before = std::stod(eval("collectgarbage('count')"));
    EXPECT_EQ(eval("collectgarbage()"), "0");
    double after = std::stod(eval("collectgarbage('count')"));
    EXPECT_LT(after, before / 2) << before << " KB before, " << after << " KB after";
    EXPECT_EQ(eval("next(weak)"), "nil") << "the weak-keyed entry is gone";
    EXPECT_EQ(eval("collectgarbage('isrunning')"), "true");
    EXPECT_EQ(eval("type(collectgarbage('step', 1))"), "boolean");
    struct Case { const char *call, *option; } refused[] = {
        {"collectgarbage('stop')", "stop"},           {"collectgarbage('setpause', 1000)", "setpause"},
        {"collectgarbage('setstepmul', 1)", "setstepmul"}, {"collectgarbage('generational')", "generational"},
        {"collectgarbage('incremental', 1000)", "incremental"},
    };
    // The whole message is compared, so the option named in it must be the one that the call
    // passed.
    for (const Case &c : refused)
        EXPECT_EQ(run(c.call), std::string("test:1: bad argument #1 to 'collectgarbage' (option '") + c.option +
                                   "' is not allowed: the engine keeps the collector's settings)")
            << c.call;
    EXPECT_EQ(eval("collectgarbage('isrunning')"), "true") << "the collector still runs";
    EXPECT_EQ(eval("collectgarbage('incremental')"), "incremental") << "asking for the mode it keeps is no change";
}

TEST_F(EngineTest, EngineMetatablesAreLockedAndHandlersCheckTheirSelf)
{
    script_push_obj(L, 5);
    lua_setglobal(L, "part");
    // getmetatable(part) gives the string "locked", so the first row looks up __newindex on a
    // string, finds nil and fails at the call. The rows written with a dot instead of a colon pass
    // a self of the wrong type, which each handler must reject by its expected type before using
    // it.
    struct Case { const char *chunk, *error; } cases[] = {
        {"return getmetatable(part).__newindex(workspace, 'x', 1)", "attempt to call a nil value"},
        {"setmetatable(part, {})", "(table expected, got QG_Obj)"},
        {"local c = RunModule.Frame:Connect(function() end) c.Disconnect(RunModule.Frame)", "QG_Connection expected"},
        {"RunModule.Frame.Connect(workspace, print)", "QG_Event expected"},
        {"RunModule.Frame.Connect(RunModule.Frame, 5)", "function expected"},
        {"RunModule.Frame.DisconnectAll(part)", "QG_Event expected"},
        {"require(workspace)", "require: expected ModuleScript"},
    };
    // The second run() belongs to the failure message and is evaluated only when the check fails.
    for (const Case &c : cases) EXPECT_NE(run(c.chunk).find(c.error), std::string::npos) << c.chunk << ": " << run(c.chunk);
    for (const char *g : {"workspace", "part", "RunModule.Frame", "RunModule.Frame:Connect(print)"})
        EXPECT_EQ(eval(std::string("getmetatable(") + g + ")"), "locked") << g;
    // Collectors run again (a forced collection after the state dropped the objects) harmlessly.
    lua_gc(L, LUA_GCCOLLECT);
    // Lua frees a userdata that has a finalizer only in a collection after the one that ran it, so
    // a second pass is needed to reach that stage.
    lua_gc(L, LUA_GCCOLLECT);
}

TEST_F(EngineTest, ARecreatedEngineKeepsNothingOfTheOld)
{
    // One item of each kind of state is set up before the engine is replaced: a module slot with a
    // source, a sleeping script, a global, a connection and a delayed task.
    int m = script_module_slot_alloc(e);
    ASSERT_GE(m, 0);
    e->modules[m].source = strdup("return 1");
    EXPECT_NE(start("wait(100)"), 0);
    ASSERT_EQ(run("x = 1 RunModule.Frame:Connect(function() end) task.delay(5, print)"), "");
    remake();
    EXPECT_EQ(eval("x"), "nil");
    EXPECT_EQ(script_running_count(e), 0);
    EXPECT_EQ(live_tasks(), 0);
    // The index m comes from the old engine; here it reads the slot at the same place in the new
    // one, which must be free.
    EXPECT_FALSE(e->modules[m].used);
}

TEST_F(EngineTest, NumberConversionsSaturate)
{
    // A plain cast of an out-of-range double to int32_t is undefined in C++, so the limits are
    // checked: 3e9 is above 2147483647 and becomes INT32_MAX, though it fits a float. Fractions
    // are cut toward zero, so -2.5 gives -2, not -3.
    struct Case { double in; float f; int32_t i; } cases[] = {
        {1e300, INFINITY, INT32_MAX}, {-1e300, -INFINITY, INT32_MIN}, {3e9, 3e9f, INT32_MAX},
        {-3e9, -3e9f, INT32_MIN}, {2.5, 2.5f, 2}, {-2.5, -2.5f, -2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(script_to_float(c.in), c.f) << c.in;
        EXPECT_EQ(script_to_int32(c.in), c.i) << c.in;
    }
    // NaN stands outside the table because it never compares equal to itself; as an integer it
    // becomes 0.
    EXPECT_EQ(script_to_int32(NAN), 0);
    EXPECT_TRUE(std::isnan(script_to_float(NAN)));
}

}  // namespace

namespace {

TEST_F(EngineTest, PatternFunctionsMatchAsLuaDoes)
{
    // Only the first result is compared unless select picks another: 'o w' spans positions 5 to 7
    // of 'hello world', so the plain row wants 5 and the select row 7. The empty pattern matches
    // before each letter and once at the end, giving -a-b-c-. The last three rows are malformed
    // patterns or a missing capture, which must raise.
    struct Case { const char *expr, *want; } cases[] = {
        {"('hello world'):find('o w')", "5"},
        {"select(2, ('hello world'):find('o w'))", "7"},
        {"('a.b'):find('.', 1, true)", "2"},
        {"('key = value'):match('^(%w+)%s*=%s*(.-)$')", "key"},
        {"select(2, ('key = value'):match('^(%w+)%s*=%s*(.-)$'))", "value"},
        {"('THE (quick) fox'):find('%((%a+)%)')", "5"},
        {"('f(a(b)c)d'):match('%b()')", "(a(b)c)"},
        {"('THE (quick) fox'):gsub('%f[%a]%a+', function(w) return w:lower() end)", "the (quick) fox"},
        {"('abc'):gsub('', '-')", "-a-b-c-"},
        {"('hello'):gsub('l+', {ll = 'LL'})", "heLLo"},
        {"('x=1, y=2'):gsub('(%w+)=(%w+)', '%2=%1')", "1=x, 2=y"},
        {"(function() local t = {} for k, v in ('a=1,b=2'):gmatch('(%w)=(%d)') do t[#t + 1] = k .. v end return table.concat(t, ';') end)()", "a1;b2"},
        {"('  trim  '):match('^%s*(.-)%s*$')", "trim"},
        {"('aaa'):find('()a*()')", "1"},
        {"('abcabc'):match('(a)(b)(c)%1')", "a"},
        {"('x'):rep(3):gsub('x', '%%')", "%%%"},
        {"pcall(string.find, 'a', '%')", "false"},
        {"pcall(string.find, 'a', '[a')", "false"},
        {"pcall(string.gsub, 'a', '(a)', '%2')", "false"},
    };
    for (const Case &c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

}  // namespace

namespace {

// Every class letter and its complement, counted over all 256 byte values
// (the C locale), alone and inside a set; %z is the zero byte.
TEST_F(EngineTest, PatternClassesCoverEveryLetter)
{
    ASSERT_EQ(run("bytes = {} for i = 0, 255 do bytes[#bytes + 1] = string.char(i) end bytes = table.concat(bytes)"), "");
    // The counts are those of ASCII: %w is 52 letters plus 10 digits, 62; %g adds the 32
    // punctuation marks, 94; %x is 10 digits plus 12 letters, 22; %c is the 32 codes below the
    // space plus 127, 33.
    struct Case { char letter; int count; } cases[] = {
        {'a', 52}, {'c', 33}, {'d', 10}, {'g', 94}, {'l', 26}, {'p', 32},
        {'s', 6},  {'u', 26}, {'w', 62}, {'x', 22}, {'z', 1},
    };
    for (const Case &c : cases) {
        const char upper = (char)(c.letter - 'a' + 'A');
        std::string lower_class = std::string("%") + c.letter, upper_class = std::string("%") + upper;
        // A class matches one byte at a time, so gsub's second result is the number of bytes in
        // it. The complement must take the rest: %d counts 10, and %D and [^%d] both count 246.
        EXPECT_EQ(eval("select(2, bytes:gsub('" + lower_class + "', ''))"), std::to_string(c.count)) << lower_class;
        EXPECT_EQ(eval("select(2, bytes:gsub('" + upper_class + "', ''))"), std::to_string(256 - c.count)) << upper_class;
        EXPECT_EQ(eval("select(2, bytes:gsub('[" + lower_class + "]', ''))"), std::to_string(c.count)) << lower_class;
        EXPECT_EQ(eval("select(2, bytes:gsub('[^" + lower_class + "]', ''))"), std::to_string(256 - c.count)) << lower_class;
    }
    // The doubled backslash leaves the escape for Lua to read, so the zero byte is in the Lua
    // string and not in the source text handed to eval.
    EXPECT_EQ(eval("('z\\0z'):find('%z')"), "2") << "%z is the zero byte, not the letter";
    EXPECT_EQ(eval("('\\0\\0z'):find('%Z')"), "3");
    EXPECT_EQ(eval("('a\\0b'):gsub('%z', '.')"), "a.b");
}

// The globals that every script reaches first are the engine's own, and the
// timeout reads exactly as the watchdog raises it, with no position before it.
TEST_F(EngineTest, PrintWarnAndTheTimeoutText)
{
    EXPECT_EQ(eval("print == warn"), "false");
    lua_getglobal(L, "print");
    EXPECT_EQ(lua_tocfunction(L, -1), script_print);
    lua_getglobal(L, "warn");
    EXPECT_EQ(lua_tocfunction(L, -1), script_warn);
    lua_pop(L, 2);
    clock_step_ms = 1.0;
    // The line must begin with "LocalScript error: " and go straight on to the timeout text, so a
    // position such as "test:1:" in between fails the match. The number of milliseconds is left
    // open.
    const std::regex line("(^|\\n)LocalScript error: script timed out after [0-9]+ ms \\(infinite loop\\? use task\\.wait\\(\\)\\)\\n");
    // One body spins in Lua code and the other inside a library function. Both are wrapped in
    // pcall, and the line must still appear, so the timeout may not be swallowed there.
    for (const char *body : {"local ok, err = pcall(function() while true do end end)",
                             "pcall(table.move, {}, 1, 1e12, 1, {})"}) {
        ASSERT_NE(start(body), 0);
        std::string out = stderr_of([&] { tick(0.1f); });
        EXPECT_TRUE(std::regex_search(out, line)) << body << ": " << out;
    }
}

}  // namespace

namespace {

// The engine reads and writes the shared globals without their metamethods:
// a script's spinning __index on _G never runs outside the watchdog's guard
// (without that the touch, the playtest flag and the next start hang).
TEST_F(EngineTest, TheEnginesGlobalReadsSkipScriptMetamethods)
{
    int32_t part = brick(7);
    // The long wait keeps this script alive on the part while the touch and the click are fired at
    // it.
    ASSERT_NE(start("wait(1e9)", part), 0);
    // An __index function is consulted only for names that are absent, so the five globals are
    // removed first with rawset; otherwise the engine's reads would find them and never come near
    // spin.
    ASSERT_EQ(run("local spin = function() while true do end end\n"
                  "for _, name in ipairs({'player', 'Character', 'RunModule', 'game', 'workspace'}) do rawset(_G, name, nil) end\n"
                  "setmetatable(_G, {__index = spin, __newindex = spin})"),
              "");
    // Most of these calls have no result to check: the test passes by getting past them, since a
    // read or write that reached spin outside the guard would not return.
    script_fire_touched(e, part);
    script_fire_clicked(e, part);
    tick(0.1f, 2);
    script_engine_set_playtest(e, true);
    EXPECT_NE(start("x = 1", part), 0);
    tick(0.1f);
}

}  // namespace
