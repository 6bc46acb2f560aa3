// Script API cost: 64 LocalScripts, each writing its part's Position and Color
// every tick, beside the same writes made from C through the instance store
// (entity transform and colour, the body following, the change bits); "ratio"
// is the median of alternated rounds.
#include <benchmark/benchmark.h>

#include <chrono>

#include "script/engine.h"
#include "world/instance.h"
#include "world/world_build.h"

#include "bench/support/bench_rounds.h"

namespace {

constexpr int kParts = 64;

// With t = 5 a pass writes x = 5 and r = 1, since 5 % 3 is 2; each pass ends in wait(), so it
// writes once per resume.
const char kScript[] = "local p = script.Parent\n"
                       "local t = 0\n"
                       "while true do\n"
                       "  t = t + 1\n"
                       "  p.Position = {x = t % 10, y = 1, z = 0}\n"
                       "  p.Color = {r = (t % 3) / 2, g = 0, b = 1}\n"
                       "  wait()\n"
                       "end\n";

struct World {
    EntityPool pool;
    InstanceStore store;
    WorldStreamState stream;
};

void BM_ScriptPartWrites(benchmark::State &state)
{
    // Static and never freed, so a repeated run gets the same pools back; that is why the store is
    // cleared before parts are made.
    static World *w = new World();
    PhysicsWorld *physics = physics_world_create({0, -190, 0});
    world_bind(&w->pool, physics, &w->store, &w->stream);
    instance_store_clear(&w->store);
    int32_t parts[kParts];
    for (int i = 0; i < kParts; i++) parts[i] = instance_part_create();
    ScriptEngine *e = script_engine_create(&w->pool);
    world_ctx()->scripts = e;
    for (int i = 0; i < kParts; i++) script_engine_start_local_script(e, parts[i], -1, kScript);
    script_engine_tick(e, 1.0f / 60);   // the bodies start and make their first writes
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    // The library's own time covers both sides together; the ratio comes from the two steady_clock
    // spans taken inside.
    for (auto _ : state) {
        double scripted = 0, direct = 0;
        auto scripts = [&] {
            auto t0 = std::chrono::steady_clock::now();
            script_engine_tick(e, 1.0f / 60);
            scripted = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        auto from_c = [&] {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kParts; i++) {
                SceneEntity *en = entity_get(&w->pool, parts[i]);
                // Cycles through the same ranges as the script, from n instead of t: n = 14 gives
                // x = 4 and red 1.
                en->position[0] = (double)(n % 10), en->position[1] = 1, en->position[2] = 0;
                en->has_matrix = 0;
                instance_push_transform(parts[i]);
                en->colour[0] = (double)(n % 3) / 2, en->colour[1] = 0, en->colour[2] = 1;
                script_set_part_flags(e, parts[i], SCRIPT_PART_MOVED | SCRIPT_PART_COLOURED);
            }
            direct = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        // Even passes run the scripts first and odd ones the C writes, so 600 iterations give 300
        // pairs in each order and neither side always follows the other.
        if (n % 2) from_c(), scripts();
        else scripts(), from_c();
        bench_rounds_pair_add(&pairs, scripted, direct);
        n++;
    }
    // A script that ended early would make its side cheaper and the ratio meaningless, so the run
    // is marked as failed.
    if (script_running_count(e) != kParts) state.SkipWithError("the LocalScripts did not all run");
    state.counters["parts"] = kParts;
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "us", 1e6);
    // Teardown order matters: the context drops its engine pointer before the engine is destroyed,
    // and the world is unbound before the physics it points to goes.
    world_ctx()->scripts = nullptr;
    script_engine_destroy(e);
    instance_store_clear(&w->store);
    world_bind(nullptr, nullptr, nullptr, nullptr);
    physics_world_destroy(physics);
}
BENCHMARK(BM_ScriptPartWrites)->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace
