// The script tick of 8 ordinary LocalScripts (each making a little garbage
// and waiting) beside a Frame handler that keeps 20,000 tables a frame until
// it meets the memory cap, against the tick of the same 8 scripts alone,
// measured the same way once the handler has met the cap ("beside_cap_ratio":
// the median of alternated rounds; goal at most 2). The longest tick while it
// fills is reported too: the one that meets the cap pays one full collection.
#include "script/engine.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

#include <cstdio>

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

// The same 8 ordinary scripts, each counting its ticks in the shared globals,
// beside a LocalScript that fills the shared global table with tables to
// within 64 kB of the cap and then only waits: the tick beside that held heap
// (once the holder is stopped for it, its data staying in the shared table)
// against the tick of the 8 alone ("ratio", goal at most 2). Each round runs long enough to take in the collections of the
// garbage made beside the held heap. "ordinary_stopped" counts the ordinary
// scripts that no longer run: it must read 0; "ticks_missed" the ticks they
// did not count (put off by the tick's budget), beside the baseline's.
struct Counted {
    ScriptEngine *e;
    int ticks = 0;
    // With the holder, or with the LocalScript given (null none).
    explicit Counted(bool with_holder, const char *other = nullptr)
    {
        e = script_engine_create(nullptr);
        for (int i = 0; i < kOrdinary; i++) {
            char source[256];
            std::snprintf(source, sizeof source,
                          "local n = 0 while true do local t = {} for i = 1, 8 do t[i] = i * 2 end"
                          " local s = tostring(#t) n = n + 1 _G.r%d = n wait() end", i);
            script_engine_start_local_script(e, -1, -1, source);
        }
        // Its table's array is sized first; then it adds tables, a batch a
        // tick, each batch a part of the room left, until that room is under
        // 64 kB; then it only waits.
        char holder[640];
        std::snprintf(holder, sizeof holder,
                      "_G.hold = {} local h = _G.hold for j = 1, 1 << 20 do h[j] = false"
                      " if j %% 16384 == 0 then wait() end end local i, target = 0, %zu"
                      " while true do local c = collectgarbage('count')"
                      " if c >= target then break end"
                      " for j = 1, math.min(5000, math.max(1, math.floor((target - c) / 0.2))) do"
                      " i = i + 1 h[i] = {i} end wait() end _G.filled = i while true do wait() end",
                      SCRIPT_MEMORY_CAP_DEFAULT / 1024 - 64);
        if (with_holder) script_engine_start_local_script(e, -1, -1, holder);
        if (other) script_engine_start_local_script(e, -1, -1, other);
    }
    ~Counted() { script_engine_destroy(e); }
    void step()
    {
        script_engine_tick(e, 1.0f / 60.0f);
        ticks++;
    }
    // The ticks the ordinary scripts did not count, in all: a resume the
    // tick's budget put off to the next tick is one (the first tick starts them).
    long missed()
    {
        long n = 0;
        for (int i = 0; i < kOrdinary; i++) {
            char name[8];
            std::snprintf(name, sizeof name, "r%d", i);
            lua_getglobal(e->state, name);
            n += ticks - (long)lua_tointeger(e->state, -1);
            lua_pop(e->state, 1);
        }
        return n;
    }
};

void BM_TickBesideAScriptHoldingItsHeap(benchmark::State &state)
{
    Counted beside(true), alone(false);
    // Until the holder has filled the heap, and 60 ticks more.
    int fill = 0;
    auto filled = [&] {
        bool yes = lua_getglobal(beside.e->state, "filled") == LUA_TNUMBER;
        lua_pop(beside.e->state, 1);
        return yes;
    };
    while (fill < 4000 && !filled() && script_running_count(beside.e) > kOrdinary) beside.step(), fill++;
    for (int i = 0; i < 60; i++) beside.step();
    size_t held = script_memory_used(beside.e);
    for (int i = 0; i < 30; i++) alone.step();
    for (auto _ : state) beside.step(), alone.step();
    const int per_round = 12000;
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [&] { return bench_seconds_per_run([&] { beside.step(); }, per_round); },
        [&] { return bench_seconds_per_run([&] { alone.step(); }, per_round); });
    bench_rounds_report(state, &r, "", "us", 1e6);
    state.counters["goal"] = 2;
    int holder_running = script_running_count(beside.e) > kOrdinary ? 1 : 0;
    int stopped = kOrdinary + holder_running - script_running_count(beside.e);
    if (stopped > 0) state.SkipWithError("ordinary scripts were stopped beside the held heap");
    state.counters["ordinary_stopped"] = stopped;
    state.counters["holder_stopped"] = 1 - holder_running;
    state.counters["ticks_missed"] = (double)beside.missed();
    state.counters["baseline_ticks_missed"] = (double)alone.missed();
    state.counters["ticks_to_stop"] = fill;
    state.counters["held_mb"] = (double)held / (1 << 20);
    state.counters["ticks_per_round"] = per_round;
}
BENCHMARK(BM_TickBesideAScriptHoldingItsHeap)->Unit(benchmark::kMicrosecond)->Iterations(60);

// The same 8 counting scripts beside a Frame handler, connected by a
// LocalScript that then ends, which sizes a table in the shared globals and
// fills it with small tables, a batch a frame, to within 40 kB of the cap,
// and then makes 1 kB strings without end: at the cap that is a collection
// every few dozen strings. The longest tick from the first until 60 ticks
// after the handler filled the heap ("longest_tick_figure_ms"; goal the
// watchdog's period plus 100 ms: no run holds a tick longer than that and a
// collection), and the most full collections one of those ticks made
// ("tick_collections", which must equal the one the cap's rule makes: the
// emergency collection that stops the handler, or the tick end's of what it
// kept). "ordinary_stopped" must read 0; "handler_stopped" counts the
// functions stopped.
void BM_TickBesideAHandlerFillingTheHeap(benchmark::State &state)
{
    char filler[900];
    std::snprintf(filler, sizeof filler,
                  "local h, sized, i, target = {}, 0, 0, %zu _G.hold = h"
                  " RunModule.Frame:Connect(function()"
                  " if sized < 1 << 20 then for j = sized + 1, sized + 16384 do h[j] = false end"
                  " sized = sized + 16384 return end"
                  " local c = collectgarbage('count')"
                  " if c < target then"
                  " for j = 1, math.min(5000, math.max(1, math.floor((target - c) / 0.2))) do"
                  " i = i + 1 h[i] = {i} end return end"
                  " _G.filled = i while true do local s = string.rep('x', 1000) end end)",
                  SCRIPT_MEMORY_CAP_DEFAULT / 1024 - 40);
    Counted beside(false, filler);
    auto filled = [&] {
        bool yes = lua_getglobal(beside.e->state, "filled") == LUA_TNUMBER;
        lua_pop(beside.e->state, 1);
        return yes;
    };
    double longest = 0.0;
    uint32_t most_collections = 0;
    auto timed_step = [&] {
        uint32_t collections = beside.e->full_collections;
        double took = bench_seconds_per_run([&] { beside.step(); }, 1);
        if (took > longest) longest = took;
        collections = beside.e->full_collections - collections;
        if (collections > most_collections) most_collections = collections;
    };
    int fill = 0;
    while (fill < 4000 && !filled()) timed_step(), fill++;
    for (int i = 0; i < 60; i++) timed_step();
    size_t held = script_memory_used(beside.e);
    for (auto _ : state) beside.step();
    int stopped = kOrdinary - script_running_count(beside.e);
    if (stopped > 0) state.SkipWithError("ordinary scripts were stopped beside the handler");
    if (!filled()) state.SkipWithError("the handler never filled the heap");
    bench_note_load(state);
    state.counters["longest_tick_figure_ms"] = longest * 1e3;
    state.counters["longest_tick_goal_figure"] = SCRIPT_WATCHDOG_MS + 100.0;
    state.counters["tick_collections_figure_count"] = most_collections;
    state.counters["tick_collections_baseline_count"] = 1;
    state.counters["tick_collections_goal_equal"] = 1;
    state.counters["ordinary_stopped"] = stopped;
    state.counters["handler_stopped"] = beside.e->stopped_count;
    state.counters["ticks_missed"] = (double)beside.missed();
    state.counters["ticks_to_fill"] = fill;
    state.counters["held_mb"] = (double)held / (1 << 20);
}
BENCHMARK(BM_TickBesideAHandlerFillingTheHeap)->Unit(benchmark::kMicrosecond)->Iterations(60);

}  // namespace
