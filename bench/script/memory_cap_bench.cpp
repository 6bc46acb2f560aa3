// The script tick of 8 ordinary LocalScripts (each making a little garbage
// and waiting) beside a Frame handler that keeps 20,000 tables a frame until
// it meets the memory cap, against the tick of the same 8 scripts alone,
// measured the same way once the handler has met the cap ("beside_cap_ratio":
// the median of alternated rounds; goal at most 2). The longest tick while it
// fills is reported too: the one that meets the cap pays one full collection.
#include "script/engine.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kOrdinary = 8;
constexpr int kFillTicks = 400;   // ample for the default cap at 20,000 tables a tick

struct Scripts {
    ScriptEngine *e;
    explicit Scripts(bool with_filler)
    {
        e = script_engine_create(nullptr);
        for (int i = 0; i < kOrdinary; i++)
            script_engine_start_local_script(e, -1, -1,
                                             "while true do local t = {} for i = 1, 8 do t[i] = i * 2 end"
                                             " local s = tostring(#t) wait() end");
        if (with_filler)
            script_engine_start_local_script(e, -1, -1,
                                             "local keep = {} RunModule.Frame:Connect(function()"
                                             " for i = 1, 20000 do keep[#keep + 1] = {} end end)");
    }
    ~Scripts() { script_engine_destroy(e); }
    void step() { script_engine_tick(e, 1.0f / 60.0f); }
};

void BM_TickBesideAScriptAtTheMemoryCap(benchmark::State &state)
{
    Scripts beside(true), alone(false);
    // Until the handler has met the cap and the heap fell back well below it.
    size_t most = 0;
    int tick = 0;
    double longest = 0.0;   // the longest of those ticks: the one that met the cap
    for (; tick < kFillTicks; tick++) {
        double took = bench_seconds_per_run([&] { beside.step(); }, 1);
        if (took > longest) longest = took;
        size_t used = script_memory_used(beside.e);
        if (used > most) most = used;
        if (most > SCRIPT_MEMORY_CAP_DEFAULT / 2 && used < most / 2) break;
    }
    for (int i = 0; i < 30; i++) alone.step();
    for (auto _ : state) beside.step();
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [&] { return bench_seconds_per_run([&] { beside.step(); }, 300); },
        [&] { return bench_seconds_per_run([&] { alone.step(); }, 300); });
    bench_rounds_report(state, &r, "beside_cap", "us", 1e6);
    state.counters["beside_cap_goal"] = 2;
    state.counters["fill_longest_frame_ms"] = longest * 1e3;
    state.counters["ticks_to_fall"] = tick < kFillTicks ? tick : -1;   // -1: the heap stayed at the cap
}
BENCHMARK(BM_TickBesideAScriptAtTheMemoryCap)->Unit(benchmark::kMicrosecond)->Iterations(60);

}  // namespace
