// Triangle meshes: the OBJ reader (indices, fans, generated normals, line ends,
// every error), copying, appending and vertex-clustering simplification.
#include "world/mesh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    bool ok;
    Mesh mesh;
    std::string err;
};

// The text goes in an exactly sized heap block without a terminating NUL, so a
// read past the end is caught by the address sanitizer.
Parsed parse(const std::string &text)
{
    Parsed r;
    std::vector<char> bytes(text.begin(), text.end());
    testing::internal::CaptureStderr();
    r.ok = obj_parse(bytes.data(), bytes.size(), &r.mesh);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

bool all_zero(const Mesh &m)
{
    return !m.positions && !m.normals && !m.uvs && !m.colours && !m.indices && !m.vertex_count &&
           !m.index_count;
}

std::vector<uint32_t> indices_of(const Mesh &m) { return {m.indices, m.indices + m.index_count}; }

// Position of output vertex v, as x + 10 y + 100 z (the fixtures use small integers).
float pos_code(const Mesh &m, uint32_t v)
{
    return m.positions[v * 3] + 10 * m.positions[v * 3 + 1] + 100 * m.positions[v * 3 + 2];
}

// The triangles as position codes, so tests compare what is drawn, not numbering.
std::vector<float> triangle_codes(const Mesh &m)
{
    std::vector<float> out;
    for (uint64_t i = 0; i < m.index_count; i++) out.push_back(pos_code(m, m.indices[i]));
    return out;
}

const char *FIVE = "v 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nv 5 0 0\n";

std::string cube_positions()
{
    return "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";
}

}  // namespace

// Every message the reader writes, with an input that causes it.
TEST(ObjParse, ErrorsAbortWithOneMessage)
{
    std::string big_face = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    struct { const char *name; std::string text; const char *message; } cases[] = {
        {"empty input", "", "Broken obj"},
        {"vertex short", "v 1 2\n", "Malformed vertex"},
        {"vertex not a number", "v 1 x 3\n", "Malformed vertex"},
        {"normal short", "vn 0 1\n", "Malformed normal"},
        {"uv short", "vt 0.5\n", "Malformed uvs"},
        {"first corner zero", std::string(FIVE) + "f 0 1 2\n", "Malformed face"},
        {"second corner not a number", std::string(FIVE) + "f 1 x 2\n", "Malformed face"},
        {"normal index zero early", std::string(FIVE) + "vn 0 0 1\nf 1//0 2//1 3//1\n", "Malformed face"},
        {"position past end", std::string(FIVE) + "f 1 2 6\n", "Malformed vertex (oor)"},
        {"position far past end", std::string(FIVE) + "f 1 2 99999999999999999999\n", "Malformed vertex (oor)"},
        {"negative past start", std::string(FIVE) + "f -6 1 2\n", "Malformed vertex (oor)"},
        {"position read later", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 0 1 0\n", "Malformed vertex (oor)"},
        {"normal past end", std::string(FIVE) + "vn 0 0 1\nf 1//1 2//2 3//1\n", "Malformed normal (oor)"},
        {"negative normal past start", std::string(FIVE) + "vn 0 0 1\nf 1//-2 2//1 3//1\n", "Malformed normal (oor)"},
        {"two corners", std::string(FIVE) + "f 1 2\n", "Face with fewer than 3 verts"},
        {"no corners", std::string(FIVE) + "f \n", "Face with fewer than 3 verts"},
        {"comment after two", std::string(FIVE) + "f 1 2 # 3\n", "Face with fewer than 3 verts"},
        {"only vertices", FIVE, "obj empty?!?!"},
        {"only comments", "# nothing\n\n", "obj empty?!?!"},
        {"tab after v is no vertex", "v\t0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "Malformed vertex (oor)"},
        {"error after a good face", big_face + "vt 1\n", "Malformed uvs"},
        {"text ends inside a vertex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nv 1 2 ", "Malformed vertex"},
        {"text ends after a sign", "v 0 0 -", "Malformed vertex"},
        {"exponent without digits is no number", "v 1e 2e+ .\n", "Malformed vertex"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed r = parse(c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(all_zero(r.mesh));
        EXPECT_EQ(r.err, std::string(c.message) + "\n");
    }
    testing::internal::CaptureStderr();
    Mesh m;
    EXPECT_FALSE(obj_parse(nullptr, 10, &m));
    EXPECT_FALSE(obj_parse("v", 1, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Broken obj\nBroken obj\n");
}

TEST(ObjParse, FacesAndIndices)
{
    struct {
        const char *name;
        std::string text;
        std::vector<float> triangles;  // position codes of the corners, in order
        uint64_t vertices;
    } cases[] = {
        {"fan of five", std::string(FIVE) + "f 1 2 3 4 5\n", {1, 2, 3, 1, 3, 4, 1, 4, 5}, 5},
        {"negative indices", std::string(FIVE) + "f -3 -2 -1\n", {3, 4, 5}, 3},
        {"mixed signs", std::string(FIVE) + "f 1 -1 -2\n", {1, 5, 4}, 3},
        {"comment ends face", std::string(FIVE) + "f 1 2 3 # 4 5\n", {1, 2, 3}, 3},
        {"comment without blank", std::string(FIVE) + "f 1 2 3#4\n", {1, 2, 3}, 3},
        {"zero ends face after three", std::string(FIVE) + "f 1 2 3 0 4\n", {1, 2, 3}, 3},
        {"garbage ends face after three", std::string(FIVE) + "f 1 2 3 x 4\n", {1, 2, 3}, 3},
        {"tab after f, blanks before", std::string(FIVE) + "  \tf\t1\t2  3\n", {1, 2, 3}, 3},
        {"negative counts from this point", "v 1 0 0\nv 2 0 0\nv 3 0 0\nf -1 -2 -3\nv 4 0 0\nf -1 -2 -3\n",
         {3, 2, 1, 4, 3, 2}, 6},
        {"other records ignored", std::string("o thing\ng g\ns 1\nusemtl m\nmtllib x.mtl\nl 1 2\n") + FIVE +
                                      "vp 1 2\nf 1 2 3\n",
         {1, 2, 3}, 3},
        {"carriage returns only", "v 1 0 0\rv 2 0 0\rv 3 0 0\rf 1 2 3", {1, 2, 3}, 3},
        {"crlf and no final end", "v 1 0 0\r\nv 2 0 0\r\n\r\nv 3 0 0\r\nf 1 2 3", {1, 2, 3}, 3},
        {"numbers in every form", "v +1 0 0\nv 2.0 -0 0\nv 3e0 .0 0.\nv 4E+0 0 0 extra\nf 1 2 3 4\n",
         {1, 2, 3, 1, 3, 4}, 4},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed r = parse(c.text);
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(triangle_codes(r.mesh), c.triangles);
        EXPECT_EQ(r.mesh.vertex_count, c.vertices);
        EXPECT_EQ(r.mesh.index_count, c.triangles.size());
        EXPECT_TRUE(r.mesh.normals && r.mesh.uvs && !r.mesh.colours);
        mesh_free(&r.mesh);
    }
}

TEST(ObjParse, SeventyCornersUseTheFirstSixtyFour)
{
    std::string text;
    for (int i = 0; i < 70; i++) text += "v " + std::to_string(i) + " 0 0\n";
    text += "f";
    for (int i = 1; i <= 70; i++) text += " " + std::to_string(i);
    Parsed r = parse(text + "\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.mesh.index_count, 62u * 3);
    EXPECT_EQ(r.mesh.vertex_count, 64u);
    EXPECT_EQ(pos_code(r.mesh, r.mesh.indices[r.mesh.index_count - 1]), 63.0f);
    mesh_free(&r.mesh);
}

TEST(ObjParse, NormalsAndTextureCoordinates)
{
    // File normals are kept as read and shared; corners without one get the face normal.
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                       "vn 0 0 2\nvt 1.25 -0.25\nvt 0.5 3\n"
                       "f 1/1/1 2/2/1 3//1\n"
                       "f 2/1/1 4/-1/-1 3//1\n"   // corner 2/1/1 and 3//1 differ from or equal earlier keys
                       "f 3/1 2/1 4/7\n";         // no normals; texture 7 does not exist
    Parsed r = parse(text);
    ASSERT_TRUE(r.ok) << r.err;
    const Mesh &m = r.mesh;
    EXPECT_EQ(indices_of(m), (std::vector<uint32_t>{0, 1, 2, 3, 4, 2, 5, 6, 7}));
    ASSERT_EQ(m.vertex_count, 8u);
    EXPECT_FLOAT_EQ(m.uvs[0], 0.25f);
    EXPECT_FLOAT_EQ(m.uvs[1], 0.75f);
    EXPECT_FLOAT_EQ(m.uvs[2], 0.5f);   // 0.5 and 3 -> (0.5, 0)
    EXPECT_FLOAT_EQ(m.uvs[3], 0.0f);
    EXPECT_FLOAT_EQ(m.uvs[4], 0.0f);   // "3//1": no texture coordinates -> (0, 0)
    EXPECT_FLOAT_EQ(m.uvs[8], 0.5f);   // "4/-1/-1": the last texture coordinates
    EXPECT_FLOAT_EQ(m.uvs[14], 0.0f);  // out-of-range texture index -> (0, 0)
    EXPECT_FLOAT_EQ(m.normals[2], 2.0f);
    // Third face (3, 2, 4) winds counter-clockwise seen from +z: generated normal +z, unit length.
    for (int v = 5; v < 8; v++) {
        EXPECT_FLOAT_EQ(m.normals[v * 3 + 2], 1.0f) << v;
        EXPECT_FLOAT_EQ(m.normals[v * 3], 0.0f);
    }
    mesh_free(&r.mesh);
}

TEST(ObjParse, NormallessCornersAreNotShared)
{
    struct { const char *name; const char *faces; uint64_t vertices, indices; } cases[] = {
        {"six quads", "f 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 1 4 8\n", 24, 36},
        {"twelve triangles",
         "f 1 2 3\nf 1 3 4\nf 5 8 7\nf 5 7 6\nf 1 5 6\nf 1 6 2\nf 2 6 7\nf 2 7 3\nf 3 7 8\nf 3 8 4\n"
         "f 5 1 4\nf 5 4 8\n", 36, 36},
        {"six quads with normals",
         "vn 0 0 1\nf 1//1 2//1 3//1 4//1\nf 5//1 8//1 7//1 6//1\nf 1//1 5//1 6//1 2//1\n"
         "f 2//1 6//1 7//1 3//1\nf 3//1 7//1 8//1 4//1\nf 5//1 1//1 4//1 8//1\n", 8, 36},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Parsed r = parse(cube_positions() + c.faces);
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.mesh.vertex_count, c.vertices);
        EXPECT_EQ(r.mesh.index_count, c.indices);
        mesh_free(&r.mesh);
    }
}

TEST(ObjParse, RejectsTextBeyondTheLimits)
{
    // Corner cap: each face adds 62 triangles; enough faces pass the triangle limit.
    std::string text;
    for (int i = 0; i < 64; i++) text += "v " + std::to_string(i) + " 0 1\n";
    std::string face = "f";
    for (int i = 1; i <= 64; i++) face += " " + std::to_string(i) + "//1";
    text += "vn 0 0 1\n";
    uint64_t faces = OBJ_MAX_CORNERS / (62 * 3) + 1;
    for (uint64_t i = 0; i < faces; i++) text += face + "\n";
    Parsed r = parse(text);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(all_zero(r.mesh));
    EXPECT_EQ(r.err, "obj too large\n");

    std::string many;
    for (uint64_t i = 0; i <= OBJ_MAX_VERTICES; i++) many += "vt 0 0\n";
    r = parse(many);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "obj too large\n");
}

TEST(ObjParse, MangledTextNeverReadsOutOfBounds)
{
    // Deterministic mutations of a small valid file: every result either fails with
    // a zero record or is a mesh whose indices are all in range.
    const std::string base = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0.5 0.5\nvt 1 1\nvn 0 0 1\n"
                             "f 1/1/1 2/2/1 3/1/1 4/2/1\nf -1 -2 -3\nf 1//1 3//1 4//1\n";
    const char alphabet[] = "0123456789 -/#\n\r\t.efv";
    uint32_t seed = 12345;
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (int round = 0; round < 3000; round++) {
        std::string text = base;
        int edits = 1 + (int)(next() % 4);
        for (int e = 0; e < edits; e++) {
            size_t at = next() % text.size();
            char c = alphabet[next() % (sizeof alphabet - 1)];
            switch (next() % 3) {
            case 0: text[at] = c; break;
            case 1: text.insert(at, 1, c); break;
            default: text.erase(at, 1 + next() % 3); break;
            }
            if (text.empty()) text = "f";
        }
        Parsed r = parse(text);
        if (!r.ok) {
            ASSERT_TRUE(all_zero(r.mesh)) << text;
            continue;
        }
        ASSERT_EQ(r.mesh.index_count % 3, 0u);
        for (uint64_t i = 0; i < r.mesh.index_count; i++) ASSERT_LT(r.mesh.indices[i], r.mesh.vertex_count) << text;
        mesh_free(&r.mesh);
    }
}

namespace {

// A closed grid surface: an n x n heightfield sheet of 2 n^2 triangles with
// normals and uvs, large enough to cluster.
Mesh make_sheet(int n, float dx = 0)
{
    Mesh m;
    uint64_t side = (uint64_t)n + 1;
    EXPECT_TRUE(mesh_alloc(&m, side * side, (uint64_t)n * n * 6, true, true, false));
    for (uint64_t j = 0; j <= (uint64_t)n; j++)
        for (uint64_t i = 0; i <= (uint64_t)n; i++) {
            uint64_t v = j * side + i;
            m.positions[v * 3] = (float)i + dx;
            m.positions[v * 3 + 1] = 0.1f * (float)((i * 7 + j * 3) % 5);
            m.positions[v * 3 + 2] = (float)j;
            m.normals[v * 3] = 0; m.normals[v * 3 + 1] = 1; m.normals[v * 3 + 2] = 0;
            m.uvs[v * 2] = 0.25f * (float)i / n;  // four columns per 1/16 texture step
            m.uvs[v * 2 + 1] = 0.25f * (float)j / n;
        }
    uint64_t k = 0;
    for (uint32_t j = 0; j < (uint32_t)n; j++)
        for (uint32_t i = 0; i < (uint32_t)n; i++) {
            uint32_t L = j * (uint32_t)side + i, s = (uint32_t)side;
            uint32_t t[6] = {L, L + s, L + 1, L + 1, L + s, L + s + 1};
            for (uint32_t x : t) m.indices[k++] = x;
        }
    return m;
}

bool indices_valid(const Mesh &m)
{
    for (uint64_t i = 0; i < m.index_count; i++)
        if (m.indices[i] >= m.vertex_count) return false;
    return m.index_count % 3 == 0;
}

}  // namespace

TEST(Mesh, CopyIsDeepAndRejectsEmptySources)
{
    Mesh src = make_sheet(4);
    src.colours = (float *)malloc(src.vertex_count * 3 * sizeof(float));
    for (uint64_t i = 0; i < src.vertex_count * 3; i++) src.colours[i] = 0.5f;
    Mesh copy;
    ASSERT_TRUE(mesh_copy(&src, &copy));
    EXPECT_NE(copy.positions, src.positions);
    EXPECT_EQ(copy.vertex_count, src.vertex_count);
    EXPECT_EQ(0, memcmp(copy.indices, src.indices, src.index_count * 4));
    EXPECT_EQ(0, memcmp(copy.uvs, src.uvs, src.vertex_count * 8));
    EXPECT_EQ(copy.colours[7], 0.5f);

    Mesh no_indices = src;
    no_indices.index_count = 0;
    Mesh no_positions = src;
    no_positions.positions = nullptr;
    Mesh out;
    for (const Mesh *bad : {(const Mesh *)nullptr, (const Mesh *)&no_indices, (const Mesh *)&no_positions}) {
        EXPECT_FALSE(mesh_copy(bad, &out));
        EXPECT_TRUE(all_zero(out));
    }
    mesh_free(&copy);
    mesh_free(&src);
    EXPECT_TRUE(all_zero(src));
    mesh_free(nullptr);
}

TEST(Mesh, AppendOffsetsIndicesAndFillsMissingAttributes)
{
    Mesh dst;
    ASSERT_TRUE(mesh_alloc(&dst, 3, 3, false, false, false));
    for (int i = 0; i < 9; i++) dst.positions[i] = (float)i;
    for (uint32_t i = 0; i < 3; i++) dst.indices[i] = i;
    Mesh src = make_sheet(1);  // 4 vertices, 2 triangles, normals and uvs
    src.colours = (float *)malloc(4 * 3 * sizeof(float));
    for (int i = 0; i < 12; i++) src.colours[i] = 0.25f;

    ASSERT_TRUE(mesh_append(&dst, &src));
    EXPECT_EQ(dst.vertex_count, 7u);
    EXPECT_EQ(indices_of(dst), (std::vector<uint32_t>{0, 1, 2, 3, 5, 4, 4, 5, 6}));
    EXPECT_EQ(dst.positions[9], src.positions[0]);
    for (int i = 0; i < 9; i++) EXPECT_EQ(dst.colours[i], 1.0f);    // old part: white
    EXPECT_EQ(dst.colours[9], 0.25f);
    for (int i = 0; i < 9; i++) EXPECT_EQ(dst.normals[i], 0.0f);    // old part: zero
    EXPECT_EQ(dst.normals[10], 1.0f);

    // Appending a mesh without colours fills its part with white.
    Mesh plain;
    ASSERT_TRUE(mesh_copy(&src, &plain));
    free(plain.colours);
    plain.colours = nullptr;
    ASSERT_TRUE(mesh_append(&dst, &plain));
    EXPECT_EQ(dst.vertex_count, 11u);
    EXPECT_EQ(dst.colours[7 * 3], 1.0f);
    EXPECT_EQ(dst.indices[dst.index_count - 1], 10u);

    // Nothing to append; an empty destination becomes a copy.
    Mesh tiny = {};
    EXPECT_TRUE(mesh_append(&dst, &tiny));
    EXPECT_EQ(dst.vertex_count, 11u);
    Mesh empty = {};
    ASSERT_TRUE(mesh_append(&empty, &src));
    EXPECT_EQ(empty.vertex_count, 4u);
    EXPECT_NE(empty.positions, src.positions);
    mesh_free(&empty);
    mesh_free(&plain);
    mesh_free(&src);
    mesh_free(&dst);
}

TEST(Mesh, ClusterSimplify)
{
    Mesh sheet = make_sheet(16);  // 512 triangles
    Mesh out;

    // A target at or above the count gives an exact copy.
    ASSERT_TRUE(mesh_cluster_simplify(&sheet, &out, 512));
    EXPECT_EQ(out.index_count, sheet.index_count);
    EXPECT_EQ(0, memcmp(out.positions, sheet.positions, sheet.vertex_count * 12));
    mesh_free(&out);

    for (uint64_t target : {400u, 100u, 20u}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(mesh_cluster_simplify(&sheet, &out, target));
        EXPECT_LT(out.index_count, sheet.index_count);
        EXPECT_GE(out.index_count, 12u);
        EXPECT_TRUE(indices_valid(out));
        EXPECT_TRUE(out.normals && out.uvs && !out.colours);
        // No degenerate or repeated triangles.
        for (uint64_t t = 0; t < out.index_count; t += 3) {
            uint32_t *i = &out.indices[t];
            EXPECT_TRUE(i[0] != i[1] && i[1] != i[2] && i[0] != i[2]);
            if (t) EXPECT_NE(0, memcmp(i, i - 3, 12));
        }
        // The sheet spans x and z 0..16: merged vertices stay inside it.
        for (uint64_t v = 0; v < out.vertex_count; v++) {
            EXPECT_GE(out.positions[v * 3], 0.0f);
            EXPECT_LE(out.positions[v * 3], 16.0f);
        }
        if (target == 400) EXPECT_LE(out.index_count / 3, 400u);
        mesh_free(&out);
    }

    struct { const char *name; int n; uint64_t target; } fails[] = {
        {"fewer than 96 triangles", 6, 10},  // 72 triangles cannot be clustered
        {"target below 4", 16, 3},
    };
    for (auto &f : fails) {
        SCOPED_TRACE(f.name);
        Mesh m = make_sheet(f.n);
        EXPECT_FALSE(mesh_cluster_simplify(&m, &out, f.target));
        EXPECT_TRUE(all_zero(out));
        mesh_free(&m);
    }
    EXPECT_FALSE(mesh_cluster_simplify(nullptr, &out, 10));
    mesh_free(&sheet);
}

TEST(Mesh, ClusterOnceMergesPerCellOnly)
{
    // A flat 16 x 16 sheet without normals or uvs on a grid of 4: columns 0-3, 4-7,
    // 8-11 and 12-16 (the far edge clamps into the last cell) merge into 16 vertices
    // at the cell means; only the quads at the 9 inner cell corners keep two
    // triangles each.
    Mesh sheet = make_sheet(16);
    for (uint64_t v = 0; v < sheet.vertex_count; v++) sheet.positions[v * 3 + 1] = 0;
    free(sheet.normals);
    free(sheet.uvs);
    sheet.normals = sheet.uvs = nullptr;
    Mesh out;
    ASSERT_TRUE(mesh_cluster_once(&sheet, &out, 4));
    EXPECT_EQ(out.vertex_count, 16u);
    EXPECT_EQ(out.index_count, 54u);
    EXPECT_EQ(out.uvs, nullptr);
    EXPECT_TRUE(indices_valid(out));
    const float means[4] = {1.5f, 5.5f, 9.5f, 14.0f};
    for (uint64_t v = 0; v < 16; v++) {  // runs are in cell order: x fastest, then z
        EXPECT_FLOAT_EQ(out.positions[v * 3], means[v % 4]) << v;
        EXPECT_FLOAT_EQ(out.positions[v * 3 + 2], means[v / 4]) << v;
        EXPECT_EQ(out.normals[v * 3 + 1], 1.0f);  // no source normals: (0, 1, 0)
    }
    mesh_free(&out);

    // Normals in different octants never merge: one cell column flipped downwards
    // splits its cells in two.
    sheet.normals = (float *)calloc(sheet.vertex_count * 3, sizeof(float));
    for (uint64_t v = 0; v < sheet.vertex_count; v++)
        sheet.normals[v * 3 + 1] = (v % 17 == 0) ? -1.0f : 1.0f;  // column x = 0
    ASSERT_TRUE(mesh_cluster_once(&sheet, &out, 4));
    EXPECT_EQ(out.vertex_count, 20u);
    mesh_free(&out);

    // Too small to cluster: under 8 vertices or under 96 triangles.
    Mesh small = make_sheet(6);
    EXPECT_FALSE(mesh_cluster_once(&small, &out, 4));
    EXPECT_TRUE(all_zero(out));
    mesh_free(&small);
    mesh_free(&sheet);
}

TEST(Mesh, UnionFindJoinsUnderFirstRootAndFlattensPaths)
{
    int32_t parent[6] = {0, 1, 2, 3, 4, 5};
    uf_union(parent, 0, 1);   // 1 -> 0
    uf_union(parent, 2, 3);   // 3 -> 2
    uf_union(parent, 0, 3);   // root of 3 (2) -> 0
    EXPECT_EQ(parent[2], 0);
    EXPECT_EQ(parent[3], 2);  // path not walked yet
    uf_union(parent, 4, 3);   // finds 3's root 0 and flattens 3; sets 0's parent to 4
    EXPECT_EQ(parent[3], 0);
    EXPECT_EQ(parent[0], 4);
    EXPECT_EQ(uf_find(parent, 1), 4);
    EXPECT_EQ(parent[1], 4);
    EXPECT_EQ(uf_find(parent, 5), 5);
    uf_union(parent, 1, 1);
    EXPECT_EQ(parent[4], 4);
}
