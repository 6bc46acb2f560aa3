// OBJ reading and decimation on a generated terrain of about 100,000 triangles.
// The reader is measured in MB/s beside a baseline that only walks the same text
// line by line ("line_scan_ratio": how many times slower than that walk, the
// median of alternated rounds), the decimation as a figure alone
// ("decimate_figure_ms", the median of rounds; a copy of the mesh does far less
// work and is no baseline for it), and the decimation of 64 separate spheres
// beside one piece of as many triangles decimated to the same output count
// ("pieces_ratio", alternated rounds).
#include "world/mesh.h"

#include "bench/support/bench_rounds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

static const int kGrid = 224;  // 224 x 224 quads: 100,352 triangles

static const std::string &terrain_obj()
{
    static std::string text;
    if (!text.empty()) return text;
    char line[128];
    int side = kGrid + 1;
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) {
            double h = 2.0 * std::sin(i * 0.11) * std::cos(j * 0.07);
            snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", i * 0.5, h, j * 0.5);
            text += line;
        }
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) {
            snprintf(line, sizeof line, "vt %.6f %.6f\n", (double)i / kGrid, (double)j / kGrid);
            text += line;
        }
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) {
            double dx = -0.22 * std::cos(i * 0.11) * std::cos(j * 0.07), dz = 0.14 * std::sin(i * 0.11) * std::sin(j * 0.07);
            double len = std::sqrt(dx * dx + 1 + dz * dz);
            snprintf(line, sizeof line, "vn %.6f %.6f %.6f\n", dx / len, 1 / len, dz / len);
            text += line;
        }
    for (int j = 0; j < kGrid; j++)
        for (int i = 0; i < kGrid; i++) {
            int a = j * side + i + 1, b = a + 1, c = a + side, d = c + 1;
            snprintf(line, sizeof line, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, c, c, c,
                     b, b, b, b, b, b, c, c, c, d, d, d);
            text += line;
        }
    return text;
}

// Baseline: find every line of the text the way the reader does, and nothing more.
static size_t scan_lines(const std::string &text)
{
    const char *p = text.data(), *end = p + text.size();
    size_t lines = 0;
    while (p < end) {
        while (p < end && *p != '\n' && *p != '\r') p++;
        lines++;
        if (p < end) p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
    }
    return lines;
}

static void BM_ScanLineEnds(benchmark::State &state)
{
    const std::string &text = terrain_obj();
    for (auto _ : state) benchmark::DoNotOptimize(scan_lines(text));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_ScanLineEnds)->Unit(benchmark::kMillisecond);

static void BM_ObjParse(benchmark::State &state)
{
    const std::string &text = terrain_obj();
    auto parse_once = [&] {
        Mesh m;
        bool ok = obj_parse(text.data(), text.size(), &m);
        benchmark::DoNotOptimize(ok);
        mesh_free(&m);
    };
    for (auto _ : state) parse_once();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [&] { return bench_seconds_per_run(parse_once, 1); },
        [&] { return bench_seconds_per_run([&] { benchmark::DoNotOptimize(scan_lines(text)); }, 3); });
    bench_rounds_report(state, &r, "line_scan", "ms", 1e3);
    state.counters["triangles"] = (double)kGrid * kGrid * 2;
}
BENCHMARK(BM_ObjParse)->Unit(benchmark::kMillisecond);

static const Mesh &terrain_mesh()
{
    static Mesh mesh;
    if (!mesh.positions) {
        const std::string &text = terrain_obj();
        if (!obj_parse(text.data(), text.size(), &mesh)) fprintf(stderr, "terrain did not parse\n");
    }
    return mesh;
}

static void BM_MeshCopyBaseline(benchmark::State &state)
{
    const Mesh &src = terrain_mesh();
    for (auto _ : state) {
        Mesh m;
        benchmark::DoNotOptimize(mesh_copy(&src, &m));
        mesh_free(&m);
    }
}
BENCHMARK(BM_MeshCopyBaseline)->Unit(benchmark::kMillisecond);

static void BM_Decimate(benchmark::State &state)
{
    const Mesh &src = terrain_mesh();
    int32_t target = (int32_t)state.range(0);
    uint64_t left = 0;
    auto decimate_once = [&] {
        Mesh m;
        mesh_copy(&src, &m);
        mesh_decimate(&m, target);
        left = m.index_count / 3;
        mesh_free(&m);
    };
    for (auto _ : state) decimate_once();
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [&] { return bench_seconds_per_run(decimate_once, 1); }, [] { return 0.0; });
    bench_rounds_report_figure(state, &r, "decimate", "ms", 1e3);
    state.counters["triangles_left"] = (double)left;
}
BENCHMARK(BM_Decimate)->Arg(20000)->Arg(2000)->Unit(benchmark::kMillisecond);

// Many separate pieces: 64 finely tessellated spheres (16 x 16 quads a face of
// a subdivided cube, 3,072 triangles each, 196,608 in all) apart from each
// other, decimated to a budget of 10,000 triangles, beside one piece of as many
// triangles decimated to the same output count: the same spheres set pole to
// pole, whose shared poles make them one piece, with the pieces' output count
// as its target ("pieces_ratio", goal <= 2; the triangles each side left are
// printed, and a decimation that kept most of its triangles fails the run).
// The spheres carry positions and normals: texture coordinates would keep
// every vertex of so fine a sphere apart. Each on a fresh copy, only the
// decimation timed.
static const int kPerRow = 4, kPieces = kPerRow * kPerRow * kPerRow;

// 4 x 4 x 4 spheres of diameter 1, spacing apart from centre to centre.
static Mesh spheres_mesh(float spacing)
{
    Mesh mesh = {}, sphere = {}, one;
    if (!mesh_make_sphere(&sphere, 32, 32, 0.5f)) return mesh;
    free(sphere.uvs);
    sphere.uvs = nullptr;
    for (int i = 0; i < kPieces; i++) {
        if (!mesh_copy(&sphere, &one)) break;
        for (uint64_t v = 0; v < one.vertex_count; v++) {
            one.positions[v * 3] += (float)(i % kPerRow) * spacing;
            one.positions[v * 3 + 1] += (float)(i / kPerRow % kPerRow) * spacing;
            one.positions[v * 3 + 2] += (float)(i / (kPerRow * kPerRow)) * spacing;
        }
        bool ok = mesh_append(&mesh, &one);
        mesh_free(&one);
        if (!ok) break;
    }
    mesh_free(&sphere);
    return mesh;
}

static double seconds_to_decimate(const Mesh &src, int32_t target, uint64_t *left)
{
    Mesh m;
    if (!mesh_copy(&src, &m)) return 0;
    auto t0 = std::chrono::steady_clock::now();
    mesh_decimate(&m, target);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *left = m.index_count / 3;
    mesh_free(&m);
    return s;
}

static void BM_DecimateManyPieces(benchmark::State &state)
{
    static const Mesh pieces = spheres_mesh(1.5f), whole = spheres_mesh(1.0f);
    if (pieces.index_count == 0 || whole.index_count != pieces.index_count || whole.vertex_count != pieces.vertex_count) {
        state.SkipWithError("the two meshes were not built alike");
        return;
    }
    const int32_t target = 10000;
    uint64_t pieces_left = 0, whole_left = 0;
    for (auto _ : state) seconds_to_decimate(pieces, target, &pieces_left);
    // The one piece's target: the count the pieces came to.
    const int32_t whole_target = (int32_t)pieces_left;
    BenchRounds r = bench_rounds_run(
        BENCH_ROUNDS_DEFAULT, [&] { return seconds_to_decimate(pieces, target, &pieces_left); },
        [&] { return seconds_to_decimate(whole, whole_target, &whole_left); });
    const uint64_t triangles = pieces.index_count / 3;
    if (pieces_left * 2 > triangles || whole_left * 2 > triangles) {
        state.SkipWithError("a decimation kept most of its triangles: no work to compare");
        return;
    }
    bench_rounds_report(state, &r, "pieces", "ms", 1e3);
    state.counters["pieces_goal"] = 2;
    state.counters["pieces"] = kPieces;
    state.counters["triangles"] = (double)triangles;
    state.counters["pieces_target"] = target;
    state.counters["whole_target"] = whole_target;
    state.counters["pieces_triangles_left"] = (double)pieces_left;
    state.counters["whole_triangles_left"] = (double)whole_left;
}
BENCHMARK(BM_DecimateManyPieces)->Unit(benchmark::kMillisecond)->Iterations(1);
