// Shape generators (counts, face order, winding, uvs), the sphere level-of-detail
// choice and per-piece decimation.
#include "world/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Every triangle winds counter-clockwise seen from outside: its geometric normal
// agrees with the stored normal of its first corner; stored normals are unit length.
void expect_outward_and_unit(const Mesh &m)
{
    ASSERT_TRUE(m.positions && m.normals && m.uvs && m.indices);
    EXPECT_EQ(m.colours, nullptr);
    for (uint64_t v = 0; v < m.vertex_count; v++) {
        const float *n = &m.normals[v * 3];
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f) << v;
    }
    for (uint64_t t = 0; t < m.index_count; t += 3) {
        const uint32_t *i = &m.indices[t];
        ASSERT_LT(std::max({i[0], i[1], i[2]}), m.vertex_count);
        const float *a = &m.positions[i[0] * 3], *b = &m.positions[i[1] * 3], *c = &m.positions[i[2] * 3];
        float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float g[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const float *n = &m.normals[i[0] * 3];
        EXPECT_GT(g[0] * n[0] + g[1] * n[1] + g[2] * n[2], 0.0f) << "triangle " << t / 3;
    }
}

void expect_vec(const float *v, std::vector<float> want, const char *what, uint64_t index)
{
    for (size_t k = 0; k < want.size(); k++) EXPECT_NEAR(v[k], want[k], 1e-5f) << what << " " << index << "[" << k << "]";
}

// The same attribute, both absent or byte for byte equal.
bool same_floats(const float *a, const float *b, uint64_t count)
{
    return (!a && !b) || (a && b && memcmp(a, b, count * sizeof(float)) == 0);
}

bool same_mesh(const Mesh &a, const Mesh &b)
{
    return a.vertex_count == b.vertex_count && a.index_count == b.index_count &&
           memcmp(a.positions, b.positions, a.vertex_count * 12) == 0 &&
           memcmp(a.indices, b.indices, a.index_count * 4) == 0 && same_floats(a.normals, b.normals, a.vertex_count * 3) &&
           same_floats(a.uvs, b.uvs, a.vertex_count * 2) && same_floats(a.colours, b.colours, a.vertex_count * 3);
}

Mesh sphere_at(float x)
{
    Mesh m;
    EXPECT_TRUE(mesh_make_sphere(&m, 32, 24, 0.5f));  // 1728 triangles
    for (uint64_t v = 0; v < m.vertex_count; v++) m.positions[v * 3] += x;
    return m;
}

}  // namespace

TEST(MeshGen, BoxFaceOrderPositionsAndUvs)
{
    Mesh m;
    ASSERT_TRUE(mesh_make_box(&m, 1.0f, 0.5f, 2.0f));
    EXPECT_EQ(m.vertex_count, 24u);
    EXPECT_EQ(m.index_count, 36u);
    expect_outward_and_unit(m);
    const float a = 1, b = 0.5f, c = 2;
    struct { std::vector<float> normal, first, third, uv_far; } faces[6] = {
        {{0, 0, 1}, {-a, -b, c}, {a, b, c}, {2 * a, 2 * b}},
        {{0, 0, -1}, {a, -b, -c}, {-a, b, -c}, {2 * a, 2 * b}},
        {{0, 1, 0}, {-a, b, c}, {a, b, -c}, {2 * a, 2 * c}},
        {{0, -1, 0}, {-a, -b, -c}, {a, -b, c}, {2 * a, 2 * c}},
        {{1, 0, 0}, {a, -b, c}, {a, b, -c}, {2 * c, 2 * b}},
        {{-1, 0, 0}, {-a, -b, -c}, {-a, b, c}, {2 * c, 2 * b}},
    };
    for (uint64_t f = 0; f < 6; f++) {
        for (uint64_t v = f * 4; v < f * 4 + 4; v++) expect_vec(&m.normals[v * 3], faces[f].normal, "normal", v);
        expect_vec(&m.positions[f * 4 * 3], faces[f].first, "first corner of face", f);
        expect_vec(&m.positions[(f * 4 + 2) * 3], faces[f].third, "third corner of face", f);
        expect_vec(&m.uvs[f * 4 * 2], {0, 0}, "uv 0 of face", f);
        expect_vec(&m.uvs[(f * 4 + 2) * 2], faces[f].uv_far, "uv 2 of face", f);
        std::vector<uint32_t> idx(m.indices + f * 6, m.indices + f * 6 + 6), want;
        for (uint32_t k : {0, 1, 2, 0, 2, 3}) want.push_back((uint32_t)f * 4 + k);
        EXPECT_EQ(idx, want) << f;
    }
    mesh_free(&m);
}

TEST(MeshGen, SphereGridSizes)
{
    struct { int segments, rings; uint64_t grid; } cases[] = {
        {32, 24, 12}, {8, 0, 3}, {200, 200, 32}, {0, 0, 3}, {-5, -5, 3}, {16, 40, 20},
        // Level-of-detail spheres: segments s, rings s / 2 give grid s / 4.
        {8, 4, 3}, {16, 8, 4}, {24, 12, 6}, {32, 16, 8}, {48, 24, 12}, {64, 32, 16}, {96, 48, 24},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.segments << " x " << c.rings);
        Mesh m;
        ASSERT_TRUE(mesh_make_sphere(&m, c.segments, c.rings, 2.0f));
        EXPECT_EQ(m.vertex_count, 6 * (c.grid + 1) * (c.grid + 1));
        EXPECT_EQ(m.index_count, 36 * c.grid * c.grid);
        mesh_free(&m);
    }
    Mesh m;
    ASSERT_TRUE(mesh_make_sphere(&m, 8, 0, 3.0f));
    EXPECT_EQ(m.vertex_count, 96u);
    EXPECT_EQ(m.index_count, 324u);
    expect_outward_and_unit(m);
    // Face order +Z, -Z, +Y, -Y, +X, -X: the centre vertex of face f (grid 3 has no
    // centre; take row 1, column 1 and check its dominant axis), uvs 0..1.
    const int axis[6] = {2, 2, 1, 1, 0, 0};
    const float sign[6] = {1, -1, 1, -1, 1, -1};
    for (int f = 0; f < 6; f++) {
        uint64_t v = f * 16 + 1 * 4 + 1;
        EXPECT_GT(m.positions[v * 3 + axis[f]] * sign[f], 1.5f) << f;
        expect_vec(&m.uvs[v * 2], {1.0f / 3, 1.0f / 3}, "uv", v);
        expect_vec(&m.uvs[(f * 16 + 15) * 2], {1, 1}, "uv", f * 16 + 15);
    }
    for (uint64_t v = 0; v < m.vertex_count; v++) {
        const float *p = &m.positions[v * 3];
        EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 3.0f, 1e-5f);
    }
    mesh_free(&m);

    ASSERT_TRUE(mesh_make_sphere(&m, 32, 24, 0.0f));  // radius raised to 0.01
    EXPECT_NEAR(std::fabs(m.positions[2]) + std::fabs(m.positions[0]) + std::fabs(m.positions[1]), 0.01f * std::sqrt(3.0f), 1e-6f);
    expect_outward_and_unit(m);
    mesh_free(&m);
}

TEST(MeshGen, Cylinder)
{
    Mesh m;
    ASSERT_TRUE(mesh_make_cylinder(&m, 3, 0.5f, 2.0f));  // raised to 6 segments
    EXPECT_EQ(m.vertex_count, 30u);
    EXPECT_EQ(m.index_count, 72u);
    expect_outward_and_unit(m);
    const float pi = 3.14159265f;
    expect_vec(&m.positions[0], {0.5f, -1, 0}, "bottom of column", 0);
    expect_vec(&m.positions[3], {0.5f, 1, 0}, "top of column", 0);
    expect_vec(&m.uvs[1 * 2], {0, 2}, "uv top of column", 1);
    // Seam column 6 repeats column 0's position with u = 2 pi r.
    expect_vec(&m.positions[12 * 3], {0.5f, -1, 0}, "seam bottom", 12);
    expect_vec(&m.uvs[12 * 2], {2 * pi * 0.5f, 0}, "seam uv", 12);
    // Caps: centres 14 (top) and 22 (bottom), ring uvs from the circle.
    expect_vec(&m.positions[14 * 3], {0, 1, 0}, "top centre", 14);
    expect_vec(&m.positions[22 * 3], {0, -1, 0}, "bottom centre", 22);
    expect_vec(&m.uvs[16 * 2], {0.5f * std::cos(pi / 3), -0.5f * std::sin(pi / 3)}, "top ring uv", 16);
    expect_vec(&m.uvs[24 * 2], {0.5f * std::cos(pi / 3), 0.5f * std::sin(pi / 3)}, "bottom ring uv", 24);
    std::vector<uint32_t> first_side(m.indices, m.indices + 6), first_top(m.indices + 36, m.indices + 39),
        first_bottom(m.indices + 54, m.indices + 57);
    EXPECT_EQ(first_side, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(first_top, (std::vector<uint32_t>{14, 16, 15}));
    EXPECT_EQ(first_bottom, (std::vector<uint32_t>{22, 23, 24}));
    mesh_free(&m);

    ASSERT_TRUE(mesh_make_cylinder(&m, 16, 0, -1));  // radius and height raised to 0.01
    EXPECT_EQ(m.vertex_count, 70u);
    EXPECT_EQ(m.index_count, 192u);
    expect_vec(&m.positions[0], {0.01f, -0.005f, 0}, "raised minimum", 0);
    mesh_free(&m);
}

TEST(MeshGen, WedgeAndQuad)
{
    Mesh m;
    ASSERT_TRUE(mesh_make_wedge(&m, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(m.vertex_count, 18u);
    EXPECT_EQ(m.index_count, 24u);
    expect_outward_and_unit(m);
    const float r = std::sqrt(0.5f);
    for (uint64_t v = 8; v < 12; v++) expect_vec(&m.normals[v * 3], {0, r, -r}, "slope normal", v);
    expect_vec(&m.uvs[8 * 2], {0, std::sqrt(2.0f)}, "slope uv", 8);
    expect_vec(&m.uvs[11 * 2], {1, std::sqrt(2.0f)}, "slope uv", 11);
    expect_vec(&m.positions[9 * 3], {-0.5f, 0.5f, 0.5f}, "slope top", 9);
    EXPECT_EQ(std::vector<uint32_t>(m.indices, m.indices + 24),
              (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 8, 9, 10, 8, 10, 11, 12, 13, 14, 15, 16, 17}));
    mesh_free(&m);

    ASSERT_TRUE(mesh_make_wedge(&m, 0, 2, 1));  // x raised to 0.01
    expect_outward_and_unit(m);
    expect_vec(&m.positions[1 * 3], {0.01f, -2, -1}, "raised minimum", 1);
    expect_vec(&m.uvs[8 * 2], {0, std::sqrt(16.0f + 4.0f)}, "slope uv", 8);
    mesh_free(&m);

    ASSERT_TRUE(mesh_make_quad(&m));
    EXPECT_EQ(m.vertex_count, 4u);
    EXPECT_EQ(m.index_count, 6u);
    expect_outward_and_unit(m);
    expect_vec(&m.positions[2 * 3], {0.5f, 0.5f, 0}, "quad corner", 2);
    expect_vec(&m.uvs[0], {0, 1, 1, 1, 1, 0, 0, 0}, "quad uvs", 0);
    mesh_free(&m);
}

TEST(MeshGen, SphereLevelOfDetail)
{
    const int32_t segments[] = {8, 16, 24, 32, 48, 64, 96};
    for (int level = -2; level <= 8; level++) {
        int32_t want = segments[std::clamp(level, 0, 6)];
        EXPECT_EQ(sphere_lod_segments(level), want);
        EXPECT_EQ(sphere_lod_rings(level), want);
    }
    struct { int quality; float radius; int level; } cases[] = {
        {0, 1, 0}, {0, 1000, 0}, {2, 1, 1}, {5, 50, 6}, {3, 500, 4},
        {1, 0.25f, 0}, {1, 0.01f, 0}, {1, -3, 0},          // radius below 0.25 counts as 0.25
        {9, 50, 6}, {-1, 50, 0},                           // quality clamped to 0..5
        {5, 0.25f, 0}, {5, 2, 2}, {4, 8, 4}, {4, 2, 2}, {2, 1000, 3},
    };
    for (auto &c : cases)
        EXPECT_EQ(sphere_lod_level(c.quality, c.radius), c.level) << "quality " << c.quality << " radius " << c.radius;
}

TEST(MeshGen, DecimateLeavesMeshAloneWhenNothingToDo)
{
    Mesh m = sphere_at(0);
    float *positions = m.positions;
    Mesh no_indices = m;
    no_indices.indices = nullptr;
    struct { const char *name; Mesh *mesh; int32_t target; } cases[] = {
        {"target 0", &m, 0}, {"negative target", &m, -5}, {"target at the count", &m, 1728},
        {"target above", &m, 5000}, {"no indices", &no_indices, 10},
    };
    for (auto &c : cases) {
        mesh_decimate(c.mesh, c.target);
        EXPECT_EQ(c.mesh->positions, positions) << c.name;
        EXPECT_EQ(c.mesh->index_count, 1728u * 3) << c.name;
    }
    mesh_decimate(nullptr, 10);
    mesh_free(&m);
}

TEST(MeshGen, DecimateSimplifiesEachPieceOnItsOwn)
{
    // Two spheres apart: each piece gets half the budget and is clustered alone, so
    // the result equals the two simplified spheres appended.
    Mesh a = sphere_at(-5), b = sphere_at(5), both = {};
    ASSERT_TRUE(mesh_append(&both, &a));
    ASSERT_TRUE(mesh_append(&both, &b));
    Mesh sa, sb, want = {};
    ASSERT_TRUE(mesh_cluster_simplify(&a, &sa, 200));
    ASSERT_TRUE(mesh_cluster_simplify(&b, &sb, 200));
    ASSERT_TRUE(mesh_append(&want, &sa));
    ASSERT_TRUE(mesh_append(&want, &sb));
    mesh_decimate(&both, 400);
    EXPECT_TRUE(same_mesh(both, want));
    // No triangle joins the two spheres.
    for (uint64_t t = 0; t < both.index_count; t += 3) {
        bool left = both.positions[both.indices[t] * 3] < 0;
        for (int c = 1; c < 3; c++) EXPECT_EQ(both.positions[both.indices[t + c] * 3] < 0, left);
    }
    mesh_free(&want); mesh_free(&sa); mesh_free(&sb); mesh_free(&both);

    // A piece whose target (at least 8) is not below its count is appended unchanged,
    // so the result keeps the quad's two triangles.
    Mesh quad, with_quad = {};
    ASSERT_TRUE(mesh_make_quad(&quad));
    for (int v = 0; v < 4; v++) quad.positions[v * 3 + 2] = 9;
    ASSERT_TRUE(mesh_append(&with_quad, &a));
    ASSERT_TRUE(mesh_append(&with_quad, &quad));
    ASSERT_TRUE(mesh_cluster_simplify(&a, &sa, 200 * 1728 / 1730));
    ASSERT_TRUE(mesh_append(&want, &sa));
    ASSERT_TRUE(mesh_append(&want, &quad));
    mesh_decimate(&with_quad, 200);
    EXPECT_TRUE(same_mesh(with_quad, want));
    mesh_free(&want); mesh_free(&sa); mesh_free(&with_quad); mesh_free(&quad);

    // The sphere's faces share no vertices, yet coincident seam vertices make it one
    // piece: the result is the whole-mesh simplification, which merges across the
    // seams (without uvs, which would keep texture steps apart).
    free(a.uvs);
    a.uvs = nullptr;
    Mesh whole;
    ASSERT_TRUE(mesh_cluster_simplify(&a, &whole, 300));
    mesh_decimate(&a, 300);
    EXPECT_TRUE(same_mesh(a, whole));
    EXPECT_LE(a.index_count / 3, 300u);
    mesh_free(&whole); mesh_free(&a); mesh_free(&b);
}

TEST(MeshGen, DecimateSmallPiecesKeepsThemWhole)
{
    // Two separate boxes of 12 triangles, target 10: each piece gets 8, which the
    // clustering cannot reach below 96 triangles, so both are kept as they were.
    Mesh a, b, both = {};
    ASSERT_TRUE(mesh_make_box(&a, 1, 1, 1));
    ASSERT_TRUE(mesh_make_box(&b, 1, 1, 1));
    for (int v = 0; v < 24; v++) b.positions[v * 3] += 10;
    ASSERT_TRUE(mesh_append(&both, &a));
    ASSERT_TRUE(mesh_append(&both, &b));
    Mesh before;
    ASSERT_TRUE(mesh_copy(&both, &before));
    mesh_decimate(&both, 10);
    EXPECT_TRUE(same_mesh(both, before));
    mesh_free(&a); mesh_free(&b); mesh_free(&both); mesh_free(&before);
}

namespace {

// The mesh with its vertices renumbered in order of first use over its triangles.
Mesh in_first_use_order(const Mesh &m)
{
    std::vector<int64_t> remap(m.vertex_count, -1);
    std::vector<uint32_t> order;
    for (uint64_t i = 0; i < m.index_count; i++)
        if (remap[m.indices[i]] < 0) remap[m.indices[i]] = (int64_t)order.size(), order.push_back(m.indices[i]);
    Mesh out;
    EXPECT_TRUE(mesh_alloc(&out, order.size(), m.index_count, m.normals, m.uvs, m.colours));
    for (uint64_t d = 0; d < order.size(); d++) {
        memcpy(&out.positions[d * 3], &m.positions[order[d] * 3], 12);
        if (m.normals) memcpy(&out.normals[d * 3], &m.normals[order[d] * 3], 12);
        if (m.uvs) memcpy(&out.uvs[d * 2], &m.uvs[order[d] * 2], 8);
    }
    for (uint64_t i = 0; i < m.index_count; i++) out.indices[i] = (uint32_t)remap[m.indices[i]];
    return out;
}

}  // namespace

TEST(MeshGen, DecimateInterleavedPiecesLikeEachPieceAlone)
{
    // Spheres and boxes apart from each other, their vertices and their triangles
    // dealt out in turn, so no piece lies in one run of the arrays. Each piece is
    // taken in its triangles' order and clustered alone: the result equals the
    // pieces, renumbered by first use, simplified to their share and appended one
    // by one (over 70,000 vertices, more than one batch of appends).
    const int kinds = 140;
    std::vector<Mesh> pieces(kinds);
    for (int k = 0; k < kinds; k++) {
        if (k % 2 == 0) {
            pieces[k] = sphere_at(3.0f * k);
        } else {
            ASSERT_TRUE(mesh_make_box(&pieces[k], 0.5f, 0.5f, 0.5f));
            for (uint64_t v = 0; v < pieces[k].vertex_count; v++) pieces[k].positions[v * 3] += 3.0f * k;
        }
    }
    uint64_t nv = 0, nt = 0;
    for (const Mesh &p : pieces) nv += p.vertex_count, nt += p.index_count / 3;
    Mesh dealt;
    ASSERT_TRUE(mesh_alloc(&dealt, nv, nt * 3, true, true, false));
    std::vector<std::vector<uint32_t>> where(kinds);   // each piece's vertex in the dealt mesh
    for (uint64_t next = 0, round = 0; next < nv; round++)
        for (int k = 0; k < kinds; k++) {
            if (round >= pieces[k].vertex_count) continue;
            memcpy(&dealt.positions[next * 3], &pieces[k].positions[round * 3], 12);
            memcpy(&dealt.normals[next * 3], &pieces[k].normals[round * 3], 12);
            memcpy(&dealt.uvs[next * 2], &pieces[k].uvs[round * 2], 8);
            where[k].push_back((uint32_t)next++);
        }
    for (uint64_t next = 0, round = 0; next < nt; round++)
        for (int k = 0; k < kinds; k++) {
            if (round >= pieces[k].index_count / 3) continue;
            for (int c = 0; c < 3; c++) dealt.indices[next * 3 + c] = where[k][pieces[k].indices[round * 3 + c]];
            next++;
        }

    const int32_t target = 2000;
    Mesh want = {};
    for (int k = 0; k < kinds; k++) {
        Mesh part = in_first_use_order(pieces[k]), simplified;
        uint64_t tris = part.index_count / 3, share = std::max<uint64_t>(8, target * tris / nt);
        if (share < tris && mesh_cluster_simplify(&part, &simplified, share)) {
            ASSERT_TRUE(mesh_append(&want, &simplified));
            mesh_free(&simplified);
        } else {
            ASSERT_TRUE(mesh_append(&want, &part));
        }
        mesh_free(&part);
    }
    mesh_decimate(&dealt, target);
    EXPECT_LT(dealt.index_count / 3, nt);
    EXPECT_TRUE(same_mesh(dealt, want));
    mesh_free(&want);
    mesh_free(&dealt);
    for (Mesh &p : pieces) mesh_free(&p);
}
