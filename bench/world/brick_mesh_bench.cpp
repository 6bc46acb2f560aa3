// Brick mesh loading: brick_mesh_loaded of a 50,000-triangle OBJ until the worker
// has read it (parse, normalise into the unit box) and its finish has uploaded it
// with its CPU copy, beside obj_parse of the same text alone ("ratio": the median
// of alternated rounds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "bench/support/bench_gl.h"
#include "bench/support/bench_rounds.h"
#include "bench/support/bench_world.h"
#include "platform/worker.h"
#include "world/brick_mesh.h"
#include "world/instance.h"

namespace {

constexpr int kGrid = 158;   // 158 x 158 quads: 49,928 triangles

const std::string &mesh_obj()
{
    static const std::string text = bench_grid_obj(kGrid);
    return text;
}

void no_fetch(const char *, HttpCallback, void *) {}

void BM_BrickMeshLoaded(benchmark::State &state)
{
    if (!bench_gl_window(64, 64)) {
        state.SkipWithError("no GL context");
        return;
    }
    WorldCallbacks calls = {};
    calls.fetch = no_fetch;
    world_set_callbacks(&calls);
    render_set_mesh_budget(0);   // no decimation: the same triangles as the parse
    const std::string &text = mesh_obj();
    const unsigned char *data = (const unsigned char *)text.data();
    BenchRoundsPairs pairs = bench_rounds_pairs_for(state);
    int64_t n = 0;
    for (auto _ : state) {
        double loaded = 0, parsed = 0;
        state.PauseTiming();
        brick_mesh_cache_clear();
        brick_mesh_get(5);
        state.ResumeTiming();
        // The two run in turn, each first every other iteration.
        auto load = [&] {
            auto t0 = std::chrono::steady_clock::now();
            brick_mesh_loaded("http://cdn.test/uploads/meshes/5.obj", data, text.size(), brick_mesh_tag(5));
            worker_drain();
            loaded += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        auto parse = [&] {
            // Like the load, which gets the memory the cleared cache gave back,
            // the parse starts on memory a parse of the same size just freed.
            state.PauseTiming();
            Mesh warm;
            if (obj_parse(text.data(), text.size(), &warm)) mesh_free(&warm);
            state.ResumeTiming();
            auto t0 = std::chrono::steady_clock::now();
            Mesh m;
            bool ok = obj_parse(text.data(), text.size(), &m);
            parsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            benchmark::DoNotOptimize(ok);
            mesh_free(&m);
        };
        if (n % 2) parse(), load();
        else load(), parse();
        bench_rounds_pair_add(&pairs, loaded, parsed);
        n++;
    }
    const BrickMeshCacheEntry *e = brick_mesh_entry(5);
    if (!e || !e->loaded) state.SkipWithError("the mesh did not load");
    state.counters["triangles"] = (double)kGrid * kGrid * 2;
    bench_rounds_report(state, bench_rounds_pairs_end(&pairs), "", "ms", 1000.0);
    brick_mesh_cache_clear();
    world_set_callbacks(nullptr);
}
BENCHMARK(BM_BrickMeshLoaded)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
