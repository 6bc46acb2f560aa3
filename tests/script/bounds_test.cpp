// Library calls with hostile counts and ranges: each one returns or raises
// inside one guarded run, within the watchdog's time on the injected clock
// (without the bounds several of these loop for ever and the test hangs),
// and the bounded forms still give the standard results.
#include "tests/support/script_fixture.h"

namespace {

using BoundsTest = ScriptFixture;

// Each row runs as its own script under pcall, and its outcome arrives by one of two paths. A call
// that returns or raises stores a text in the global out; a call that the watchdog ends stores
// nothing, and its stderr line is used instead.
TEST_F(BoundsTest, HostileCountsReturnOrRaiseWithinTheWatchdogsTime)
{
    // A want that begins with "ok:" demands a normal return, because that prefix is written only
    // when pcall reports success. Other texts may stand anywhere, behind "err:" or in the stderr
    // line. A null want skips only the text check; the row must still end in time.
    struct Case {
        const char *call;
        const char *want;   // in the result or the error text; null: either way
    } cases[] = {
        {"string.rep('', 1e12)", "ok:"},
        {"string.rep('', 1e12, '')", "ok:"},
        {"string.rep('', 1, ',')", "ok:"},
        {"string.rep('', 1e12, ',')", "resulting string too large"},
        {"string.rep('x', 1e12, '')", "resulting string too large"},
        {"string.rep('x', 1 << 30)", "not enough memory"},
        {"string.rep('xy', 1 << 29, 'z')", "not enough memory"},
        {"string.rep('xy', math.maxinteger, 'z')", "resulting string too large"},
        {"string.pack('c2000000000', '')", "not enough memory"},
        {"string.pack('c9c999999999999999999', '', '')", "not enough memory"},
        {"table.move({}, 1, 1e12, 1, {})", "timed out"},
        {"table.move({}, 1, 1e12, 2)", "timed out"},
        {"table.move({}, math.mininteger, -1, 1, {})", "too many elements"},
        {"table.insert(setmetatable({}, {__len = function() return 1e15 end}), 1, 'x')", "timed out"},
        {"table.remove(setmetatable({}, {__len = function() return 1e15 end}), 1)", "timed out"},
        {"table.concat(setmetatable({}, {__index = type}), '', 1, 1e12)", "timed out"},
        {"table.concat({}, ',', 1, 1e12)", "invalid value (nil) at index 1"},
        {"table.unpack({}, 1, 1e12)", "too many results"},
        {"table.unpack({}, math.mininteger, math.maxinteger)", "too many results"},
        {"table.sort(setmetatable({}, {__len = function() return 2^31 - 2 end}), rawequal)", nullptr},
        {"table.sort(setmetatable({}, {__len = function() return 2^31 - 2 end, __index = function() return 1 end}))",
         nullptr},
        {"string.find(string.rep('a', 2e6), string.rep('a', 1e6) .. 'b', 1, true)", "ok:nil"},
        {"string.find(string.rep('a', 1e6), '[' .. string.rep('b', 1e5) .. 'a]*$')", "timed out"},
        {"string.find(string.rep('a', 1e5), '%f[' .. string.rep('b', 1e5) .. ']')", "timed out"},
        {"string.match(string.rep('a', 40), string.rep('a*', 40) .. 'b')", "timed out"},
        {"string.gsub(string.rep('a', 1e6), '', string.rep('%0', 5e5))", "timed out"},
        {"string.byte(string.rep('a', 1e7), 1, -1)", "string slice too long"},
        {"utf8.len(string.rep('a', 1e7))", "ok:10000000"},
        {"utf8.offset(string.rep('a', 1e6), 1e12)", "ok:nil"},
        {"utf8.codepoint(string.rep('a', 1e7), 1, -1)", "string slice too long"},
        {"string.format('%100d', 1)", "invalid conversion"},
        {"select(-1e12, 1)", "index out of range"},
        {"load(function() return 'x' end)", nullptr},
        {"load(string.rep('x = 1 ', 2e6))", nullptr},
    };
    clock_step_ms = 1.0;   // every clock read is a millisecond later
    for (const Case &c : cases) {
        // A new engine drops the global out of the row before. Without it a call ended by the
        // watchdog, which never reaches its own assignment, would be judged by the previous row's
        // text.
        remake();
        // The call sits inside a function so that its arguments, such as a string.rep of 2e6
        // bytes, are also built under pcall. r[1] is the success flag and r[2] the first result or
        // the error, so a find without a match becomes "ok:nil".
        std::string body = std::string("local r = table.pack(pcall(function() return ") + c.call + " end))\n"
                           "_G.out = (r[1] and 'ok:' or 'err:') .. tostring(r[2])";
        ASSERT_NE(start(body), 0) << c.call;
        double before = clock_ms;
        std::string err = stderr_of([&] { tick(0.1f); });
        // The watchdog period is 80 ms in budget_test.cpp; 200 leaves room for the clock reads
        // around the run, yet fails a call that takes three periods, 240 ms, to end.
        EXPECT_LT(clock_ms - before, 200.0) << "within the watchdog's time: " << c.call;
        EXPECT_EQ(script_running_count(e), 0) << "the script ended: " << c.call;
        std::string out = eval("out");
        // A body that reached its assignment left a prefix in out, so a bare "nil" means that it
        // did not.
        if (out == "nil") out = err;   // the timeout ended the script past its pcall
        if (c.want) EXPECT_NE(out.find(c.want), std::string::npos) << c.call << " gave " << out;
    }
}

// The matcher has no step cap of its own: with the clock standing still the
// watchdog never trips, and matches of millions of steps finish.
TEST_F(BoundsTest, LongMatchesRunAsLongAsTheWatchdogAllows)
{
    clock_step_ms = 0.0;
    // The subject is 5e5 copies of three bytes, 1,500,000 in all. Each copy holds one word, so the
    // first gsub counts 500,000 and keeps the length; the second replaces 1.5e6 single letters.
    // The find gives nil because no lower-case 'ab' may be left in upper.
    ASSERT_NE(start("local s = string.rep('ab ', 5e5)\n"
                    "local upper, words = s:gsub('%w+', string.upper)\n"
                    "local _, letters = string.rep('a', 1.5e6):gsub('a', 'b')\n"
                    "_G.out = words .. ' ' .. letters .. ' ' .. #upper .. ' ' .. tostring(upper:find('ab', 1, true))"),
              0);
    std::string err = stderr_of([&] { tick(0.1f); });
    EXPECT_EQ(eval("out"), "500000 1500000 1500000 nil") << err;
}

// The rows share one engine, so those that need several statements wrap them in a function called
// on the spot and keep their tables local. A pcall row compares only the success flag, not the
// message.
TEST_F(BoundsTest, BoundedFormsGiveTheStandardResults)
{
    // Some wants follow from arithmetic or order. 1000 copies of 'xyz' with 999 separators of two
    // bytes make 3000 + 1998 = 4998. Moving 1..3 up by one within the same table must copy from
    // the end, or the first 1 would spread and give 1,1,1,1.
    struct Case { const char *expr, *want; } cases[] = {
        {"string.rep('ab', 3, ',')", "ab,ab,ab"},
        {"string.rep('ab', 1, ',')", "ab"},
        {"string.rep('', 3, '-')", "--"},
        {"string.rep('abc', 5)", "abcabcabcabcabc"},
        {"#string.rep('xyz', 1000, '--')", "4998"},
        {"string.rep('x', 0)", ""},
        {"string.rep('x', -3, ',')", ""},
        {"#string.pack('c5', 'ab')", "5"},
        {"(function() local t = {1, 2, 3} table.insert(t, 'x') table.insert(t, 1, 'y') return table.concat(t, ',') end)()",
         "y,1,2,3,x"},
        {"(function() local t = {1, 2, 3} local v = table.remove(t, 1) return v .. ':' .. table.concat(t, ',') end)()",
         "1:2,3"},
        {"(function() local t = {1, 2, 3} table.remove(t) return #t end)()", "2"},
        {"(function() local t = {} return tostring(table.remove(t)) .. #t end)()", "nil0"},
        {"pcall(table.insert, {1}, 5, 'x')", "false"},
        {"pcall(table.insert, {1}, 1, 2, 3)", "false"},
        {"table.concat(table.move({1, 2, 3}, 1, 3, 2), ',')", "1,1,2,3"},
        {"table.concat(table.move({1, 2, 3}, 2, 3, 1), ',')", "2,3,3"},
        {"table.concat(table.move({1, 2, 3}, 1, 3, 1, {9, 9, 9, 9}), ',')", "1,2,3,9"},
        {"table.concat({1, 'a', 2.5}, '-')", "1-a-2.5"},
        {"table.concat({1, 2, 3}, ',', 2, 3)", "2,3"},
        {"table.concat({}, ',')", ""},
        {"select('#', table.unpack({1, nil, 3}, 1, 3))", "3"},
        {"select('#', table.unpack({}, 5, 4))", "0"},
        {"(function() local t = {5, 2, 8, 1} table.sort(t) return table.concat(t, ',') end)()", "1,2,5,8"},
        {"(function() local t = {5, 2, 8, 1} table.sort(t, function(a, b) return a > b end) return table.concat(t, ',') end)()",
         "8,5,2,1"},
        {"pcall(table.sort, {3, 1}, 5)", "false"},
        {"pcall(table.sort, {3, 'a'})", "false"},
        {"(function() local t = setmetatable({}, {__index = function(_, i) return i * 2 end, __len = function() return 3 end})"
         " return table.concat(t, ',') end)()",
         "2,4,6"},
        {"load('return 1 + 1')()", "2"},
        {"select(2, load('return +', 'mine'))", "[string \"mine\"]:1: unexpected symbol near '+'"},
        {"select(2, load('x ='))", "[string \"x =\"]:1: unexpected symbol near <eof>"},
        {"(function() local parts = {'return ', '4', '2'} local i = 0"
         " return load(function() i = i + 1 return parts[i] end)() end)()",
         "42"},
        {"load(string.rep('-- padding\\n', 10000) .. 'return 7')()", "7"},
    };
    for (const Case &c : cases) EXPECT_EQ(eval(c.expr), c.want) << c.expr;
}

}  // namespace
