// Shape generators for every part without a downloaded mesh (box, sphere,
// cylinder, wedge, quad), the sphere level-of-detail choice, and the per-piece
// decimation that brings a large mesh down to a triangle budget before upload.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "world/mesh.h"

static inline void put3(float *a, uint64_t i, float x, float y, float z)
{
    a[i * 3] = x; a[i * 3 + 1] = y; a[i * 3 + 2] = z;
}

static inline void put2(float *a, uint64_t i, float u, float v)
{
    a[i * 2] = u; a[i * 2 + 1] = v;
}

// Two triangles (q, q+1, q+2), (q, q+2, q+3) of a four-vertex face at index slot k.
static inline void put_quad(uint32_t *idx, uint64_t k, uint32_t q)
{
    const uint32_t t[6] = {q, q + 1, q + 2, q, q + 2, q + 3};
    memcpy(&idx[k], t, sizeof t);
}

// ---------------------------------------------------------------------------
// Box: faces +Z, -Z, +Y, -Y, +X, -X, four vertices each; the renderer's per-face
// textures depend on this order.

struct BoxFace {
    float normal[3];
    int8_t corner[4][3];  // signs of the half extents per vertex
    uint8_t u_axis, v_axis; // which full extent spans u and v (0 x, 1 y, 2 z)
};

static const BoxFace BOX_FACES[6] = {
    {{0, 0, 1}, {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}}, 0, 1},
    {{0, 0, -1}, {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}, 0, 1},
    {{0, 1, 0}, {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}}, 0, 2},
    {{0, -1, 0}, {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}, 0, 2},
    {{1, 0, 0}, {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}}, 2, 1},
    {{-1, 0, 0}, {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}, 2, 1},
};

bool mesh_make_box(Mesh *mesh, float hx, float hy, float hz)
{
    if (!mesh_alloc(mesh, 24, 36, true, true, false)) return false;
    const float half[3] = {hx, hy, hz};
    for (int f = 0; f < 6; f++) {
        const BoxFace *bf = &BOX_FACES[f];
        float U = 2 * half[bf->u_axis], V = 2 * half[bf->v_axis];
        const float uv[4][2] = {{0, 0}, {U, 0}, {U, V}, {0, V}};
        for (int c = 0; c < 4; c++) {
            uint64_t v = (uint64_t)f * 4 + c;
            put3(mesh->positions, v, bf->corner[c][0] * hx, bf->corner[c][1] * hy, bf->corner[c][2] * hz);
            put3(mesh->normals, v, bf->normal[0], bf->normal[1], bf->normal[2]);
            put2(mesh->uvs, v, uv[c][0], uv[c][1]);
        }
        put_quad(mesh->indices, (uint64_t)f * 6, (uint32_t)f * 4);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Sphere: a cube with n x n cells per face, every vertex pushed onto the sphere.

static int sphere_grid(int32_t segments, int32_t rings)
{
    int n = std::max(segments, 8) / 4;
    if (rings > 0 && rings / 2 > n) n = rings / 2;
    n = std::min(n, 32);
    return n == 2 ? 3 : n;
}

bool mesh_make_sphere(Mesh *mesh, int32_t segments, int32_t rings, float radius)
{
    int n = sphere_grid(segments, rings);
    uint64_t side = (uint64_t)(n + 1), per_face = side * side;
    if (!mesh_alloc(mesh, 6 * per_face, 36 * (uint64_t)n * n, true, true, false)) return false;
    float r = std::max(0.01f, radius);
    uint64_t k = 0;
    for (int f = 0; f < 6; f++) {
        for (int j = 0; j <= n; j++)
            for (int i = 0; i <= n; i++) {
                float u = 2.0f * i / n - 1.0f, v = 2.0f * j / n - 1.0f, c[3];
                switch (f) {
                case 0: c[0] = u; c[1] = v; c[2] = 1; break;
                case 1: c[0] = -u; c[1] = v; c[2] = -1; break;
                case 2: c[0] = u; c[1] = 1; c[2] = -v; break;
                case 3: c[0] = u; c[1] = -1; c[2] = v; break;
                case 4: c[0] = 1; c[1] = v; c[2] = -u; break;
                default: c[0] = -1; c[1] = v; c[2] = u; break;
                }
                float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                uint64_t vi = f * per_face + (uint64_t)j * side + i;
                put3(mesh->normals, vi, c[0] / len, c[1] / len, c[2] / len);
                put3(mesh->positions, vi, c[0] / len * r, c[1] / len * r, c[2] / len * r);
                put2(mesh->uvs, vi, (float)i / n, (float)j / n);
            }
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                uint32_t L = (uint32_t)(f * per_face + (uint64_t)j * side + i);
                const uint32_t t[6] = {L, L + 1, L + (uint32_t)n + 2, L, L + (uint32_t)n + 2, L + (uint32_t)n + 1};
                memcpy(&mesh->indices[k], t, sizeof t);
                k += 6;
            }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Cylinder: side strip (seam column repeated), then top and bottom fans.

bool mesh_make_cylinder(Mesh *mesh, int32_t segments, float radius, float height)
{
    uint32_t n = (uint32_t)std::max(segments, 6);
    float r = std::max(radius, 0.01f), h = std::max(height, 0.01f), y = h / 2;
    if (!mesh_alloc(mesh, 4 * (uint64_t)n + 6, 12 * (uint64_t)n, true, true, false)) return false;
    const double two_pi = 6.283185307179586;
    uint32_t top = 2 * n + 2, bottom = 3 * n + 4;
    for (uint32_t i = 0; i <= n; i++) {
        double a = two_pi * i / n;
        float c = (float)std::cos(a), s = (float)std::sin(a), u = (float)(a * r);
        put3(mesh->positions, 2 * i, r * c, -y, r * s);
        put3(mesh->positions, 2 * i + 1, r * c, y, r * s);
        put3(mesh->normals, 2 * i, c, 0, s);
        put3(mesh->normals, 2 * i + 1, c, 0, s);
        put2(mesh->uvs, 2 * i, u, 0);
        put2(mesh->uvs, 2 * i + 1, u, h);
        put3(mesh->positions, top + 1 + i, r * c, y, r * s);
        put3(mesh->normals, top + 1 + i, 0, 1, 0);
        put2(mesh->uvs, top + 1 + i, r * c, -r * s);
        put3(mesh->positions, bottom + 1 + i, r * c, -y, r * s);
        put3(mesh->normals, bottom + 1 + i, 0, -1, 0);
        put2(mesh->uvs, bottom + 1 + i, r * c, r * s);
    }
    put3(mesh->positions, top, 0, y, 0);
    put3(mesh->normals, top, 0, 1, 0);
    put2(mesh->uvs, top, 0, 0);
    put3(mesh->positions, bottom, 0, -y, 0);
    put3(mesh->normals, bottom, 0, -1, 0);
    put2(mesh->uvs, bottom, 0, 0);

    uint32_t *idx = mesh->indices;
    uint64_t k = 0;
    for (uint32_t j = 1; j < 2 * n; j += 2) {
        const uint32_t t[6] = {j - 1, j, j + 1, j + 1, j, j + 2};
        memcpy(&idx[k], t, sizeof t);
        k += 6;
    }
    for (uint32_t i = 0; i < n; i++) {
        idx[k++] = top; idx[k++] = top + 2 + i; idx[k++] = top + 1 + i;
    }
    for (uint32_t i = 0; i < n; i++) {
        idx[k++] = bottom; idx[k++] = bottom + 1 + i; idx[k++] = bottom + 2 + i;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Wedge: bottom, front (+Z), slope, left and right triangles.

bool mesh_make_wedge(Mesh *mesh, float hx, float hy, float hz)
{
    float a = std::max(hx, 0.01f), b = std::max(hy, 0.01f), c = std::max(hz, 0.01f);
    if (!mesh_alloc(mesh, 18, 24, true, true, false)) return false;
    float F = std::sqrt(4 * b * b + 4 * c * c), sl = std::sqrt(b * b + c * c);
    struct V { float p[3], n[3], uv[2]; };
    const V verts[18] = {
        {{-a, -b, -c}, {0, -1, 0}, {0, 0}}, {{a, -b, -c}, {0, -1, 0}, {2 * a, 0}},
        {{a, -b, c}, {0, -1, 0}, {2 * a, 2 * c}}, {{-a, -b, c}, {0, -1, 0}, {0, 2 * c}},
        {{-a, -b, c}, {0, 0, 1}, {0, 0}}, {{a, -b, c}, {0, 0, 1}, {2 * a, 0}},
        {{a, b, c}, {0, 0, 1}, {2 * a, 2 * b}}, {{-a, b, c}, {0, 0, 1}, {0, 2 * b}},
        {{-a, -b, -c}, {0, c / sl, -b / sl}, {0, F}}, {{-a, b, c}, {0, c / sl, -b / sl}, {0, 0}},
        {{a, b, c}, {0, c / sl, -b / sl}, {2 * a, 0}}, {{a, -b, -c}, {0, c / sl, -b / sl}, {2 * a, F}},
        {{-a, -b, -c}, {-1, 0, 0}, {0, 0}}, {{-a, -b, c}, {-1, 0, 0}, {2 * c, 0}},
        {{-a, b, c}, {-1, 0, 0}, {2 * c, 2 * b}},
        {{a, -b, -c}, {1, 0, 0}, {0, 0}}, {{a, b, c}, {1, 0, 0}, {2 * c, 2 * b}},
        {{a, -b, c}, {1, 0, 0}, {2 * c, 0}},
    };
    for (uint64_t v = 0; v < 18; v++) {
        put3(mesh->positions, v, verts[v].p[0], verts[v].p[1], verts[v].p[2]);
        put3(mesh->normals, v, verts[v].n[0], verts[v].n[1], verts[v].n[2]);
        put2(mesh->uvs, v, verts[v].uv[0], verts[v].uv[1]);
    }
    for (uint32_t f = 0; f < 3; f++) put_quad(mesh->indices, f * 6, f * 4);
    const uint32_t sides[6] = {12, 13, 14, 15, 16, 17};
    memcpy(&mesh->indices[18], sides, sizeof sides);
    return true;
}

// ---------------------------------------------------------------------------
// Quad: unit square in the xy plane facing +z, v = 0 along the top edge.

bool mesh_make_quad(Mesh *mesh)
{
    if (!mesh_alloc(mesh, 4, 6, true, true, false)) return false;
    const float pos[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (uint64_t v = 0; v < 4; v++) {
        put3(mesh->positions, v, pos[v][0], pos[v][1], 0);
        put3(mesh->normals, v, 0, 0, 1);
        put2(mesh->uvs, v, uv[v][0], uv[v][1]);
    }
    put_quad(mesh->indices, 0, 0);
    return true;
}

// ---------------------------------------------------------------------------
// Sphere level of detail

static const int32_t LOD_SEGMENTS[7] = {8, 16, 24, 32, 48, 64, 96};
static const float LOD_TOLERANCE[6] = {0.28f, 0.12f, 0.055f, 0.038f, 0.026f, 0.018f};
static const int32_t LOD_MAX_LEVEL[6] = {0, 2, 3, 4, 5, 6};

int32_t sphere_lod_segments(int32_t level)
{
    return LOD_SEGMENTS[std::clamp(level, 0, 6)];
}

int32_t sphere_lod_rings(int32_t level)
{
    return sphere_lod_segments(level);
}

int32_t sphere_lod_level(int32_t quality, float radius)
{
    int q = std::clamp(quality, 0, 5);
    float x = std::max(0.25f, radius);
    double a = std::clamp((double)LOD_TOLERANCE[q] / x, 0.0001, 0.5);
    double chords = 3.141592653589793 / std::acos(1.0 - a);
    int level = 6;
    for (int i = 0; i < 6; i++)
        if (chords <= LOD_SEGMENTS[i] + 0.5) { level = i; break; }
    return std::min(level, LOD_MAX_LEVEL[q]);
}

// ---------------------------------------------------------------------------
// Decimation: pieces are found by union-find over shared triangles and over
// vertices at the same quantised place, then each piece is clustered on its own
// so separate parts never merge.

struct PlacedVertex {
    uint64_t key;
    uint32_t vertex;
};

static bool placed_less(const PlacedVertex &a, const PlacedVertex &b)
{
    return a.key != b.key ? a.key < b.key : a.vertex < b.vertex;
}

// Piece number per vertex (numbered by lowest vertex index) and the piece count;
// false on an allocation failure.
static bool find_pieces(const Mesh *m, int32_t *piece, int32_t *pieces)
{
    uint64_t nv = m->vertex_count;
    int32_t *parent = (int32_t *)malloc(nv * sizeof *parent);
    PlacedVertex *pv = (PlacedVertex *)malloc(nv * sizeof *pv);
    if (!parent || !pv) {
        free(parent);
        free(pv);
        return false;
    }
    float lo[3], hi[3], scale[3];
    mesh_bounds(m, lo, hi);
    for (int k = 0; k < 3; k++) scale[k] = (hi[k] - lo[k] < 0.00001f) ? 0.0f : 1.0f / (hi[k] - lo[k]);
    for (uint64_t v = 0; v < nv; v++) {
        uint64_t key = 0;
        for (int k = 0; k < 3; k++) {
            double q = std::floor((double)(m->positions[v * 3 + k] - lo[k]) * scale[k] * 1048576.0);
            uint64_t qi = q >= 1048575.0 ? 1048575u : (q > 0 ? (uint64_t)q : 0u);
            key = key << 20 | qi;
        }
        pv[v] = {key, (uint32_t)v};
        parent[v] = (int32_t)v;
    }
    std::sort(pv, pv + nv, placed_less);
    for (uint64_t i = 1; i < nv; i++)
        if (pv[i].key == pv[i - 1].key) uf_union(parent, (int32_t)pv[i - 1].vertex, (int32_t)pv[i].vertex);
    free(pv);
    for (uint64_t t = 0; t + 2 < m->index_count; t += 3) {
        const uint32_t *s = &m->indices[t];
        if (s[0] >= nv || s[1] >= nv || s[2] >= nv) continue;
        uf_union(parent, (int32_t)s[0], (int32_t)s[1]);
        uf_union(parent, (int32_t)s[0], (int32_t)s[2]);
    }
    // Roots take their number through piece[root]; -1 until numbered.
    for (uint64_t v = 0; v < nv; v++) piece[v] = -1;
    int32_t count = 0;
    for (uint64_t v = 0; v < nv; v++) {
        int32_t r = uf_find(parent, (int32_t)v);
        if (piece[r] < 0) piece[r] = count++;
    }
    for (uint64_t v = 0; v < nv; v++) piece[v] = piece[parent[v]];
    free(parent);
    *pieces = count;
    return true;
}

static inline int32_t tri_piece(const Mesh *m, const int32_t *piece, uint64_t t)
{
    uint32_t v = m->indices[t * 3];
    return v < m->vertex_count ? piece[v] : 0;
}

// The piece's triangles (tris, count of them, in index order) as a mesh of its own,
// vertices in order of first use. remap is per source vertex, all -1 on entry and on
// return; used has room for the piece's vertices (at most three a triangle).
static bool build_piece(const Mesh *m, const uint64_t *tris, uint64_t count, int64_t *remap, uint32_t *used,
                        Mesh *out)
{
    *out = {};
    uint64_t nv = m->vertex_count, n_used = 0, kept = 0;
    for (uint64_t i = 0; i < count; i++) {
        const uint32_t *s = &m->indices[tris[i] * 3];
        bool inside = true;
        for (int c = 0; c < 3; c++) {
            uint32_t v = s[c];
            if (v >= nv) { inside = false; continue; }
            if (remap[v] < 0) remap[v] = (int64_t)n_used, used[n_used++] = v;
        }
        if (inside) kept++;
    }
    bool ok = false;
    if (n_used >= 3 && kept * 3 >= 3 && mesh_alloc(out, n_used, kept * 3, m->normals, m->uvs, m->colours)) {
        uint64_t k = 0;
        for (uint64_t i = 0; i < count; i++) {
            const uint32_t *s = &m->indices[tris[i] * 3];
            if (s[0] >= nv || s[1] >= nv || s[2] >= nv) continue;
            for (int c = 0; c < 3; c++) out->indices[k++] = (uint32_t)remap[s[c]];
        }
        for (uint64_t d = 0; d < n_used; d++) {
            uint64_t v = used[d];
            memcpy(&out->positions[d * 3], &m->positions[v * 3], 3 * sizeof(float));
            if (m->normals) memcpy(&out->normals[d * 3], &m->normals[v * 3], 3 * sizeof(float));
            if (m->uvs) memcpy(&out->uvs[d * 2], &m->uvs[v * 2], 2 * sizeof(float));
            if (m->colours) memcpy(&out->colours[d * 3], &m->colours[v * 3], 3 * sizeof(float));
        }
        ok = true;
    }
    // Reset the remap for the next piece (only this piece's vertices were set).
    for (uint64_t d = 0; d < n_used; d++) remap[used[d]] = -1;
    return ok;
}

static void mesh_replace(Mesh *mesh, Mesh *with)
{
    mesh_free(mesh);
    *mesh = *with;
    *with = {};
}

enum { DECIMATE_BATCH_VERTICES = 1 << 16 };   // vertices a batch of pieces gathers before joining the output

// Per-piece simplification; false when the whole-mesh fallback should run. The
// triangles are grouped by piece once (a counting sort that keeps their order), so
// each piece costs its own triangles, however many pieces the mesh has.
static bool decimate_pieces(Mesh *mesh, uint64_t target)
{
    uint64_t nv = mesh->vertex_count, nt = mesh->index_count / 3;
    int32_t *piece = (int32_t *)malloc(nv * sizeof *piece);
    int32_t pieces = 0;
    if (!piece || !find_pieces(mesh, piece, &pieces)) {
        free(piece);
        return false;
    }
    if (pieces < 2) {
        free(piece);
        return false;
    }
    uint64_t *tris = (uint64_t *)calloc((size_t)pieces, sizeof *tris);
    uint64_t *first = (uint64_t *)malloc(((size_t)pieces + 1) * sizeof *first);
    uint64_t *order = (uint64_t *)malloc((nt ? nt : 1) * sizeof *order);
    uint32_t *used = (uint32_t *)malloc(std::min<uint64_t>(nv, nt * 3 + 1) * sizeof *used);
    int64_t *remap = (int64_t *)malloc(nv * sizeof *remap);
    if (!tris || !first || !order || !used || !remap) {
        free(piece); free(tris); free(first); free(order); free(used); free(remap);
        return false;
    }
    for (uint64_t t = 0; t < nt; t++) tris[tri_piece(mesh, piece, t)]++;
    first[0] = 0;
    for (int32_t p = 0; p < pieces; p++) first[p + 1] = first[p] + tris[p];
    for (uint64_t t = 0; t < nt; t++) order[first[tri_piece(mesh, piece, t)]++] = t;
    for (int32_t p = 0; p < pieces; p++) first[p] -= tris[p];   // back to each piece's start
    for (uint64_t v = 0; v < nv; v++) remap[v] = -1;

    // Pieces are appended to a small batch, and each full batch to the output, so
    // the output grows a few hundred times rather than once a piece. Appending is
    // associative, so the result is the same (only an append that runs out of
    // memory drops a batch where it dropped a piece).
    Mesh out = {}, batch = {};
    int appended = 0;
    for (int32_t p = 0; p < pieces; p++) {
        if (tris[p] == 0) continue;
        Mesh part;
        if (!build_piece(mesh, &order[first[p]], tris[p], remap, used, &part)) continue;
        uint64_t t = std::max<uint64_t>(8, target * tris[p] / nt);
        bool ok;
        Mesh simplified;
        if (t < tris[p] && mesh_cluster_simplify(&part, &simplified, t)) {
            ok = mesh_append(&batch, &simplified);
            mesh_free(&simplified);
        } else {
            ok = mesh_append(&batch, &part);
        }
        mesh_free(&part);
        if (ok) appended++;
        if (batch.vertex_count >= DECIMATE_BATCH_VERTICES) {
            mesh_append(&out, &batch);
            mesh_free(&batch);
        }
    }
    mesh_append(&out, &batch);
    mesh_free(&batch);
    if (appended > 0 && out.index_count > 11) mesh_replace(mesh, &out);
    else mesh_free(&out);
    free(piece); free(tris); free(first); free(order); free(used); free(remap);
    return true;
}

void mesh_decimate(Mesh *mesh, int32_t target)
{
    if (!mesh || !mesh->positions || !mesh->indices || target <= 0 ||
        (uint64_t)target >= mesh->index_count / 3)
        return;
    if (mesh->vertex_count >= 3 && mesh->index_count >= 3 && mesh->vertex_count <= INT32_MAX &&
        decimate_pieces(mesh, (uint64_t)target))
        return;
    Mesh simplified;
    if (mesh_cluster_simplify(mesh, &simplified, (uint64_t)target)) mesh_replace(mesh, &simplified);
}
