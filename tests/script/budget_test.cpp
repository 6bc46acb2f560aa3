// The tick's budget on the injected clock: it decides what starts, never what
// is cut. However many handlers, tasks or explosion hits misbehave, no tick
// spends more than the budget plus one watchdog period in scripts, every run
// has the whole watchdog period, what is left runs at the next tick in its
// order (a Frame handler once, with the frame times added up), a function
// that keeps timing out is stopped with one line, and error lines come once
// per function and cause, not once per tick.
#include "tests/support/script_fixture.h"

#include <algorithm>

namespace {

struct BudgetTest : ScriptFixture {
    // burn(ms): the script "works" that long on the injected clock.
    static int burn(lua_State *L)
    {
        clock_ms += luaL_checknumber(L, 1);
        return 0;
    }
    void SetUp() override
    {
        ScriptFixture::SetUp();
        lua_pushcfunction(L, burn);
        lua_setglobal(L, "burn");
    }
    // The longest tick of n, on the injected clock.
    double longest_of(int n, std::string *err)
    {
        double longest = 0.0;
        *err += stderr_of([&] {
            for (int i = 0; i < n; i++) {
                double before = clock_ms;
                tick(1.0f / 60.0f);
                longest = std::max(longest, clock_ms - before);
            }
        });
        return longest;
    }
    static int count(const std::string &text, const std::string &what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
        return n;
    }
};

const double kBudget = SCRIPT_TICK_BUDGET_MS_DEFAULT, kWatchdog = 80.0;
const double kReads = 3.0;   // the injected clock also moves 1 ms at each of the budget's own reads

TEST_F(BudgetTest, SixtyFourSpinningFrameHandlers)
{
    clock_step_ms = 1.0;
    ASSERT_EQ(run("for i = 1, 64 do RunModule.Frame:Connect(function() while true do end end) end"), "");
    ASSERT_NE(start("_G.alive = 0 while true do _G.alive = alive + 1 task.wait() end"), 0);
    std::string err;
    double longest = longest_of(40, &err);
    EXPECT_LE(longest, kBudget + kWatchdog + kReads);
    EXPECT_EQ(count(err, "stopped: it timed out 3 times"), 1) << "the one definition, once:\n" << err;
    EXPECT_LE(count(err, "[task] error"), 3) << err;
    EXPECT_LE(count(err, "[Lua] watchdog"), 3) << err;
    EXPECT_GE(std::stoi(eval("alive")), 30) << "the LocalScript keeps running";
    err.clear();
    EXPECT_LE(longest_of(10, &err), kBudget) << "stopped handlers cost nothing";
    EXPECT_EQ(err, "");
    EXPECT_EQ(live_tasks(), 0);
}

// A handler that needs 24 ms beside spinning ones (63: with it, all the
// connections an event has): it always has the whole watchdog period, so it
// completes whenever it runs and is never struck; the spinners are, each for
// its own runs, until every one is stopped.
TEST_F(BudgetTest, AHandlerBesideSpinningOnesCompletesWheneverItRuns)
{
    clock_step_ms = 1.0;
    ASSERT_EQ(run("started, done = 0, 0\n"
                  "RunModule.Frame:Connect(load('return function() started = started + 1 burn(24) done = done + 1 end',"
                  "  'worker')())\n"
                  "for i = 1, 63 do\n"
                  "  RunModule.Frame:Connect(load('return function() while true do end end', 'spin' .. i)())\n"
                  "end"),
              "");
    std::string err;
    double longest = longest_of(260, &err);
    EXPECT_LE(longest, kBudget + kWatchdog + kReads);
    EXPECT_EQ(eval("started"), eval("done")) << err;
    EXPECT_GE(std::stoi(eval("done")), 20) << "it runs every tick once the spinners are stopped";
    EXPECT_EQ(err.find("worker"), std::string::npos) << err;
    EXPECT_EQ(count(err, "stopped: it timed out 3 times"), 63) << "each spinner for its own three runs";
    EXPECT_EQ(err.find("not started"), std::string::npos) << err;
}

// 64 handlers of 0.4 ms each need three times the budget: each one that has
// to wait runs once at the next tick with the frame times added up, so every
// one runs, none loses time, none holds a task slot while it waits, and the
// scripts' own tasks keep their slots.
TEST_F(BudgetTest, HandlersPastTheBudgetRunNextTickWithTheSummedTime)
{
    ASSERT_EQ(run("for i = 1, 100 do task.delay(1e9, function() end) end\n"
                  "runs, got = {}, {}\n"
                  "for i = 1, 64 do runs[i], got[i] = 0, 0\n"
                  "  RunModule.Frame:Connect(function(dt) runs[i] = runs[i] + 1 got[i] = got[i] + dt burn(0.4) end)\n"
                  "end"),
              "");
    const int ticks = 40;
    std::string err;
    double longest = longest_of(ticks, &err);
    EXPECT_LE(longest, kBudget + 0.4 + 0.01);
    EXPECT_EQ(err, "");
    int total = 0;
    for (int i = 1; i <= 64; i++) {
        std::string at = "[" + std::to_string(i) + "]";
        int runs = std::stoi(eval("runs" + at));
        double got = std::stod(eval("got" + at));
        total += runs;
        EXPECT_GE(runs, ticks / 4) << i;
        EXPECT_LE(got, ticks / 60.0 + 1e-4) << i;
        EXPECT_GE(got, (ticks - 4) / 60.0 - 1e-4) << i << ": at most the last ticks still wait";
    }
    EXPECT_GE(total, ticks * 19) << "a budget's worth of handlers every tick";
    EXPECT_EQ(live_tasks(), 100) << "waiting starts hold no task slot";
    EXPECT_EQ(run("for i = 1, 28 do task.delay(1e9, function() end) end"), "");
}

// Starts of an event that carries data, made past the budget, wait in their
// order; at the limit of waiting starts the oldest runs at once instead of
// any being dropped.
TEST_F(BudgetTest, StartsPastTheBudgetWaitInOrderAndNoneIsLost)
{
    int32_t ref = script_event_ref_new(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_setglobal(L, "ev");
    ASSERT_EQ(run("got = {} ev:Connect(function(v) got[#got + 1] = v burn(1) end)"), "");
    const int fires = 300, waiting = 256;
    std::string err = stderr_of([&] {
        script_budget_open();
        script_budget_spent();   // the first resume of a tick always runs
        clock_ms += kBudget;
        ASSERT_TRUE(script_budget_spent());
        for (int v = 1; v <= fires; v++) {
            lua_pushinteger(L, v);
            script_event_fire_ref(e, ref, 1);
        }
        script_budget_close();
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(eval("#got"), std::to_string(fires - waiting)) << "the oldest ran to make room";
    EXPECT_EQ(live_tasks(), 0);
    for (int t = 0; t < 100 && eval("#got") != std::to_string(fires); t++) longest_of(1, &err);
    EXPECT_EQ(err, "");
    ASSERT_EQ(eval("#got"), std::to_string(fires));
    EXPECT_EQ(eval("(function() for i = 1, #got do if got[i] ~= i then return i end end return 0 end)()"), "0")
        << "in the order of the fires";
    // A waiting start still needs a task slot when it runs: with all 128 in
    // use it is not started, as a fire is not, with one line.
    ASSERT_EQ(run("for i = 1, 128 do task.delay(1e9, function() end) end"), "");
    err = stderr_of([&] {
        script_budget_open();
        script_budget_spent();
        clock_ms += kBudget;
        lua_pushinteger(L, fires + 1);
        script_event_fire_ref(e, ref, 1);
        script_budget_close();
        tick(1.0f / 60.0f, 2);
    });
    EXPECT_EQ(count(err, "event handler not started: too many tasks (max 128)"), 1) << err;
    EXPECT_EQ(eval("#got"), std::to_string(fires));
    EXPECT_EQ(lua_gettop(L), 0);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

// A handler that spends 70 ms and then fires an event whose handler needs
// 15 ms: the run times out inside the second, but the first ran most of it
// and is the one struck and stopped; the second still runs fine alone.
TEST_F(BudgetTest, ATimeoutIsBlamedOnTheFunctionThatRanMostOfIt)
{
    int32_t ref = script_event_ref_new(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_setglobal(L, "ev");
    lua_pushcfunction(L, [](lua_State *co) {
        lua_getglobal(co, "ev");
        script_event_fire(co, -1, 0);
        lua_pop(co, 1);
        return 0;
    });
    lua_setglobal(L, "fire_ev");
    ASSERT_EQ(run("helped = 0\n"
                  "ev:Connect(load('return function() burn(15) for i = 1, 20000 do end helped = helped + 1 end',"
                  "  'helper')())\n"
                  "RunModule.Frame:Connect(load('return function() burn(70) fire_ev() end', 'hog')())"),
              "");
    std::string err;
    longest_of(5, &err);
    EXPECT_EQ(count(err, "stopped: it timed out 3 times"), 1) << err;
    EXPECT_NE(err.find("\"hog\"]:1 stopped"), std::string::npos) << err;
    EXPECT_EQ(eval("helped"), "0") << "the timeout ends the handler it happened in";
    err = stderr_of([&] { script_event_fire_ref(e, ref, 0); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(eval("helped"), "1");
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

TEST_F(BudgetTest, TwentyFourSelfDeferringTasksShareTheTicksInOrder)
{
    ASSERT_EQ(run("runs = {} for i = 1, 24 do runs[i] = 0\n"
                  "  local function f() runs[i] = runs[i] + 1 burn(1.6) task.defer(f) end\n"
                  "  task.defer(f)\n"
                  "end"),
              "");
    std::string err;
    double longest = longest_of(120, &err);
    EXPECT_LE(longest, kBudget + 1.6 + 0.01) << "past the budget the rest waits";
    EXPECT_EQ(err, "");
    int least = 1 << 30, most = 0, total = 0;
    for (int i = 1; i <= 24; i++) {
        int n = std::stoi(eval("runs[" + std::to_string(i) + "]"));
        least = std::min(least, n), most = std::max(most, n), total += n;
    }
    EXPECT_GE(total, 120 * 5) << "about a budget's worth of work every tick";
    EXPECT_LE(most - least, 2) << "every task has its turn, in order";
}

TEST_F(BudgetTest, SixteenExplosionsOverTwoHundredPartsGoOnAtTheNextTick)
{
    for (int i = 0; i < 200; i++) brick(1000 + i, (float)(i % 20), 0, (float)(i / 20), 1);
    ASSERT_EQ(run("hits = 0 for i = 1, 16 do\n"
                  "  Explosion.new(10, 0, 5, 50).Hit:Connect(function(p, d) hits = hits + 1 burn(1) end)\n"
                  "end"),
              "");
    std::string err;
    int ticks = 0;
    double longest = 0.0;
    while (eval("hits") != "3200" && ticks < 1000) {
        longest = std::max(longest, longest_of(1, &err));
        ticks++;
    }
    EXPECT_EQ(eval("hits"), "3200") << "every hit, once";
    EXPECT_LE(longest, kBudget + 1.0 + 0.01);
    EXPECT_GE(ticks, 3200 / 9) << "spread over the ticks";
    EXPECT_EQ(err, "");
    tick(1.0f / 60.0f, 3);
    EXPECT_EQ(eval("hits"), "3200");
}

TEST_F(BudgetTest, ErrorLinesComeOncePerFunctionAndCause)
{
    ASSERT_EQ(run("RunModule.Frame:Connect(function() error('boom ' .. math.random(1000)) end)"), "");
    std::string err;
    longest_of(1, &err);
    EXPECT_NE(notice().find("boom "), std::string::npos) << notice();   // the first error is shown on the HUD
    notice_clear();
    longest_of(49, &err);
    EXPECT_EQ(count(err, "[task] error: "), 1) << err;
    EXPECT_EQ(notice(), "") << "the later ones are not shown again";
}

TEST_F(BudgetTest, TheBudgetIsASetting)
{
    script_set_tick_budget_ms(2.0);
    EXPECT_EQ(script_tick_budget_ms(), 2.0);
    ASSERT_EQ(run("n = 0 for i = 1, 10 do RunModule.Frame:Connect(function() n = n + 1 burn(1) end) end"), "");
    std::string err;
    EXPECT_LE(longest_of(1, &err), 3.0);
    EXPECT_EQ(eval("n"), "2") << "the first resume, then while 2 ms last";
    tick(1.0f / 60.0f);
    EXPECT_EQ(eval("n"), "4") << "two of the eight left, first; the new frame's handlers wait behind them";
    script_set_tick_budget_ms(0.0);
    EXPECT_EQ(script_tick_budget_ms(), SCRIPT_TICK_BUDGET_MS_DEFAULT);
}

}  // namespace
