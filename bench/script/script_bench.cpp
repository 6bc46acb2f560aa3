// The script tick with 64 idle LocalScripts, each looping on wait(), beside a
// bare lua_resume of 64 coroutines running the same loop on coroutine.yield
// under a count hook of the same period that reads the clock the same way
// ("bare_resume_ratio": how many times slower the tick is, the median of
// alternated rounds; goal at most 2). "clock_reads" counts the reads of the
// host's clock a tick makes, which must equal the scripts it resumed plus one:
// the budget's start, and one at each resume, which the watchdog takes its
// start from. The watchdog's hook reads it too, every 500 instructions a
// script runs (across its resumes: about one tick in 80 here), so the figure
// is the tick of 100 with the fewest reads.
#include "script/engine.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int kScripts = 64;

long g_clock_reads;

double counted_clock()
{
    g_clock_reads++;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void bare_hook(lua_State *, lua_Debug *) { benchmark::DoNotOptimize(script_now_ms()); }

struct Bare {
    lua_State *L;
    lua_State *co[kScripts];
    Bare()
    {
        L = luaL_newstate();
        luaL_openlibs(L);
        for (lua_State *&c : co) {
            c = lua_newthread(L);
            luaL_ref(L, LUA_REGISTRYINDEX);
            luaL_loadstring(c, "while true do coroutine.yield() end");
        }
    }
    ~Bare() { lua_close(L); }
    void step()
    {
        for (lua_State *c : co) {
            lua_sethook(c, bare_hook, LUA_MASKCOUNT, 500);
            int n;
            lua_resume(c, L, 0, &n);
            lua_sethook(c, nullptr, 0, 0);
            lua_settop(c, 0);
        }
    }
};

struct Idle {
    ScriptEngine *e;
    Idle()
    {
        e = script_engine_create(nullptr);
        for (int i = 0; i < kScripts; i++) script_engine_start_local_script(e, -1, -1, "while true do wait() end");
        script_engine_tick(e, 1.0f / 60.0f);
    }
    ~Idle() { script_engine_destroy(e); }
    void step() { script_engine_tick(e, 1.0f / 60.0f); }
};

void BM_BareResumeBaseline(benchmark::State &state)
{
    Bare bare;
    for (auto _ : state) bare.step();
}
BENCHMARK(BM_BareResumeBaseline)->Unit(benchmark::kMicrosecond);

void BM_TickIdleLocalScripts(benchmark::State &state)
{
    Idle idle;
    for (auto _ : state) idle.step();
    Bare bare;
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [&] { return bench_seconds_per_run([&] { idle.step(); }, 300); },
        [&] { return bench_seconds_per_run([&] { bare.step(); }, 300); });
    bench_rounds_report(state, &r, "bare_resume", "us", 1e6);
    state.counters["bare_resume_goal"] = 2;

    // Counted on a budget no tick spends, so that every script is resumed at every tick.
    ScriptHost host = {counted_clock, nullptr, nullptr, nullptr, nullptr};
    script_set_host(&host);
    script_set_tick_budget_ms(1e9);
    long fewest = -1, resumed_then = 0;
    for (int t = 0; t < 100; t++) {
        g_clock_reads = 0;
        idle.step();
        long resumed = 0;
        for (const LocalScriptSlot &s : idle.e->local_scripts) resumed += s.co && s.ran_tick == idle.e->tick_serial;
        if (fewest < 0 || g_clock_reads < fewest) fewest = g_clock_reads, resumed_then = resumed;
    }
    script_set_tick_budget_ms(0);
    script_set_host(nullptr);
    state.counters["clock_reads_figure_reads"] = (double)fewest;
    state.counters["clock_reads_baseline_reads"] = (double)(resumed_then + 1);
    state.counters["clock_reads_goal_equal"] = 1;
}
BENCHMARK(BM_TickIdleLocalScripts)->Unit(benchmark::kMicrosecond);

}  // namespace
