// Tasks and the watchdog: spawn, defer, delay, wait and cancel in step order,
// the slot limit, error texts, the watchdog on an injected clock against every
// way a script tried to run on after its time, fires with no free task slot,
// and coroutines parked until a fake download answers.
#include "tests/support/script_fixture.h"

#include <algorithm>
#include <map>

namespace {

using TaskTest = ScriptFixture;

TEST_F(TaskTest, SpawnRunsBeforeItReturnsAndWaitsResumeInStepOrder)
{
    ASSERT_EQ(run("log = ''"), "");
    ASSERT_NE(start("task.spawn(function() _G.log = log .. 'a' local t = task.wait(0.2) _G.log = log .. 'c' .. string.format('%.3f', t) end)"
                    " _G.log = log .. 'b'"), 0);
    tick(0.1f);
    EXPECT_EQ(eval("log"), "ab");
    tick(0.1f);   // the first step only counts the wait down
    EXPECT_EQ(eval("log"), "ab");
    tick(0.1f);
    EXPECT_EQ(eval("log"), "abc0.200");
}

TEST_F(TaskTest, DelayDeferAndNegativeWaits)
{
    ASSERT_EQ(run("log = '' function add(s) log = log .. s end"), "");
    ASSERT_NE(start("task.delay(0, add, 'z') task.delay(1, add, 'o')"
                    " task.defer(function() add('d') task.defer(add, 'D') end)"
                    " task.spawn(function() local a = task.wait(-5) add('w' .. a) local b = wait(-5) add('g' .. b) end)"), 0);
    tick(0.25f);   // the LocalScript's body: spawned task runs at once until its wait
    EXPECT_EQ(eval("log"), "");
    tick(0.25f);
    EXPECT_EQ(eval("log"), "dzw0.0") << "deferred first, then due tasks in slot order";
    tick(0.25f);
    EXPECT_EQ(eval("log"), "dzw0.0Dg0.0");
    tick(0.25f);
    EXPECT_EQ(eval("log"), "dzw0.0Dg0.0");
    tick(0.25f);
    EXPECT_EQ(eval("log"), "dzw0.0Dg0.0o") << "task.delay(1) after the steps add up to 1 s";
}

TEST_F(TaskTest, CancelStopsAWaitingTaskAndIgnoresOtherCoroutines)
{
    ASSERT_EQ(run("n = 0"), "");
    ASSERT_NE(start("local t = task.spawn(function() while true do _G.n = n + 1 task.wait() end end)"
                    " task.cancel(coroutine.create(print)) task.wait() task.cancel(t)"), 0);
    tick(0.1f, 5);
    EXPECT_EQ(eval("n"), "2");
    EXPECT_EQ(live_tasks(), 0);
    EXPECT_NE(run("task.cancel(5)").find("thread expected"), std::string::npos);
}

TEST_F(TaskTest, ATaskCancellingItselfThenSpawningNeverRunsAgain)
{
    ASSERT_NE(start("task.spawn(function() task.cancel(coroutine.running()) collectgarbage()"
                    " task.spawn(function() _G.x = 1 task.wait(1) end) coroutine.yield() _G.y = 1 end)"), 0);
    tick(0.1f, 4);
    EXPECT_EQ(eval("x"), "1");
    EXPECT_EQ(eval("y"), "nil");
    EXPECT_EQ(live_tasks(), 1) << "the spawned one waits; the cancelled one is gone";
}

TEST_F(TaskTest, SlotLimitAndMainThreadErrors)
{
    ASSERT_EQ(run("for i = 1, 128 do task.defer(task.wait, 100) end"), "");
    EXPECT_EQ(live_tasks(), 128);
    for (const char *fn : {"task.spawn(print)", "task.defer(print)", "task.delay(1, print)"}) {
        std::string err = run(fn);
        EXPECT_NE(err.find("too many tasks (max 128)"), std::string::npos) << fn << ": " << err;
    }
    EXPECT_NE(run("task.spawn(print)").find("task.spawn: too many tasks"), std::string::npos);
    EXPECT_NE(run("task.delay(1, print)").find("task.delay: too many tasks"), std::string::npos);
    EXPECT_NE(run("task.wait()").find("task.wait cannot be called on the main thread"), std::string::npos);
    EXPECT_NE(run("wait()").find("outside a coroutine"), std::string::npos);
    // A fire from the game with every slot taken: the handler cannot start,
    // nothing ends the process and nothing is left on the stack.
    ASSERT_EQ(run("RunModule.Frame:Connect(function() ran = true end)"), "");
    std::string err = stderr_of([&] { tick(0.0f); tick(0.1f); });
    EXPECT_EQ(eval("ran"), "nil");
    EXPECT_NE(err.find("not started: too many tasks"), std::string::npos) << err;
}

// However a task ends, the tick goes on stepping the tasks still live, and a
// task spawned after all have ended is stepped too.
TEST_F(TaskTest, TasksStillLiveRunOnHoweverTheOthersEnd)
{
    const char *endings[] = {
        "task.spawn(function() task.wait() end)",
        "task.spawn(function() task.wait() error('x', 0) end)",
        "local t = task.delay(5, print) task.spawn(function() task.cancel(t) end)",
        "task.spawn(function() task.wait() task.cancel(coroutine.running()) end)",
        "task.cancel(task.defer(print))",
        "task.defer(print) task.delay(0, print)",
        "task.spawn(function() task.wait() while true do end end)",   // the watchdog ends it
        "RunModule.Frame:Once(function() task.wait() end)",
    };
    for (const char *ending : endings) {
        SCOPED_TRACE(ending);
        remake();
        clock_step_ms = 0.0;
        ASSERT_EQ(run("n = 0 survivor = task.spawn(function() while true do n = n + 1 task.wait() end end)"), "");
        ASSERT_EQ(run(ending), "");
        clock_step_ms = 1.0;
        stderr_of([&] { tick(0.1f, 3); });
        clock_step_ms = 0.0;
        EXPECT_EQ(eval("n"), "4");
        EXPECT_EQ(live_tasks(), 1) << "the survivor alone";
        ASSERT_EQ(run("task.cancel(survivor) m = 0 task.spawn(function() while true do m = m + 1 task.wait() end end)"), "");
        tick(0.1f, 2);
        EXPECT_EQ(eval("m"), "3");
    }
}

TEST_F(TaskTest, TaskErrorsReportSafeTexts)
{
    struct Case { const char *body, *line, *notice; } cases[] = {
        {"error('boom', 0)", "[task] error: boom\n", "boom|6"},
        {"error({})", "[task] error: ?\n", "?|6"},
        {"error(nil)", "[task] error: ?\n", "?|6"},
        {"error('', 0)", "[task] error: \n", nullptr},   // the line, but no empty notice
    };
    for (const Case &c : cases) {
        notice_clear();
        std::string err = stderr_of([&] { ASSERT_EQ(run(std::string("task.spawn(function() ") + c.body + " end)"), ""); });
        EXPECT_EQ(err, c.line) << c.body;
        EXPECT_EQ(notice(), c.notice ? c.notice : "") << c.body;
        EXPECT_EQ(live_tasks(), 0);
    }
    // A LocalScript that fails with an empty message says nothing at all.
    notice_clear();
    ASSERT_NE(start("error('', 0)"), 0);
    EXPECT_EQ(stderr_of([&] { tick(0.1f); }), "");
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(script_running_count(e), 0);
}

// Each way a script tried to keep running after the watchdog fired. Without
// the sound watchdog these loop for ever (the test then hangs).
TEST_F(TaskTest, WatchdogEndsEveryEscapeAndTheFrameGoesOn)
{
    clock_step_ms = 1.0;   // every clock read is a millisecond later
    // alive: the other script's runs in three ticks. A timed-out run spends its
    // tick's budget: a spinning LocalScript runs after the other script in the
    // tick, a Frame handler before it, which then runs first at the next tick.
    struct Escape {
        const char *body, *alive;
    } escapes[] = {
        {"while true do end", "3"},
        {"pcall(function() while true do end end) while true do end", "3"},
        {"while true do pcall(function() while true do end end) end", "3"},
        {"task.spawn(function() while true do end end) while true do end", "3"},
        {"xpcall(error, function() while true do end end) while true do end", "3"},
        {"while true do xpcall(function() while true do end end, function() while true do end end) end", "3"},
        {"local co = coroutine.create(function() while true do end end) coroutine.resume(co) while true do end", "3"},
        {"while true do coroutine.resume(old) end", "3"},
        {"local f = coroutine.wrap(function() while true do end end) while true do pcall(f) end", "3"},
        {"do local x <close> = setmetatable({}, {__close = function() while true do end end}) while true do end end", "3"},
        {"while true do pcall(string.rep, 'x', 1e6) end", "3"},
        {"RunModule.Frame:Connect(function() while true do end end)", "2"},
        {"coroutine.close(closing) while true do end", "3"},
        {"while true do pcall(string.find, string.rep('a', 30), string.rep('a*', 10) .. 'b') end", "3"},
    };
    for (const Escape &escape : escapes) {
        const char *body = escape.body;
        remake();
        ASSERT_EQ(run("old = coroutine.create(function() while true do end end) alive = 0"
                      " closing = coroutine.create(function()"
                      "   local x <close> = setmetatable({}, {__close = function() while true do end end})"
                      "   coroutine.yield() end)"
                      " coroutine.resume(closing)"), "");
        ASSERT_NE(start("while true do _G.alive = alive + 1 task.wait() end"), 0);
        ASSERT_NE(start(body), 0) << body;
        std::string err = stderr_of([&] { tick(0.1f, 3); });
        EXPECT_NE(err.find("[Lua] watchdog: script timed out"), std::string::npos) << body;
        EXPECT_NE(err.find("script timed out after"), std::string::npos) << body << err;
        EXPECT_EQ(eval("alive"), escape.alive) << "the other script keeps running: " << body;
        EXPECT_LE(script_running_count(e), 1) << body;
    }
}

TEST_F(TaskTest, WatchdogTripsOnTheClockOrOnTheSampleCount)
{
    clock_step_ms = 10.0;   // every hook sample reads 10 ms later
    ASSERT_NE(start("_G.n = 0 while true do _G.n = n + 1 end"), 0);
    std::string err = stderr_of([&] { tick(0.1f); });
    EXPECT_NE(err.find("hook samples"), std::string::npos);
    EXPECT_LT(std::stoi(eval("n")), 200000) << "80 ms of a 10 ms clock are a few samples";
    clock_step_ms = 0.0;
    ASSERT_NE(start("m = 0 while true do m = m + 1 end"), 0);
    err = stderr_of([&] { tick(0.1f); });
    EXPECT_NE(err.find("1000 hook samples"), std::string::npos) << err;
    EXPECT_EQ(script_running_count(e), 0);
}

// Outside the tick a run reads the clock first at its first sample, or at a
// coroutine it resumes before that: the time up to there is its own either
// way, so a handler fired between ticks that does so is struck for its
// timeouts, and its third stops it.
TEST_F(TaskTest, AHandlerFiredBetweenTicksIsStruckThoughItResumedACoroutineFirst)
{
    clock_step_ms = 1.0;
    ASSERT_EQ(run("runs = 0 MessageModule.MessageFromServer:Connect(load('return function() runs = runs + 1"
                  " coroutine.resume(coroutine.create(function() end)) while true do end end', '=spinner')())"), "");
    std::string err = stderr_of([&] {
        for (int i = 0; i < 4; i++) script_fire_message_from_server(e, "m", nullptr, 0);
    });
    EXPECT_NE(err.find("spinner:1 stopped: it timed out 3 times"), std::string::npos) << err;
    EXPECT_EQ(eval("runs"), "3") << "stopped: the fourth fire starts nothing";
    EXPECT_EQ(live_tasks(), 0);
}

TEST_F(TaskTest, StringRepIsBoundedByTheCapAndTheClock)
{
    clock_step_ms = 50.0;
    ASSERT_NE(start("while true do local s = string.rep('x', 4e6) end"), 0);
    std::string err = stderr_of([&] { tick(0.1f); });
    EXPECT_NE(err.find("timed out"), std::string::npos) << err;
    std::string err2 = run("return string.rep('x', 1 << 28)");
    EXPECT_NE(err2.find("not enough memory"), std::string::npos) << err2;
}

// A function that allocates past the cap gets "not enough memory" and is
// stopped at once, however it catches the error; what it kept is collected
// and the other script's ticks go on, with room for a new LocalScript.
TEST_F(TaskTest, AScriptPastTheMemoryCapIsStoppedAndItsHeapComesBack)
{
    const size_t cap = 8u << 20;
    struct Case { const char *culprit, *stopped; } cases[] = {
        {"local keep = {} RunModule.Frame:Connect(function() for i = 1, 20000 do keep[#keep + 1] = {} end end)",
         "stopped: not enough memory"},
        {"keep = {} RunModule.Frame:Connect(function()"
         " pcall(function() for i = 1, 20000 do keep[#keep + 1] = {} end end) end)",
         "stopped: not enough memory"},
        {"local keep = {} task.spawn(function() while true do"
         " pcall(function() for i = 1, 20000 do keep[#keep + 1] = {} end end) task.wait() end end)",
         "stopped: not enough memory"},
        {"local keep = {} while true do pcall(function() for i = 1, 20000 do keep[#keep + 1] = {} end end) wait() end",
         "LocalScript error: not enough memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.culprit);
        script_set_memory_cap(cap);
        remake();
        ASSERT_EQ(run("alive = 0"), "");
        ASSERT_NE(start("while true do _G.alive = alive + 1 local t = {1, 2, 3} wait() end"), 0);
        ASSERT_NE(start(c.culprit), 0);
        std::string err = stderr_of([&] { tick(0.02f, 40); });
        EXPECT_NE(err.find(c.stopped), std::string::npos) << err;
        EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
        EXPECT_LT(script_memory_used(e), cap / 4) << "what the stopped script kept was collected";
        EXPECT_EQ(eval("alive"), "40") << "the other script ran at every tick";
        EXPECT_EQ(live_tasks(), 0);
        EXPECT_NE(start("_G.late = true"), 0);
        tick(0.02f);
        EXPECT_EQ(eval("late"), "true");
    }
}

// A LocalScript fills the heap to just under the cap and then only waits;
// eight others each make a little garbage a tick, a 20 kB string among it,
// which no longer fits once a collection has run, and one keeps a megabyte.
// The holder is the one stopped, with Lua's memory message, and the nine
// others run at every tick with their right results. What it kept in the
// shared globals stays; what it kept in its own environment is freed.
TEST_F(TaskTest, AScriptHoldingTheHeapIsTheOneStoppedAndTheOthersGoOn)
{
    const size_t cap = 8u << 20;
    struct Case { const char *table; bool shared; } cases[] = {{"_G.hold", true}, {"hold", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        script_set_memory_cap(cap);
        remake();
        for (int k = 1; k <= 8; k++)
            ASSERT_NE(start("local n = 0 while true do local t = {} for i = 1, 8 do t[i] = i * 2 end"
                            " local s = string.rep('g', 20000 + " + std::to_string(k) + ") n = n + 1"
                            " _G.r" + std::to_string(k) + " = n .. ':' .. #t .. ':' .. #s wait() end"),
                      0);
        // One more keeps a megabyte of its own: it did not fill the heap, and is not stopped for it.
        ASSERT_NE(start("local keep = {} for i = 1, 1000 do keep[i] = string.rep('k', 1000) .. i end"
                        " _G.kept = 0 while true do _G.kept = kept + #keep wait() end"),
                  0);
        const std::string target = std::to_string(cap / 1024 - 12), table = c.table;
        ASSERT_NE(start(table + " = {} local h = " + table + " for j = 1, 12000 do h[j] = false end local i = 0"
                        " while true do collectgarbage() local c = collectgarbage('count')"
                        " if c >= " + target + " then break end"
                        " for j = 1, math.max(1, math.floor((" + target + " - c) / 2.5)) do"
                        " i = i + 1 h[i] = string.rep('x', 1000) .. i end end"
                        " _G.filled = i _G.waits = 0 while true do _G.waits = waits + 1 wait() end"),
                  0);
        const int ticks = 40;
        std::string err = stderr_of([&] { tick(1.0f / 60.0f, ticks); });
        EXPECT_GT(std::stoi(eval("filled")), 5000) << "the holder filled the heap";
        EXPECT_NE(err.find("LocalScript error: not enough memory"), std::string::npos) << err;
        EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
        EXPECT_LT(std::stoi(eval("waits")), 3) << "the holder was stopped";
        EXPECT_EQ(script_running_count(e), 9);
        EXPECT_EQ(eval("kept"), std::to_string(ticks * 1000)) << "the script keeping a megabyte ran at every tick";
        for (int k = 1; k <= 8; k++)
            EXPECT_EQ(eval("r" + std::to_string(k)), std::to_string(ticks) + ":8:" + std::to_string(20000 + k)) << k;
        if (c.shared) {
            EXPECT_EQ(eval("#hold"), "12000") << "what it kept in the shared table stays";
            EXPECT_GT(script_memory_used(e), cap - cap / 8);
        } else {
            EXPECT_EQ(eval("hold"), "nil");
            EXPECT_LT(script_memory_used(e), cap / 2) << "what it kept in its own environment was freed";
        }
        // A later script starts and runs beside what is left.
        EXPECT_NE(start("_G.late = true"), 0);
        tick();
        EXPECT_EQ(eval("late"), "true");
    }
}

// A handler is charged to the script that connected it (or whose environment
// defines it), not to the run that fired its event: A's handler fills the
// shared globals to just under the cap when B parents a part to the
// workspace, or when the game reports a touch of A's part; a third script's
// megabyte string then passes the cap. A holds the heap and is the one
// stopped; B runs at every tick.
TEST_F(TaskTest, AHandlerIsChargedToTheScriptThatConnectedIt)
{
    const size_t cap = 8u << 20;
    const std::string target = std::to_string(cap / 1024 - 12);
    const std::string fill = " hold = {} local h = hold for j = 1, 12000 do h[j] = false end local i = 0"
                             " while true do collectgarbage() local c = collectgarbage('count')"
                             " if c >= " + target + " then break end"
                             " for j = 1, math.max(1, math.floor((" + target + " - c) / 2.5)) do"
                             " i = i + 1 h[i] = string.rep('x', 1000) .. i end end _G.filled = i";
    struct Case { const char *how, *handler, *end; bool touch; } cases[] = {
        {"connected", "workspace.ChildAdded:Connect(function()", " end)", false},
        {"defined", "function Touched()", " end", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        script_set_memory_cap(cap);
        remake();
        int32_t part = brick(9);
        ASSERT_NE(start(c.handler + fill + c.end + " _G.a = 0 while true do _G.a = a + 1 wait() end", part), 0);
        ASSERT_NE(start("local p = Instance.new('Part') p.Parent = workspace"
                        " _G.b = 0 while true do local t = {} for i = 1, 8 do t[i] = i end _G.b = b + #t // 8 wait() end"),
                  0);
        tick();
        if (c.touch) script_fire_touched(e, part);
        ASSERT_GT(std::stoi(eval("filled")), 5000) << "the handler filled the heap";
        EXPECT_GT(e->account_bytes[1], cap / 2) << "A's handler holds it";
        EXPECT_LT(e->account_bytes[2], cap / 8) << "B only fired the event";
        ASSERT_NE(start("local s = string.rep('c', 1 << 20) _G.c = #s"), 0);
        const int ticks = 10;
        std::string err = stderr_of([&] { tick(1.0f / 60.0f, ticks); });
        EXPECT_EQ(eval("c"), std::to_string(1 << 20));
        EXPECT_NE(err.find("LocalScript error: not enough memory"), std::string::npos) << err;
        EXPECT_EQ(eval("b"), std::to_string(ticks + 1)) << "B ran at every tick";
        EXPECT_LT(std::stoi(eval("a")), 3) << "A was stopped";
        EXPECT_EQ(script_running_count(e), 1);
    }
}

// A's handler runs inside B's run whenever B parents a new part to the
// workspace, and faults there: it fills the heap (400 strings of a kilobyte
// a fire, 16 MB cap), or it loops for ever. The fault ends the handler's task
// and is charged to A, with the line that names A's chunk; B goes on from the
// parenting at every tick. With three handlers looping, the two a fire starts
// after the first one's timeout wait for the next ticks, so that no tick holds
// the clock for more than B's run and one handler's; B goes on.
TEST_F(TaskTest, AHandlersFaultInsideAnotherScriptsRunEndsOnlyTheHandler)
{
    const std::string loop = "workspace.ChildAdded:Connect(function() _G.fills = fills + 1 while true do end end)";
    struct Case {
        const char *fault;
        std::string handler;
        const char *line;
        double clock_step_ms;
        int ticks;
        bool every_tick;   // B runs at every tick: nothing waits for the tick's budget
    } cases[] = {
        {"heap", "local keep = {} workspace.ChildAdded:Connect(function() _G.fills = fills + 1"
                 " for i = 1, 400 do keep[#keep + 1] = string.rep('a', 1000) .. i end end)",
         "stopped: not enough memory", 0.0, 60, true},
        {"loop", loop, "stopped: it timed out 3 times", 1.0, 6, true},
        {"three loops", loop + "\n" + loop + "\n" + loop, "stopped: it timed out 3 times", 1.0, 16, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        script_set_memory_cap(16u << 20);
        remake();
        clock_step_ms = c.clock_step_ms;
        ASSERT_EQ(run("fills, b = 0, 0"), "");
        ASSERT_NE(start("-- A\n" + c.handler + " while true do wait() end"), 0);
        ASSERT_NE(start("-- B\nwhile true do local p = Instance.new('Part') p.Parent = workspace"
                        " _G.b = b + 1 wait() end"),
                  0);
        double longest = 0.0;
        std::string err = stderr_of([&] {
            for (int i = 0; i < c.ticks; i++) {
                double before = clock_ms;
                tick();
                longest = std::max(longest, clock_ms - before);
            }
        });
        EXPECT_NE(err.find("[string \"-- A...\"]:2 " + std::string(c.line)), std::string::npos) << err;
        EXPECT_EQ(err.find("-- B"), std::string::npos) << err;
        EXPECT_LE(longest, 2 * SCRIPT_WATCHDOG_MS + 10.0);
        const std::string b = eval("b"), fills = eval("fills");
        if (c.every_tick) EXPECT_EQ(b, std::to_string(c.ticks)) << "B ran on from the parenting at every tick";
        tick(1.0f / 60.0f, 2);
        EXPECT_EQ(eval("fills"), fills) << "the handlers are stopped";
        EXPECT_EQ(eval("b"), std::to_string(std::stoi(b) + 2));
        EXPECT_EQ(live_tasks(), 0);
    }
}

// The clock of the next test: each emergency collection takes 100 ms on it
// (read at the refusal and again at the retry, between which Lua collects).
ScriptEngine *g_collecting;
int g_collections, g_reads_refused;
double g_collect_clock_ms;
double collect_clock()
{
    if (!g_collecting || !g_collecting->refused.pending) g_reads_refused = 0;
    else if (++g_reads_refused == 2) {
        g_collect_clock_ms += 100.0;
        g_collections++;
    }
    return g_collect_clock_ms;
}

// The collect_clock host on engine e, from 1000 ms with no collection yet.
void collect_clock_install(ScriptEngine *e)
{
    g_collecting = e;
    g_collections = g_reads_refused = 0;
    g_collect_clock_ms = 1000.0;
    ScriptHost host = {collect_clock, nullptr, nullptr, nullptr, nullptr};
    script_set_host(&host);
}

// An emergency collection's time is charged to no run: beside data held near
// the cap, a script whose garbage fills the rest in one run goes on through
// collections that take 100 ms each, and is not ended as timed out.
TEST_F(TaskTest, AnEmergencyCollectionsTimeIsNoRunsTime)
{
    script_set_memory_cap(8u << 20);
    remake();
    ASSERT_EQ(run("held = {} for i = 1, 7000 do held[i] = string.rep('h', 1000) .. i end"), "");
    lua_gc(L, LUA_GCCOLLECT);
    collect_clock_install(e);
    ASSERT_NE(start("local n = 0 for i = 1, 60000 do local t = {i} n = n + 1 end _G.done = n"), 0);
    std::string err = stderr_of([&] { tick(); });
    script_set_host(nullptr);
    g_collecting = nullptr;
    EXPECT_GE(g_collections, 1) << "the garbage met the limit";
    EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
    EXPECT_EQ(eval("done"), "60000");
    EXPECT_EQ(eval("#held"), "7000");
}

// Beside data held near the cap by no script, a Frame handler that makes
// garbage without end meets the limit every few strings, each collection
// 100 ms on the clock: no more than the watchdog's period of their time
// comes off its clock, so each of its runs holds the tick no longer than
// twice the period (80 ms) and one collection, and its third timeout stops it.
TEST_F(TaskTest, TheCollectionsTimeTakenOffARunIsBounded)
{
    script_set_memory_cap(8u << 20);
    remake();
    ASSERT_EQ(run("held = {} for i = 1, 7000 do held[i] = string.rep('h', 1000) .. i end"
                  " RunModule.Frame:Connect(load('return function() _G.runs = (runs or 0) + 1"
                  " while true do local s = string.rep(\"x\", 10000) end end', '=churn')())"),
              "");
    lua_gc(L, LUA_GCCOLLECT);
    collect_clock_install(e);
    std::string err = stderr_of([&] {
        for (int i = 0; i < 4; i++) {
            double before = g_collect_clock_ms;
            tick();
            EXPECT_LE(g_collect_clock_ms - before, 2 * 80.0 + 100.0) << "tick " << i;
        }
    });
    script_set_host(nullptr);
    g_collecting = nullptr;
    EXPECT_GE(g_collections, 3) << "every run met the limit";
    EXPECT_NE(err.find("script timed out after"), std::string::npos) << err;
    EXPECT_NE(err.find("churn:1 stopped: it timed out 3 times"), std::string::npos) << err;
    EXPECT_EQ(eval("runs"), "3");
    EXPECT_EQ(eval("#held"), "7000");
}

// A Frame handler that a LocalScript connected before it ended fills the
// shared globals to within 40 kB of the cap, then makes 1 kB strings without
// end. The first collection that leaves the heap held stops it with Lua's
// memory error, as a LocalScript holding the heap is stopped: that tick
// holds the clock for that one collection, and the eight scripts beside it
// go on at every tick but the one it spent.
TEST_F(TaskTest, AHandlerKeepingTheHeapAtTheCapIsStoppedAsAHolderIs)
{
    const size_t cap = 8u << 20;
    script_set_memory_cap(cap);
    remake();
    for (int k = 1; k <= 8; k++)
        ASSERT_NE(start("local n = 0 while true do local t = {} for i = 1, 8 do t[i] = i * 2 end"
                        " n = n + 1 _G.r" + std::to_string(k) + " = n wait() end"),
                  0);
    const std::string target = std::to_string(cap / 1024 - 40);
    ASSERT_NE(start("_G.hold = {} local h, i = _G.hold, 0 for j = 1, 12000 do h[j] = false end"
                    " RunModule.Frame:Connect(function() if not _G.filled then"
                    " while true do collectgarbage() local c = collectgarbage('count')"
                    " if c >= " + target + " then break end"
                    " for j = 1, math.max(1, math.floor((" + target + " - c) / 2.5)) do"
                    " i = i + 1 h[i] = string.rep('x', 1000) .. i end end _G.filled = i end"
                    " _G.loops = (loops or 0) + 1 while true do local s = string.rep('x', 1000) end end)"),
              0);
    collect_clock_install(e);
    const int ticks = 12;
    double longest = 0.0;
    std::string err = stderr_of([&] {
        for (int i = 0; i < ticks; i++) {
            double before = g_collect_clock_ms;
            tick();
            longest = std::max(longest, g_collect_clock_ms - before);
        }
    });
    script_set_host(nullptr);
    g_collecting = nullptr;
    EXPECT_GT(std::stoi(eval("filled")), 5000) << "the handler filled the heap";
    EXPECT_EQ(eval("loops"), "1") << "stopped in its first run at the cap";
    EXPECT_NE(err.find("stopped: not enough memory"), std::string::npos) << err;
    EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
    EXPECT_LE(longest, 100.0) << "one collection";
    EXPECT_EQ(script_running_count(e), 8);
    for (int k = 1; k <= 8; k++) EXPECT_GE(std::stoi(eval("r" + std::to_string(k))), ticks - 2) << k;
    EXPECT_EQ(eval("type(hold[filled])"), "string") << "what it kept in the shared table stays";
}

// ---- parked until an answer ----------------------------------------------------------

int32_t g_ticket;

int fake_fetch(lua_State *L)
{
    g_ticket = script_await_park(L);
    return lua_yield(L, 0);
}

void push_answer(lua_State *co, void *user)
{
    lua_pushinteger(co, *(int *)user);
    lua_pushliteral(co, "done");
}

TEST_F(TaskTest, ACoroutineParksUntilTheDownloadAnswers)
{
    lua_pushcfunction(L, fake_fetch);
    lua_setglobal(L, "fetch");
    EXPECT_NE(run("fetch()").find("main thread"), std::string::npos);
    ASSERT_NE(start("_G.a, _G.b = fetch() _G.c = task.wait(0.5)"), 0);
    tick(0.1f, 3);
    EXPECT_EQ(eval("a"), "nil");
    EXPECT_TRUE(script_await_is_parked(e->local_scripts[0].co));
    int answer = 42;
    EXPECT_TRUE(script_await_finish(g_ticket, push_answer, &answer));
    EXPECT_EQ(eval("a .. b"), "42done");
    EXPECT_FALSE(script_await_finish(g_ticket, push_answer, &answer)) << "a ticket answers once";
    tick(0.5f, 2);
    EXPECT_EQ(eval("c"), "0.5");
    EXPECT_EQ(script_running_count(e), 0);

    ASSERT_EQ(run("task.spawn(function() d = fetch() end)"), "");
    EXPECT_EQ(live_tasks(), 1);
    tick(0.1f, 2);
    EXPECT_EQ(live_tasks(), 1) << "parked, not resumed by the scheduler";
    EXPECT_TRUE(script_await_finish(g_ticket, push_answer, &answer));
    EXPECT_EQ(eval("d"), "42");
    EXPECT_EQ(live_tasks(), 0);

    ASSERT_EQ(run("task.spawn(fetch)"), "");
    int32_t stale = g_ticket;
    remake();
    EXPECT_FALSE(script_await_finish(stale, push_answer, &answer)) << "the engine that parked it is gone";
}

TEST_F(TaskTest, ACancelledTaskIsNotResumedByItsAnswer)
{
    lua_pushcfunction(L, fake_fetch);
    lua_setglobal(L, "fetch");
    ASSERT_EQ(run("t = task.spawn(function() fetch() _G.ran = true end)"), "");
    int32_t ticket = g_ticket;
    ASSERT_EQ(run("task.cancel(t)"), "");
    int answer = 1;
    EXPECT_FALSE(script_await_finish(ticket, push_answer, &answer)) << "its question was dropped with it";
    tick(0.1f, 2);
    EXPECT_EQ(eval("ran"), "nil");
    EXPECT_EQ(live_tasks(), 0);
}

// A wait where Lua cannot yield raises there and leaves nothing behind: a
// script that catches it, a LocalScript body or a task, then waits as usual,
// and a later fire of the event it tried to wait on resumes nothing.
TEST_F(TaskTest, AWaitThatCannotYieldLeavesNothingParked)
{
    const char *places[] = {
        "local m = Instance.new('ModuleScript') m.Source = 'w() return 1' require(m)",
        "table.sort({3, 1, 2}, function(a, b) w() return a < b end)",
        "string.gsub('ab', '.', function(c) w() end)",
        "tostring(setmetatable({}, {__tostring = function() w() return 'x' end}))",
    };
    const char *waits[] = {
        "MessageModule.MessageFromServer:Wait()", "wait(1)", "task.wait(1)", "fetch()",
    };
    for (const char *place : places)
        for (const char *wait : waits)
            for (bool in_task : {false, true}) {
                SCOPED_TRACE(std::string(place) + " / " + wait + (in_task ? " / in a task" : " / in the body"));
                remake();
                lua_pushcfunction(L, fake_fetch);
                lua_setglobal(L, "fetch");
                ASSERT_EQ(run(std::string("n, loops, got = 0, 0, '' function w() ") + wait + " end"), "");
                std::string body = std::string("local ok, err = pcall(function() ") + place + " end) _G.err = err"
                                   " for i = 1, 3 do local t = wait(0.1) _G.got = got .. type(t) _G.n = n + 1 end"
                                   " while true do _G.loops = loops + 1 task.wait() end";
                ASSERT_NE(start(in_task ? "task.spawn(function() " + body + " end)" : body), 0);
                tick(0.05f, 4);
                script_fire_message_from_server(e, "m", nullptr, 0);
                tick(0.05f, 12);
                EXPECT_NE(eval("err").find("attempt to yield across a C-call boundary"), std::string::npos) << eval("err");
                EXPECT_EQ(eval("n"), "3");
                EXPECT_EQ(eval("got"), "numbernumbernumber") << "each wait returned its own time";
                EXPECT_GT(std::stoi(eval("loops")), 3);
                EXPECT_EQ(e->waiting, 0) << "no coroutine marked as waiting on an event";
                for (const LocalScriptSlot &s : e->local_scripts) EXPECT_FALSE(s.co && script_await_is_parked(s.co));
            }
}

// Two LocalScripts parked in this engine and one in a second: whatever is
// answered (once, twice, a stale ticket) and whichever engine goes, the ones
// still parked stay parked, and the tick leaves them alone.
std::map<lua_State *, int32_t> g_tickets;

int fetch_by_coroutine(lua_State *L)
{
    int32_t ticket = script_await_park(L);
    g_tickets[L] = ticket;
    return lua_yield(L, 0);
}

TEST_F(TaskTest, WhatIsAnsweredOrForgottenLeavesTheOthersParked)
{
    struct Case {
        const char *answers;   // LocalScript slots answered in turn
        bool destroy_other;    // the second engine is destroyed after them
        const char *reached;   // how far each body got: s0, s1
        bool parked[3];        // slot 0, slot 1, the second engine's
    } cases[] = {
        {"", false, "0 0", {true, true, true}},
        {"0", false, "1 0", {false, true, true}},
        {"1", false, "0 1", {true, true, true}},       // answered, then parked again
        {"11", false, "0 2", {true, false, true}},
        {"00", false, "1 0", {false, true, true}},     // the second answer is stale
        {"", true, "0 0", {true, true, false}},
        {"0", true, "1 0", {false, true, false}},
        {"011", true, "1 2", {false, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("answers '") + c.answers + "'" + (c.destroy_other ? ", other engine destroyed" : ""));
        remake();
        g_tickets.clear();
        ScriptEngine *other = script_engine_create(nullptr);
        for (lua_State *S : {L, other->state}) {
            lua_pushcfunction(S, fetch_by_coroutine);
            lua_setglobal(S, "fetch");
        }
        ASSERT_NE(start("_G.s0 = 0 fetch() _G.s0 = 1"), 0);
        ASSERT_NE(start("_G.s1 = 0 fetch() _G.s1 = 1 fetch() _G.s1 = 2"), 0);
        ASSERT_NE(script_engine_start_local_script(other, -1, -1, "fetch()"), 0);
        tick(0.1f, 2);
        script_engine_tick(other, 0.1f);
        script_engine_tick(other, 0.1f);
        lua_State *co[3] = {e->local_scripts[0].co, e->local_scripts[1].co, other->local_scripts[0].co};
        for (lua_State *parked : co) ASSERT_TRUE(script_await_is_parked(parked));
        int answer = 7;
        for (const char *a = c.answers; *a; a++) script_await_finish(g_tickets[co[*a - '0']], push_answer, &answer);
        if (c.destroy_other) script_engine_destroy(other);
        tick(0.1f, 2);
        EXPECT_EQ(eval("s0 .. ' ' .. s1"), c.reached);
        for (int i = 0; i < 2; i++) EXPECT_EQ(script_await_is_parked(e->local_scripts[i].co), c.parked[i]) << "slot " << i;
        if (!c.destroy_other) {
            EXPECT_EQ(script_await_is_parked(other->local_scripts[0].co), c.parked[2]);
            script_engine_destroy(other);
        }
    }
}

}  // namespace
