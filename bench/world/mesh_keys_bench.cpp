// The OBJ readers' vertex tables against bodies aimed at them: each reader (the
// brick mesh reader, obj_parse, and the per-object reader of bodies, tools and
// accessories, here through avatar_obj_parse) reads a body of 100,000 corner keys
// chosen to share one run of its table under a fixed unkeyed hash, beside a body
// of the same lines whose 100,000 keys are ordinary ("mesh_ratio", "split_ratio":
// how many times the ordinary body the aimed one costs, medians of alternated
// rounds; goal 2 each). Both bodies of a reader make the same number of vertices.
// Beside them, the same readers against today's seeded table itself: a body whose
// first kSeededAimed corner keys are solved, through the seed this process drew
// (obj_corner_hash), into the first 256 slots of every table size both readers
// use, the rest ordinary ("mesh_seeded_ratio", "split_seeded_ratio", no goal: a
// record of what the aim costs a reader when its seed is known, which a sender
// outside the process cannot know; it shows the aimed rows reach the table).
#include "avatar/avatar.h"
#include "world/mesh.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

static const int kKeys = 100000;           // one corner, one key, per position
static const uint32_t kNormals = 1u << 18;  // the tables' size at kKeys keys
static const uint32_t kMask = kNormals - 1;
static const int kSeededAimed = 4096;     // keys aimed through the drawn seed (a cluster costs its square)

// Fixed hashes of the kind a table must not rely on: a multiply-xor over the three
// indices, with and without a final shift.
static uint64_t fixed_mix(int32_t p, int32_t n, int32_t t)
{
    uint64_t h = (uint64_t)(uint32_t)p * 0x9E3779B97F4A7C15ull;
    h ^= ((uint64_t)(uint32_t)n + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= ((uint64_t)(uint32_t)t + 0x165667B19E3779F9ull) * 0x27D4EB2F165667C5ull;
    return h ^ (h >> 29);
}
static uint32_t fixed_xor(int32_t p, int32_t n, int32_t t)
{
    return ((uint32_t)p * 73856093u) ^ ((uint32_t)n * 19349663u) ^ ((uint32_t)t * 83492791u);
}

// "o Torso", kKeys positions, kNormals normals and faces of three corners p//normal[p].
static std::string body(const std::vector<uint32_t> &normal)
{
    std::string text = "o Torso\n";
    text.reserve(6u << 20);
    char line[64];
    for (int p = 0; p < kKeys; p++) {
        snprintf(line, sizeof line, "v %d %d 0\n", p % 317, p / 317);
        text += line;
    }
    for (uint32_t n = 0; n < kNormals; n++) text += "vn 0 0 1\n";
    for (int p = 0; p + 2 < kKeys; p += 3) {
        snprintf(line, sizeof line, "f %d//%u %d//%u %d//%u\n", p + 1, normal[p] + 1, p + 2, normal[p + 1] + 1, p + 3,
                 normal[p + 2] + 1);
        text += line;
    }
    return text;
}

struct KeyBodies {
    std::string ordinary, mesh_aimed, split_aimed, seeded_aimed;
    int seeded_found = 0;   // keys the search placed in the first 256 slots
};

static const KeyBodies &bodies()
{
    static KeyBodies *b = nullptr;
    if (b) return *b;
    b = new KeyBodies();
    std::vector<uint32_t> ordinary(kKeys), mesh(kKeys), split(kKeys);
    // The per-object reader's keys solved into slot 0; the mesh reader's found among
    // the normals, into the first 256 slots.
    std::vector<uint32_t> normal_of(kNormals);
    for (uint32_t n = 0; n < kNormals; n++) normal_of[(n * 19349663u) & kMask] = n;
    for (int p = 0; p < kKeys; p++) {
        ordinary[p] = (uint32_t)p % kNormals;
        split[p] = normal_of[(((uint32_t)p * 73856093u) ^ fixed_xor(0, 0, -1)) & kMask];
        uint32_t n = 0;
        while (n + 1 < kNormals && (fixed_mix(p, (int32_t)n, -1) & kMask) >= 256) n++;
        mesh[p] = n;
    }
    // Today's table: its slot is the seeded hash's low bits, under the process's own seed.
    std::vector<uint32_t> seeded = ordinary;
    for (int p = 0; p < kSeededAimed; p++) {
        for (uint32_t n = 0; n < kNormals; n++)
            if ((obj_corner_hash(p, (int32_t)n, -1) & kMask) < 256) {
                seeded[p] = n;
                b->seeded_found++;
                break;
            }
    }
    b->ordinary = body(ordinary);
    b->seeded_aimed = body(seeded);
    b->mesh_aimed = body(mesh);
    b->split_aimed = body(split);
    return *b;
}

static double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static uint64_t g_vertices[2];   // of the last read by each reader: aimed, ordinary

static double mesh_read(const std::string &text, int which)
{
    Mesh m = {};
    auto t0 = std::chrono::steady_clock::now();
    obj_parse(text.data(), text.size(), &m);
    double s = seconds_since(t0);
    g_vertices[which] = m.vertex_count;
    mesh_free(&m);
    return s;
}

static double split_read(const std::string &text, int which)
{
    Mesh parts[AVATAR_PARTS];
    auto t0 = std::chrono::steady_clock::now();
    avatar_obj_parse(text.data(), text.size(), parts);
    double s = seconds_since(t0);
    g_vertices[which] = 0;
    for (Mesh &m : parts) {
        g_vertices[which] += m.vertex_count;
        mesh_free(&m);
    }
    return s;
}

static void BM_ObjCollidingKeys(benchmark::State &state)
{
    const KeyBodies &b = bodies();
    for (auto _ : state) {
        BenchRounds mesh = bench_rounds_run(5, [&] { return mesh_read(b.mesh_aimed, 0); }, [&] { return mesh_read(b.ordinary, 1); });
        state.counters["mesh_vertices"] = (double)g_vertices[0];
        state.counters["mesh_vertices_ordinary"] = (double)g_vertices[1];
        BenchRounds split = bench_rounds_run(5, [&] { return split_read(b.split_aimed, 0); }, [&] { return split_read(b.ordinary, 1); });
        state.counters["split_vertices"] = (double)g_vertices[0];
        state.counters["split_vertices_ordinary"] = (double)g_vertices[1];
        bench_rounds_report(state, &mesh, "mesh", "ms", 1e3);
        bench_rounds_report(state, &split, "split", "ms", 1e3);
        BenchRounds mesh_seeded = bench_rounds_run(5, [&] { return mesh_read(b.seeded_aimed, 0); }, [&] { return mesh_read(b.ordinary, 1); });
        state.counters["mesh_seeded_vertices"] = (double)g_vertices[0];
        BenchRounds split_seeded = bench_rounds_run(5, [&] { return split_read(b.seeded_aimed, 0); }, [&] { return split_read(b.ordinary, 1); });
        state.counters["split_seeded_vertices"] = (double)g_vertices[0];
        bench_rounds_report(state, &mesh_seeded, "mesh_seeded", "ms", 1e3);
        bench_rounds_report(state, &split_seeded, "split_seeded", "ms", 1e3);
    }
    state.counters["keys"] = kKeys;
    state.counters["seeded_aimed_keys"] = b.seeded_found;
    state.counters["body_mb"] = (double)b.mesh_aimed.size() / 1e6;
    state.counters["mesh_goal"] = 2;
    state.counters["split_goal"] = 2;
}
BENCHMARK(BM_ObjCollidingKeys)->Unit(benchmark::kMillisecond)->Iterations(1);
