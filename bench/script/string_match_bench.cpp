// The engine's pattern matcher (string.gsub and string.find in the real engine
// state) beside the plain library's, on the same 1.5 M character subject and
// patterns ("plain_match_ratio": how many times slower the engine's matcher is,
// the median of alternated rounds; goal at most 1.5). The engine's matcher
// counts its steps and reads the watchdog's clock; a long legitimate match
// must stay about as fast as the plain one to finish within the watchdog.
#include "script/engine.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

namespace {

const char kWork[] =
    "local s = ...\n"
    "local a = select(2, s:gsub('%w+', '%0!'))\n"
    "local b = select(2, s:gsub('(%a)(%a)', '%2%1'))\n"
    "local c = s:find('x%d+y')\n"
    "return a + b + (c or 0)\n";

// One state's run of the work over the subject; its string library is the state's own.
struct MatchRun {
    lua_State *L;
    int work_ref;
    explicit MatchRun(lua_State *state) : L(state)
    {
        luaL_loadbufferx(L, kWork, sizeof kWork - 1, "=work", "t");
        work_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        luaL_Buffer b;
        luaL_buffinit(L, &b);
        for (int i = 0; i < 250000; i++) luaL_addlstring(&b, "ab cd ", 6);
        luaL_pushresult(&b);
        lua_setglobal(L, "subject");
    }
    lua_Integer step()
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, work_ref);
        lua_getglobal(L, "subject");
        lua_Integer n = lua_pcall(L, 1, 1, 0) == LUA_OK ? lua_tointeger(L, -1) : -1;
        lua_pop(L, 1);
        return n;
    }
};

void BM_PatternMatchBeside(benchmark::State &state)
{
    ScriptEngine *e = script_engine_create(nullptr);
    lua_State *plain = luaL_newstate();
    luaL_openlibs(plain);
    {
        MatchRun ours(e->state), base(plain);
        for (auto _ : state) benchmark::DoNotOptimize(ours.step());
        if (ours.step() != base.step()) state.SkipWithError("the two matchers disagree");
        BenchRounds r = bench_rounds_run(
            BENCH_ROUNDS_DEFAULT, [&] { return bench_seconds_per_run([&] { benchmark::DoNotOptimize(ours.step()); }, 5); },
            [&] { return bench_seconds_per_run([&] { benchmark::DoNotOptimize(base.step()); }, 5); });
        bench_rounds_report(state, &r, "plain_match", "ms", 1e3);
        state.counters["plain_match_goal"] = 1.5;
    }
    lua_close(plain);
    script_engine_destroy(e);
}
BENCHMARK(BM_PatternMatchBeside)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
