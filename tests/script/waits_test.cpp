// Waiting from every place a script may wait: WaitForChild, wait and
// task.wait inside pcall and xpcall, event handlers, Event:Wait, coroutine.wrap
// generators, iterators and the metamethods a script writes. Each case runs as
// a LocalScript through the real tick, waits across several ticks and leaves
// what it got in _G.out.
#include "tests/support/script_fixture.h"

namespace {

// One row of the table: a script, the text it must leave in _G.out and the least time it may take.
// The pointers refer to string literals, so copying a row into a test parameter is cheap and
// leaves nothing to free.
struct WaitCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores, as GoogleTest requires.
    const char *name;
    const char *source;   // sets _G.out when it is done
    const char *expected;
    // Counted in ticks of 0.05 s, the step the test uses: a child made after 0.3 s cannot be found
    // before tick 6. Some rows leave slack, such as 4 for waits of 0.1 and 0.15 s.
    int min_ticks;        // it must not be done before this many ticks
};

// The expected texts prove that values survive each suspension, not just that the script resumes.
// In the generator row gen(1) yields 1 + 1 = 2, gen(5) makes b 5 and yields 10, and gen('x')
// returns 'end x', with a wait between the calls. The iterator is called four times, since the
// call that ends the loop waits too, and the metamethod row waits once in each of seven
// metamethods; both floors come to two ticks per wait, 8 and 14.
const WaitCase kWaitCases[] = {
    {"WaitForChildOfWorkspaceMadeLater",
     "task.delay(0.2, function() local p = Instance.new('Part') p.Name = 'Later' p.Parent = workspace end)"
     " local c = workspace:WaitForChild('Later') _G.out = c.Name .. ' ' .. tostring(workspace:FindFirstChild('Later') ~= nil)",
     "Later true", 4},
    {"WaitForChildOfAPartMadeLater",
     "local p = Instance.new('Part') p.Parent = workspace"
     " task.delay(0.3, function() local m = Instance.new('ModuleScript') m.Name = 'Kid' m.Parent = p end)"
     " local k = p:WaitForChild('Kid', 2) _G.out = k.Name .. ' ' .. k.ClassName",
     "Kid ModuleScript", 6},
    {"WaitForChildInsidePcall",
     "task.delay(0.2, function() local p = Instance.new('Part') p.Name = 'Late' p.Parent = workspace end)"
     " local ok, c = pcall(workspace.WaitForChild, workspace, 'Late') _G.out = tostring(ok) .. ' ' .. c.Name",
     "true Late", 4},
    {"WaitAndTaskWaitInsidePcall",
     "local ok, v = pcall(function() local a = wait(0.1) local b = task.wait(0.15) return a + b end)"
     " _G.out = tostring(ok) .. string.format(' %.2f', v)",
     "true 0.25", 4},
    {"XpcallWaitsAndReturnsItsResults",
     "local ok, a, b = xpcall(function(x) local w = wait(0.1) task.wait(0.1) return x, w end, function(m) return 'h' end, 7)"
     " _G.out = tostring(ok) .. ' ' .. a .. string.format(' %.2f', b)",
     "true 7 0.10", 4},
    {"XpcallHandlerSeesAnErrorRaisedAfterAWait",
     "local ok, m = xpcall(function() wait(0.1) error('late', 0) end, function(m) return 'handled ' .. m end)"
     " _G.out = tostring(ok) .. ' ' .. m",
     "false handled late", 2},
    {"NestedPcallXpcallWaits",
     "local ok, xok, pok, v = pcall(xpcall, function() return pcall(function() wait(0.1) return task.wait(0.1) end) end, print)"
     " _G.out = string.format('%s %s %s %.2f', tostring(ok), tostring(xok), tostring(pok), v)",
     "true true true 0.10", 4},
    {"EventWaitInsidePcall",
     "local ok, dt = pcall(function() RunModule.Frame:Wait() return RunModule.Frame:Wait() end)"
     " _G.out = tostring(ok) .. string.format(' %.2f', dt)",
     "true 0.05", 2},
    {"HandlerWaitsAcrossTicks",
     "_G.seen = '' RunModule.Frame:Once(function(dt) local w = task.wait(0.1) local ok, x = pcall(wait, 0.1)"
     " _G.out = string.format('%.2f %.2f %s %.2f', dt, w, tostring(ok), x) end)",
     "0.05 0.10 true 0.10", 4},
    {"CoroutineWrapGeneratorBetweenWaits",
     "local gen = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) local c = coroutine.yield(b * 2) return 'end ' .. c end)"
     " local s = tostring(gen(1)) wait(0.1) s = s .. ' ' .. tostring(gen(5)) task.wait(0.1) s = s .. ' ' .. gen('x')"
     " _G.out = s",
     "2 10 end x", 4},
    {"CoroutineWrapInsideATaskThatWaits",
     "task.spawn(function() local w = coroutine.wrap(function() local r = {} for i = 1, 3 do coroutine.yield(i) end end)"
     " local s = '' for i = 1, 3 do s = s .. w() task.wait(0.05) end _G.out = s end)",
     "123", 3},
    {"IteratorThatWaits",
     "local s = '' for i in function(_, i) i = (i or 0) + 1 wait(0.05) if i <= 3 then return i end end do s = s .. i end"
     " _G.out = s",
     "123", 8},
    {"ScriptMetamethodsThatWait",
     "local t = setmetatable({}, {__index = function(_, k) wait(0.05) return k .. '!' end,"
     " __add = function() task.wait(0.05) return 3 end, __call = function(_, x) wait(0.05) return x * 2 end,"
     " __lt = function() wait(0.05) return true end, __concat = function() task.wait(0.05) return 'cat' end,"
     " __len = function() wait(0.05) return 9 end, __eq = function() wait(0.05) return true end})"
     " local u = setmetatable({}, getmetatable(t))"
     " _G.out = t.foo .. ' ' .. (t + 1) .. ' ' .. t(21) .. ' ' .. tostring(t < u) .. ' ' .. (t .. 'x') .. ' ' .. #t .. ' ' .. tostring(t == u)",
     "foo! 3 42 true cat 9 true", 14},
};

// Ticks of dt until the expression is no longer nil, at most max.
static int ticks_until(ScriptFixture &f, const char *expr, float dt, int max)
{
    // The expression is looked at before each tick, so a value already set gives 0. A result of
    // max does not tell a late finish from none, so callers check the value afterwards.
    int n = 0;
    while (f.eval(expr) == "nil" && n < max) f.tick(dt), n++;
    return n;
}

// Joining the fixture with the parameter interface makes each row a test of its own, with a newly
// built fixture, so no _G.out or workspace child passes from one row to the next.
class WaitsTest : public ScriptFixture, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitsTest, WaitsAcrossTicksAndResumesWithTheRightValues)
{
    const WaitCase &c = GetParam();
    // A start that returns 0 ends the test here, as there would be no script to wait for.
    ASSERT_NE(start(c.source), 0);
    // The ticks run inside the capture because errors raised after a resume are printed during a
    // tick. A script that never finishes uses up all 400 ticks and passes this lower bound; the
    // comparison of out below is what fails it.
    std::string err = stderr_of([&] { EXPECT_GE(ticks_until(*this, "out", 0.05f, 400), c.min_ticks) << "it waited"; });
    EXPECT_EQ(eval("out"), c.expected);
    // Lua's message for a yield through a C function that cannot be resumed, which is how a wait
    // inside pcall or a metamethod would fail.
    EXPECT_EQ(err.find("C-call boundary"), std::string::npos) << err;
    EXPECT_EQ(err.find("error"), std::string::npos) << err;
    // The script sets out before it returns, so a few more ticks let it end and be cleared away
    // before the counts are taken.
    tick(0.05f, 4);
    EXPECT_EQ(script_running_count(e), 0) << "the script ended";
    EXPECT_EQ(live_tasks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Everywhere, WaitsTest, ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase> &i) { return std::string(i.param.name); });

using WaitForChildTest = ScriptFixture;

// The time-out is the ticks' time, whatever the frame rate and whoever waits.
TEST_F(WaitForChildTest, GivesUpAfterItsTimeOutWithItsMessage)
{
    struct Case {
        // Pasted after "return", so it must be a single expression.
        const char *call;   // run in a task, or as the LocalScript's body
        bool in_task;
        float dt;
        double seconds;
        const char *message;
    } cases[] = {
        {"workspace:WaitForChild('Never')", true, 0.05f, 5.0, "WaitForChild timed out: Never"},
        {"workspace:WaitForChild('Never')", false, 1.0f / 60.0f, 5.0, "WaitForChild timed out: Never"},
        {"workspace:WaitForChild('Never')", false, 0.2f, 5.0, "WaitForChild timed out: Never"},
        {"workspace:WaitForChild(42, 0.5)", true, 1.0f / 30.0f, 0.5, "WaitForChild timed out: 42"},
        {"Instance.new('Part'):WaitForChild('Kid', 1)", false, 0.1f, 1.0, "WaitForChild timed out: Kid"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.in_task ? " in a task" : " in a body") + " at dt " + std::to_string(c.dt));
        // ticks_until needs out to be nil at the start: a message left by the previous case would
        // end it after 0 ticks.
        remake();
        // pcall turns the raised time-out into a value, so the message can be compared whole.
        std::string body = std::string("local ok, m = pcall(function() return ") + c.call + " end) _G.out = m";
        ASSERT_NE(start(c.in_task ? "task.spawn(function() " + body + " end)" : body), 0);
        // The cap is well above the longest case, 5 s at 1/60 s, which is about 300 ticks.
        int ticks = ticks_until(*this, "out", c.dt, 2000);
        EXPECT_EQ(eval("out"), c.message);
        double waited = ticks * (double)c.dt;
        // The small tolerance absorbs the rounding of dt, which is a float summed here as a
        // double.
        EXPECT_GE(waited, c.seconds - 1e-6);
        // With dt 0.2 and a limit of 5 s the bound is 5.7 s, so 25 to 28 ticks pass and 29 fail.
        EXPECT_LE(waited, c.seconds + 3 * c.dt + 0.1) << "not stretched by the ticks each wait takes";
    }
}

TEST_F(WaitForChildTest, AnUncaughtTimeOutEndsTheLocalScriptWithItsMessage)
{
    ASSERT_NE(start("_G.before = 1 workspace:WaitForChild('Nothing', 0.2) _G.after = 1"), 0);
    // One second of ticks, well past the 0.2 s time-out.
    std::string err = stderr_of([&] { tick(1.0f / 60.0f, 60); });
    EXPECT_EQ(eval("before"), "1");
    // Still nil, so the error stopped the script at the call.
    EXPECT_EQ(eval("after"), "nil");
    EXPECT_NE(err.find("LocalScript error: WaitForChild timed out: Nothing"), std::string::npos) << err;
    EXPECT_EQ(script_running_count(e), 0);
}

TEST_F(WaitForChildTest, AChildThatExistsIsReturnedAtOnceAndFromTheMainState)
{
    ASSERT_EQ(run("local p = Instance.new('Part') p.Name = 'Here' p.Parent = workspace"), "");
    EXPECT_EQ(eval("workspace:WaitForChild('Here').Name"), "Here") << "no wait needed: works off a coroutine too";
    EXPECT_EQ(eval("workspace:WaitForChild('Here', 0).Name"), "Here") << "a time-out of 0 still looks once";
    // A missing child would need a wait, and the main state has no coroutine to suspend, so eval
    // gives back an error text.
    EXPECT_NE(eval("workspace:WaitForChild('Gone')").find("outside a coroutine"), std::string::npos);
}

}   // namespace
