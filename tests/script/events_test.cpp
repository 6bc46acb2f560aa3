// Events and LocalScripts: Connect, Once, Wait and DisconnectAll, stale
// connections of a reused slot, nested fires, waiters that end inside a fire;
// private environments, wait timing, the slot limit and require.
#include "tests/support/script_fixture.h"

#include <cstdlib>
#include <cstring>

namespace {

using EventTest = ScriptFixture;

// Moves the engine on by one 0.1 s tick, during which RunModule.Frame fires once; the tests count
// on exactly one handler call from it.
void fire_frame(ScriptFixture *f) { f->tick(0.1f); }

TEST_F(EventTest, OnceRunsOnceEvenWhenItsHandlerFiresAgain)
{
    ASSERT_EQ(run("n = 0 ev = RunModule.Frame"
                  " MessageModule.MessageFromServer:Once(function() n = n + 1 end)"), "");
    // The handler is removed by the first of these fires, so the second and third find nothing to
    // call and n stays at 1. A null payload of length 0 is a valid message.
    for (int i = 0; i < 3; i++) script_fire_message_from_server(e, "m", nullptr, 0);
    EXPECT_EQ(eval("n"), "1");
    ASSERT_EQ(run("k = 0 local ev = InputModule.BuiltinButtonPressed"
                  " ev:Connect(function(d) k = k + 1 if d < 3 then end end)"), "");
    // Neither running chunks nor firing events may leave values on the main Lua stack, or they
    // would pile up over a session.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(EventTest, ConnectLimitSlotReuseAndStaleConnections)
{
    // Fills the event up to its limit of 64. The connections go into the global cs so that a later
    // chunk can reach one of them.
    ASSERT_EQ(run("ev = RunModule.Frame cs = {} hits = ''"
                  " for i = 1, 64 do cs[i] = ev:Connect(function() end) end"), "");
    EXPECT_NE(run("ev:Connect(print)").find("Event:Connect -- too many connections (max 64)"), std::string::npos);
    // The second Disconnect must do nothing. With 63 handlers still connected, fresh can only take
    // the place that old gave up.
    ASSERT_EQ(run("old = cs[5] old:Disconnect() old:Disconnect()"
                  " fresh = ev:Connect(function() hits = hits .. 'f' end)"), "");
    EXPECT_EQ(eval("old.Connected"), "false");
    EXPECT_EQ(eval("fresh.Connected"), "true");
    // old now refers to a place that belongs to another handler. Disconnecting by position alone
    // would remove fresh, so a connection has to know that its own handler is gone.
    ASSERT_EQ(run("old:Disconnect()"), "") << "a stale connection";
    EXPECT_EQ(eval("fresh.Connected"), "true") << "the reused slot's new handler stays";
    fire_frame(this);
    EXPECT_EQ(eval("hits"), "f");
    EXPECT_EQ(eval("fresh.Other"), "nil");
    EXPECT_EQ(eval("ev.Other"), "nil");
    // Dropping the Lua references shows that the event, not the connection object, keeps the
    // handler alive. Objects with finalizers need a second full collection before their memory
    // goes, hence the lua_gc call that follows.
    ASSERT_EQ(run("cs = nil old = nil fresh = nil collectgarbage()"), "");
    lua_gc(L, LUA_GCCOLLECT);
    fire_frame(this);
    EXPECT_EQ(eval("hits"), "ff") << "a collected connection leaves its handler connected";
}

TEST_F(EventTest, WaitReturnsTheFireAndAWaiterFiredTwiceResumesOnce)
{
    EXPECT_NE(run("RunModule.Frame:Wait()").find("Event:Wait cannot be called on the main thread"), std::string::npos);
    // The results go through _G because the script's own globals are private. The final wait(100)
    // keeps the script alive but parked on a timer, so the second fire meets a script that has
    // left the event's waiters.
    ASSERT_NE(start("local name, v = MessageModule.MessageFromServer:Wait() _G.got = name .. tostring(v.data_len)"
                    " _G.count = (count or 0) + 1 wait(100)"), 0);
    // A started script first runs in the next tick. Without this one it would not be waiting yet
    // and both fires would pass it by.
    tick(0.1f);
    script_fire_message_from_server(e, "hello", (const uint8_t *)"ab", 2);
    script_fire_message_from_server(e, "again", nullptr, 0);
    EXPECT_EQ(eval("got"), "hello2");
    EXPECT_EQ(eval("count"), "1");
    // The 33rd task fails inside its own coroutine, so its error arrives on stderr and not in
    // run's result. The other 32 stay parked.
    std::string err = stderr_of([&] { run("for i = 1, 33 do task.spawn(function() RunModule.Frame:Wait() end) end"); });
    EXPECT_NE(err.find("Event:Wait: too many waiters (max 32)"), std::string::npos) << err;
    EXPECT_EQ(live_tasks(), 32);
}

TEST_F(EventTest, NestedFiresRunInsideTheirHandler)
{
    // The message handler connects to another event while its own is firing, and the Frame handler
    // yields halfway through, between writing '<' and '>'.
    ASSERT_EQ(run("log = ''"
                  " MessageModule.MessageFromServer:Connect(function(n) log = log .. n"
                  "   if n == 'outer' then InputModule.BuiltinButtonPressed:Connect(function() end) end end)"
                  " RunModule.Frame:Connect(function() log = log .. '<' task.wait() log = log .. '>' end)"), "");
    script_fire_message_from_server(e, "outer", nullptr, 0);
    script_fire_message_from_server(e, "inner", nullptr, 0);
    EXPECT_EQ(eval("log"), "outerinner");
    tick(0.1f);
    tick(0.1f);
    // Both '>' are there after two ticks, so the second handler's task.wait() returned within the
    // tick that called it.
    EXPECT_EQ(eval("log"), "outerinner<><>");
}

TEST_F(EventTest, DisconnectAllEndsTheParkedTasksAndScripts)
{
    ASSERT_NE(start("MessageModule.MessageFromServer:Wait() _G.resumed = true"), 0);
    ASSERT_EQ(run("for i = 1, 3 do task.spawn(function() MessageModule.MessageFromServer:Wait() resumed = true end) end"), "");
    tick(0.1f);
    // Spawned tasks and LocalScripts are counted apart: three tasks here, one script below, all
    // waiting on the same event.
    EXPECT_EQ(live_tasks(), 3);
    EXPECT_EQ(script_running_count(e), 1);
    ASSERT_EQ(run("MessageModule.MessageFromServer:DisconnectAll()"), "");
    EXPECT_EQ(live_tasks(), 0) << "no task is parked at -1 for ever";
    EXPECT_EQ(script_running_count(e), 0);
    script_fire_message_from_server(e, "late", nullptr, 0);
    tick(0.1f);
    EXPECT_EQ(eval("resumed"), "nil");
}

TEST_F(EventTest, ALocalScriptEndingInsideAFireFreesItsSlot)
{
    ASSERT_NE(start("MessageModule.MessageFromServer:Wait()"), 0);
    // Level 0 keeps the position out of the error text, so the expected messages below can be
    // matched literally.
    ASSERT_NE(start("MessageModule.MessageFromServer:Wait() error('after the wait', 0)"), 0);
    tick(0.1f);
    ASSERT_EQ(script_running_count(e), 2);
    // One script returns and the other raises, both while the event is still going through its
    // waiters, so their slots are released during that walk.
    std::string err = stderr_of([&] { script_fire_message_from_server(e, "go", nullptr, 0); });
    EXPECT_EQ(script_running_count(e), 0);
    for (const LocalScriptSlot &s : e->local_scripts) EXPECT_EQ(s.co, nullptr);
    // The two scripts took the first two slots. The braces copy both slots, which is fine for
    // reading their references after the fire.
    for (const LocalScriptSlot &s : {e->local_scripts[0], e->local_scripts[1]}) {
        EXPECT_EQ(s.thread_ref, SCRIPT_NO_REF);
        EXPECT_EQ(s.env_ref, SCRIPT_NO_REF);
    }
    EXPECT_NE(err.find("[Event] Wait resume error: after the wait"), std::string::npos) << err;
    EXPECT_NE(err.find("LocalScript error: MessageFromServer handler error"), std::string::npos) << err;
    EXPECT_EQ(notice(), "MessageFromServer handler error|6");
}

// ---- LocalScripts and ModuleScripts ------------------------------------------------------

using LocalScriptTest = ScriptFixture;

TEST_F(LocalScriptTest, GlobalsStayInTheScriptsEnvironment)
{
    ASSERT_NE(start("x = 5 _G.seen_a = x"), 0);
    ASSERT_NE(start("_G.seen_b = tostring(x) _G.same = script.Parent == workspace _G.kind = type(script.parent)"), 0);
    // A nil key must raise Lua's usual error even though the write goes through the script's
    // private environment.
    ASSERT_NE(start("_ENV[nil] = 1"), 0);
    std::string err = stderr_of([&] { tick(0.1f); });
    EXPECT_EQ(eval("seen_a"), "5");
    EXPECT_EQ(eval("seen_b"), "nil");
    EXPECT_EQ(eval("x"), "nil");
    EXPECT_EQ(eval("kind"), "userdata");
    EXPECT_NE(err.find("table index is nil"), std::string::npos) << err;
    EXPECT_EQ(script_running_count(e), 0);
}

TEST_F(LocalScriptTest, StartErrorsAndTheFirstResumeAtTheNextTick)
{
    // A chunk that does not compile is refused at once with id 0. Searching with rfind from
    // position 0 tests that the text starts with the prefix.
    std::string err = stderr_of([&] { EXPECT_EQ(start("this is not lua"), 0); });
    EXPECT_EQ(err.rfind("LocalScript error: [string \"this is not lua\"]:1:", 0), 0u) << err;
    EXPECT_EQ(notice().rfind("[string \"this is not lua\"]:1:", 0), 0u) << notice();
    // The refused script used up no id, so the first one that compiles gets 1.
    ASSERT_EQ(start("_G.ran = true"), 1);
    EXPECT_EQ(eval("ran"), "nil");
    tick(0.0f);
    EXPECT_EQ(eval("ran"), "true");
    EXPECT_EQ(start("_G.ran = 2"), 2) << "ids grow from 1";
}

TEST_F(LocalScriptTest, WaitCountsFromTheTickAfterAndReturnsTheTimeAsked)
{
    ASSERT_NE(start("_G.t = wait(0.5)"), 0);
    tick(0.25f);   // first resume: the wait starts
    // These two ticks add up to the 0.5 s asked for, yet the script is still parked; it resumes in
    // the next tick and gets 0.5 back, not the 0.75 s that passed.
    tick(0.25f, 2);
    EXPECT_EQ(eval("t"), "nil");
    tick(0.25f);
    EXPECT_EQ(eval("t"), "0.5");
}

TEST_F(LocalScriptTest, SixtyFourRunAndAnEndedOneFreesItsSlot)
{
    for (int i = 0; i < SCRIPT_LOCAL_MAX; i++) ASSERT_NE(start(i ? "wait(100)" : "wait(0.1)"), 0);
    EXPECT_EQ(start("wait()"), 0);
    // The short script starts in the first tick, its 0.1 s pass in the second and it ends in the
    // third, which frees one slot.
    tick(0.1f, 3);
    EXPECT_EQ(script_running_count(e), SCRIPT_LOCAL_MAX - 1);
    EXPECT_NE(start("wait()"), 0);
}

TEST_F(LocalScriptTest, RequireCachesRunsOnceAndRetriesAfterASyntaxError)
{
    const char *sources[] = {"count = (count or 0) + 1 _G.runs = (runs or 0) + 1 return {v = 7}", "",
                             "return require(script.Parent)", "this is not lua", "y = 1 return 1"};
    int m[5];
    for (int i = 0; i < 5; i++) {
        m[i] = script_module_slot_alloc(e);
        ASSERT_GE(m[i], 0);
        // The source must come from malloc, as strdup gives it, because it is released with free
        // when it is replaced below.
        e->modules[m[i]].source = strdup(sources[i]);
        script_push_module(L, m[i]);
        lua_setglobal(L, ("m" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(eval("require(m0).v + require(m0).v"), "14");
    EXPECT_EQ(eval("runs"), "1");
    EXPECT_EQ(eval("count"), "nil") << "the module's globals stay in its environment";
    EXPECT_EQ(eval("require(m1)"), "nil");
    EXPECT_EQ(e->modules[m[1]].result_ref, LUA_REFNIL) << "nil is cached too";
    // m2 requires script.Parent while it is itself still loading, which must be reported as a
    // cycle and not recurse.
    EXPECT_NE(run("require(m2)").find("require: cyclic ModuleScript dependency"), std::string::npos);
    EXPECT_NE(run("require(m3)").find("syntax error"), std::string::npos);
    // A failed compile is not cached, so the next require reads the new source and returns 3.
    std::free(e->modules[m[3]].source);
    e->modules[m[3]].source = strdup("return 3");
    EXPECT_EQ(eval("require(m3)"), "3");
    script_module_slot_free(e, m[4]);
    EXPECT_NE(run("require(m4)").find("require: ModuleScript is destroyed"), std::string::npos);
    // Some slots are already taken, so this loop runs past the limit; the later calls fail and the
    // table is certainly full afterwards.
    for (int i = 0; i < SCRIPT_MODULE_MAX; i++) script_module_slot_alloc(e);
    EXPECT_EQ(script_module_slot_alloc(e), -1);
}

}  // namespace
