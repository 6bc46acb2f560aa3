// Brick appearance per frame: bricks_apply_appearance over 8,191 textured mesh
// bricks (each with three of 192 loaded decals) when nothing changed since the last frame,
// beside one plain pass over those bricks that reads each brick's record and the
// texture its entity shows, the least a frame that looked at every brick would do
// ("ratio": the first over the second, medians of alternated rounds, wall clock;
// the goal a small fraction of that pass). "applied_ratio" (no goal) is the same
// frame beside the appearance of every one of those bricks applied once, the work
// of a frame where each of them changed. The decals load through the world's own
// download path onto a stand-in GPU that names the textures; how many bricks
// show a texture is reported beside the times.
#include <benchmark/benchmark.h>

#include <stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "bench/support/bench_rounds.h"
#include "platform/worker.h"
#include "world/brick_mesh.h"
#include "world/gpu.h"
#include "world/instance.h"

namespace {

constexpr int kBricks = 8191;
constexpr int kDecals = 192;

uint32_t g_names;
uint32_t named(const unsigned char *, int, int, int) { return ++g_names; }
uint32_t named_clamped(const unsigned char *, int, int) { return ++g_names; }
void no_setting(uint32_t) {}
void forget(uint32_t *id) { *id = 0; }

struct Asked {
    std::string url;
    HttpCallback cb;
    void *user;
};
Asked g_asked[4 * kDecals + 8];
int g_asked_count;
void record(const char *url, HttpCallback cb, void *user)
{
    if (g_asked_count < (int)(sizeof g_asked / sizeof g_asked[0])) g_asked[g_asked_count++] = {url, cb, user};
}

std::string small_png()
{
    unsigned char px[8 * 8 * 4];
    for (int i = 0; i < 64; i++) px[4 * i] = 200, px[4 * i + 1] = 120, px[4 * i + 2] = 40, px[4 * i + 3] = 255;
    std::string out;
    stbi_write_png_to_func([](void *ctx, void *data, int size) { ((std::string *)ctx)->append((char *)data, size); },
                           &out, 8, 8, 4, px, 8 * 4);
    return out;
}

struct Scene {
    EntityPool *pool;
    InstanceStore *store;
    WorldStreamState stream;
};

// The bricks, each with mesh 12 and three of the decals as its textures; the
// decals asked for and answered, so that every brick shows them.
Scene *scene()
{
    static Scene *s;
    if (s) {
        world_bind(s->pool, nullptr, s->store, &s->stream);
        return s;
    }
    s = new Scene{};
    s->pool = (EntityPool *)std::calloc(1, sizeof(EntityPool));
    s->store = (InstanceStore *)std::calloc(1, sizeof(InstanceStore));
    instance_store_clear(s->store);
    world_bind(s->pool, nullptr, s->store, &s->stream);
    for (int i = 0; i < kBricks; i++) {
        int32_t e = entity_alloc(s->pool);
        SceneEntity *se = entity_get(s->pool, e);
        se->position[0] = (i % 90) * 5.0, se->position[2] = (i / 90) * 5.0;
        se->size[0] = se->size[1] = se->size[2] = 2;
        Brick b;
        std::memset(&b, 0, sizeof b);
        b.object_id = i + 1;
        b.entity = e;
        b.anchored = 1;
        b.textured = 1;
        b.parent = CONTAINER_ROOT;
        brick_append(&b);
    }
    for (int i = 0; i < kBricks; i++)
        appearance_assign(i + 1, 12, 0, 1, 1 + i % kDecals, 1 + (i + 64) % kDecals, 1 + (i + 128) % kDecals);
    const std::string png = small_png();
    for (int k = 0; k < g_asked_count; k++)
        if (g_asked[k].url.find("/uploads/decals/") != std::string::npos)
            g_asked[k].cb(g_asked[k].url.c_str(), (const unsigned char *)png.data(), png.size(), g_asked[k].user);
    worker_drain();
    return s;
}

int shown(const Scene *s)
{
    int n = 0;
    for (int i = 0; i < s->store->brick_count; i++) n += entity_get(s->pool, s->store->bricks[i].entity)->texture != 0;
    return n;
}

void BM_AppearanceWhenNothingChanged(benchmark::State &state)
{
    // The stand-in GPU and the recording fetch for this benchmark only.
    const WorldGpu saved_gpu = *world_gpu();
    const bool gpu_ready = world_gpu_ready();
    const WorldCallbacks saved_calls = *world_callbacks();
    WorldGpu gpu = saved_gpu;
    gpu.texture_from_pixels = gpu.texture_atlas = named;
    gpu.texture_linear_clamped = named_clamped;
    gpu.texture_trilinear_aniso = gpu.texture_repeat = no_setting;
    gpu.texture_delete = forget;
    world_set_gpu(&gpu);
    WorldCallbacks calls = {};
    calls.fetch = record;
    world_set_callbacks(&calls);
    Scene *s = scene();
    bricks_apply_appearance();   // whatever the set-up left marked
    constexpr int kFrames = 200, kPasses = 20;
    auto frames = [&] {
        auto t0 = std::chrono::steady_clock::now();
        for (int f = 0; f < kFrames; f++) bricks_apply_appearance();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kFrames;
    };
    int64_t textured = 0;
    BenchRounds rounds = {}, applied = {};
    for (auto _ : state) {
        rounds = bench_rounds_run(BENCH_ROUNDS_DEFAULT, frames, [&] {
            auto t0 = std::chrono::steady_clock::now();
            for (int f = 0; f < kPasses; f++) {
                const Brick *bricks = s->store->bricks;
                for (int32_t i = 0, n = s->store->brick_count; i < n; i++)
                    textured += bricks[i].textured && s->pool->slots[bricks[i].entity].texture != 0;
                benchmark::DoNotOptimize(textured);
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / kPasses;
        });
        applied = bench_rounds_run(BENCH_ROUNDS_DEFAULT, frames, [&] {
            auto t0 = std::chrono::steady_clock::now();
            for (int f = 0; f < 4; f++)
                for (int i = 0; i < s->store->brick_count; i++) brick_apply_appearance(i);
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 4;
        });
    }
    bench_rounds_report(state, &rounds, "", "ms", 1e3);
    bench_rounds_report(state, &applied, "applied", "ms", 1e3);
    state.counters["goal"] = 0.05;   // of one plain pass over the bricks
    state.counters["pass_textured"] = (double)textured / (BENCH_ROUNDS_DEFAULT * kPasses);   // the pass saw every brick
    state.counters["bricks"] = s->store->brick_count;
    state.counters["bricks_textured_shown"] = shown(s);
    state.SetLabel("a frame of 8191 textured mesh bricks, nothing changed, vs one plain pass over them");
    world_set_callbacks(&saved_calls);
    world_set_gpu(gpu_ready ? &saved_gpu : nullptr);
}
BENCHMARK(BM_AppearanceWhenNothingChanged)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
