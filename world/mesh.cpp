// Triangle mesh records: the Wavefront OBJ reader (text from downloads and the
// asset folder), copying, appending and the vertex-clustering simplification.
// No global state but the vertex tables' hash seeds, drawn once; every array is
// malloc'd and owned by the record it ends in.
#include "world/mesh.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "platform/seeded_hash.h"
#include "world/grow.h"

// ---------------------------------------------------------------------------
// OBJ reader

// Every message the reader prints; tests compare against these texts.
enum ObjError {
    // Values start at 0 because the line readers return -1 for success and a code from this list
    // for failure. The order must match OBJ_ERROR_TEXT, which is indexed by it.
    OBJ_BROKEN, OBJ_BAD_VERTEX, OBJ_BAD_NORMAL, OBJ_BAD_UVS, OBJ_BAD_FACE, OBJ_VERTEX_OOR,
    OBJ_NORMAL_OOR, OBJ_FEW_CORNERS, OBJ_EMPTY, OBJ_TOO_LARGE, OBJ_NO_MEMORY,
};
static const char *const OBJ_ERROR_TEXT[] = {
    "Broken obj",
    "Malformed vertex",
    "Malformed normal",
    "Malformed uvs",
    "Malformed face",
    "Malformed vertex (oor)",
    "Malformed normal (oor)",
    "Face with fewer than 3 verts",
    "obj empty?!?!",
    "obj too large",
    "obj out of memory",
};
// This catches a missing or extra text but not two texts in the wrong order.
static_assert(sizeof OBJ_ERROR_TEXT / sizeof OBJ_ERROR_TEXT[0] == OBJ_NO_MEMORY + 1, "one text per error");

// It sizes the corner arrays on the stack in obj_face_line. A full face of 64 corners becomes 62
// triangles, or 186 indices.
constexpr int OBJ_FACE_CORNERS = 64;  // corners read per face line; the rest is ignored

struct ObjWork {
    // Flat arrays with three floats per position and normal and two per texture pair, so element i
    // starts at i * 3 or i * 2.
    Grow<float> pos, uv, nrm;     // as read; nrm also takes generated face normals
    // keys.count / 3 is the number of output vertices so far; opos, onrm and ouv grow in step with
    // it.
    Grow<int32_t> keys;           // (position, normal, texture) per output vertex
    Grow<float> opos, onrm, ouv;  // output vertex arrays
    Grow<uint32_t> idx;           // output indices
    uint32_t *table;              // open-addressing map key -> output vertex + 1 (0 empty)
    uint64_t table_cap;           // power of two
    uint64_t lines[3];            // "v", "vn" and "vt" lines read (the caps count these)
    uint64_t faces;
};

// The record is zeroed at the end, so nothing in it points at freed memory. Arrays handed to a
// Mesh must be cleared from it before this call, or they would be freed under their new owner.
static void obj_work_free(ObjWork *w)
{
    grow_free(&w->pos); grow_free(&w->uv); grow_free(&w->nrm); grow_free(&w->keys);
    grow_free(&w->opos); grow_free(&w->onrm); grow_free(&w->ouv); grow_free(&w->idx);
    free(w->table);
    *w = {};
}

static inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
static inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

static inline const char *skip_blanks(const char *p, const char *end)
{
    while (p < end && is_blank(*p)) p++;
    return p;
}

// Decimal number: optional sign, digits with an optional fraction, optional
// exponent. False (cursor unchanged) when there are no digits.
static bool read_float(const char **cursor, const char *end, float *out)
{
    const char *p = skip_blanks(*cursor, end);
    const char *start = p;
    if (p < end && (*p == '+' || *p == '-')) p++;
    const char *digits = p;
    while (p < end && is_digit(*p)) p++;
    // Digits on either side of the point are enough: "5." and ".5" pass, while "." and "-" fail.
    bool any = p > digits;
    if (p < end && *p == '.') {
        const char *frac = ++p;
        while (p < end && is_digit(*p)) p++;
        any = any || p > frac;
    }
    if (!any) return false;
    // The exponent is taken only when a digit follows it. For "2e" the number is 2 and the cursor
    // stays on the "e".
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char *q = p + 1;
        if (q < end && (*q == '+' || *q == '-')) q++;
        if (q < end && is_digit(*q)) {
            while (q < end && is_digit(*q)) q++;
            p = q;
        }
    }
    // std::from_chars accepts a leading minus but rejects a plus, so the plus is stepped over.
    if (*start == '+') start++;
    double v = 0;
    std::from_chars_result r = std::from_chars(start, p, v);
    // std::from_chars leaves v untouched when the result is out of range, so the value is chosen
    // here from the signs: "1e-400" gives 0 and "-1e400" gives minus infinity.
    if (r.ec == std::errc::result_out_of_range) {
        // Too small gives 0, too large gives infinity, as the C library reads it.
        const char *e = start;
        while (e < p && *e != 'e' && *e != 'E') e++;
        bool tiny = e + 1 < p && e[1] == '-';
        v = tiny ? 0.0 : (*start == '-' ? -HUGE_VAL : HUGE_VAL);
    }
    *out = (float)v;
    *cursor = p;
    return true;
}

// Numbers beyond the n wanted are left unread, so trailing values on a line do no harm. On failure
// out may be partly filled and must not be used.
static bool read_floats(const char *p, const char *end, float *out, int n)
{
    for (int i = 0; i < n; i++)
        if (!read_float(&p, end, &out[i])) return false;
    return true;
}

// Base-10 integer with optional sign; the magnitude saturates (any saturated
// value is out of range of every list). False when there are no digits.
static bool read_int(const char **cursor, const char *end, int64_t *out)
{
    const char *p = *cursor;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    const char *digits = p;
    int64_t v = 0;
    while (p < end && is_digit(*p)) {
        // Once v reaches 2^40 further digits are consumed but no longer added. The largest
        // possible result is about 1.1e13, so the multiplication cannot overflow and the cursor
        // still ends after the whole number.
        if (v < (int64_t)1 << 40) v = v * 10 + (*p - '0');
        p++;
    }
    if (p == digits) return false;
    *out = neg ? -v : v;
    *cursor = p;
    return true;
}

// OBJ index (1-based, or negative counting back from count) to 0-based; -1 when
// outside 0..count-1.
static int32_t obj_index(int64_t v, uint64_t count)
{
    // With count 10, 1 gives 0, 10 gives 9, -1 gives 9 and -10 gives 0; 11 and -11 are rejected. A
    // v of 0 would land on count itself and is rejected too.
    int64_t i = v > 0 ? v - 1 : (int64_t)count + v;
    return (i >= 0 && (uint64_t)i < count) ? (int32_t)i : -1;
}

// Odd multipliers and an offset drawn from the system's random source.
struct CornerSeeds {
    // The first three multiply position, normal and texture index; the last is the added offset.
    uint64_t k[4];
};
static CornerSeeds corner_seeds_draw()
{
    CornerSeeds s;
    // The bool i < 3 sets the lowest bit of the multipliers, making them odd. Multiplication by an
    // odd number is reversible modulo 2^64, so keys differing in one index alone stay distinct
    // before the mix.
    for (int i = 0; i < 4; i++) s.k[i] = seeded_hash_seed() | (i < 3);
    return s;
}

// Distinct keys meet before the mix only for seeds of about one chance in 2^32.
// The seeds are drawn at the first use, which the language makes safe between the
// worker and the main thread (both read meshes).
uint64_t obj_corner_hash(int32_t p, int32_t n, int32_t t)
{
    static const CornerSeeds seeds = corner_seeds_draw();
    // The step through uint32_t stops sign extension: a texture index of -1 (none) enters as
    // 4294967295.
    return seeded_hash_mix((uint64_t)(uint32_t)p * seeds.k[0] + (uint64_t)(uint32_t)n * seeds.k[1] +
                           (uint64_t)(uint32_t)t * seeds.k[2] + seeds.k[3]);
}

// Builds a table of twice the size, 1024 slots at first, from the keys array rather than from the
// old table. The old table is freed after the new one is complete, so a failed allocation leaves
// the map usable.
static bool table_rehash(ObjWork *w)
{
    uint64_t cap = w->table_cap ? w->table_cap * 2 : 1024;
    uint32_t *t = (uint32_t *)calloc(cap, sizeof *t);
    if (!t) return false;
    uint64_t vertices = w->keys.count / 3;
    for (uint64_t v = 0; v < vertices; v++) {
        const int32_t *k = &w->keys.data[v * 3];
        // The stored keys are already distinct, so the first free slot will do and no comparison
        // is needed.
        uint64_t h = obj_corner_hash(k[0], k[1], k[2]) & (cap - 1);
        while (t[h]) h = (h + 1) & (cap - 1);
        t[h] = (uint32_t)(v + 1);
    }
    free(w->table);
    w->table = t;
    w->table_cap = cap;
    return true;
}

// Output vertex of a corner key, appending a new vertex on first use.
static bool obj_emit(ObjWork *w, int32_t p, int32_t n, int32_t t)
{
    // The table is kept at most half full, so the probe below always meets an empty slot. The
    // first call allocates 1024 slots; with 512 vertices present, 513 * 2 exceeds 1024 and the
    // table doubles. This must come before the hash is masked, because growing changes the mask.
    if ((w->keys.count / 3 + 1) * 2 > w->table_cap && !table_rehash(w)) return false;
    uint64_t mask = w->table_cap - 1, h = obj_corner_hash(p, n, t) & mask;
    for (; w->table[h]; h = (h + 1) & mask) {
        uint32_t v = w->table[h] - 1;
        const int32_t *k = &w->keys.data[(uint64_t)v * 3];
        if (k[0] == p && k[1] == n && k[2] == t) {
            // There is no room check for idx here: obj_face_line reserves space for the whole face
            // before it calls.
            w->idx.data[w->idx.count++] = v;
            return true;
        }
    }
    // Room in all four arrays is secured before any count changes, so a failure cannot leave them
    // with different vertex counts.
    if (!grow_room(&w->keys, 3) || !grow_room(&w->opos, 3) || !grow_room(&w->onrm, 3) ||
        !grow_room(&w->ouv, 2))
        return false;
    uint32_t v = (uint32_t)(w->keys.count / 3);
    int32_t *k = &w->keys.data[w->keys.count];
    k[0] = p; k[1] = n; k[2] = t;
    w->keys.count += 3;
    // p and n must be valid indices here. The face reader rejects bad positions and gives corners
    // lacking a normal a generated one; t alone may be -1, which yields the texture pair 0, 0.
    memcpy(&w->opos.data[w->opos.count], &w->pos.data[(uint64_t)p * 3], 3 * sizeof(float));
    memcpy(&w->onrm.data[w->onrm.count], &w->nrm.data[(uint64_t)n * 3], 3 * sizeof(float));
    float *uv = &w->ouv.data[w->ouv.count];
    if (t >= 0) { uv[0] = w->uv.data[(uint64_t)t * 2]; uv[1] = w->uv.data[(uint64_t)t * 2 + 1]; }
    else uv[0] = uv[1] = 0.0f;
    w->opos.count += 3; w->onrm.count += 3; w->ouv.count += 2;
    // h still marks the empty slot where the probe ended. The stored value is v + 1 because 0
    // means empty.
    w->table[h] = v + 1;
    w->idx.data[w->idx.count++] = v;
    return true;
}

// A list line ("v", "vn", "vt"): n numbers appended to the list.
static int obj_list_line(Grow<float> *list, uint64_t *lines, const char *p, const char *end, int n,
                         ObjError bad, bool fractional)
{
    float v[3];
    if (!read_floats(p, end, v, n)) return bad;
    // The counter is raised before the test, so exactly OBJ_MAX_VERTICES lines of one kind are
    // accepted.
    if (++*lines > OBJ_MAX_VERTICES) return OBJ_TOO_LARGE;
    if (!grow_room(list, n)) return OBJ_NO_MEMORY;
    // Texture coordinates are wrapped into one repeat: 1.25 becomes 0.25 and -0.25 becomes 0.75.
    // Positions and normals are stored as read.
    for (int i = 0; i < n; i++) list->data[list->count++] = fractional ? v[i] - std::floor(v[i]) : v[i];
    return -1;
}

// An "f" line after its keyword: corners, generated normals, fan triangles.
static int obj_face_line(ObjWork *w, const char *p, const char *end)
{
    int32_t cp[OBJ_FACE_CORNERS], cn[OBJ_FACE_CORNERS], ct[OBJ_FACE_CORNERS];
    int nc = 0;
    // The counts are those at this point of the text, so negative indices count back from the
    // latest element and a face cannot refer to a position that comes later.
    uint64_t npos = w->pos.count / 3, nuv = w->uv.count / 2, nnrm = w->nrm.count / 3;
    while (nc < OBJ_FACE_CORNERS) {
        p = skip_blanks(p, end);
        if (p >= end || *p == '#') break;
        int64_t v;
        // An unreadable or zero index is an error only while fewer than three corners are stored.
        // After that it ends the face, so "f 1 2 3 x" still gives one triangle.
        if (!read_int(&p, end, &v) || v == 0) {
            if (nc < 3) return OBJ_BAD_FACE;
            break;
        }
        int32_t pi = obj_index(v, npos), ti = -1, ni = -1;
        if (pi < 0) return OBJ_VERTEX_OOR;
        if (p < end && *p == '/') {
            p++;
            // A texture index outside the list leaves the corner without one.
            if (!(p < end && *p == '/') && read_int(&p, end, &v) && v != 0) ti = obj_index(v, nuv);
            if (p < end && *p == '/') {
                p++;
                if (!read_int(&p, end, &v) || v == 0) {
                    if (nc < 3) return OBJ_BAD_FACE;
                    // The break comes before the corner is stored, so a corner with a broken
                    // normal index is dropped entirely.
                    break;
                }
                ni = obj_index(v, nnrm);
                if (ni < 0) return OBJ_NORMAL_OOR;
            }
        }
        cp[nc] = pi; ct[nc] = ti; cn[nc] = ni;
        nc++;
    }
    if (nc < 3) return OBJ_FEW_CORNERS;
    // A fan over nc corners has nc - 2 triangles; five corners need 9 indices. The limits are
    // checked before anything is generated or emitted for this face.
    uint64_t corners = (uint64_t)(nc - 2) * 3;
    if (w->faces >= OBJ_MAX_FACES || w->idx.count + corners > OBJ_MAX_CORNERS) return OBJ_TOO_LARGE;

    // Corners without a normal each get their own copy of the face normal.
    float n[3];
    // The first three corners decide the normal for the whole face, even when it has more corners.
    obj_face_normal(&w->pos.data[(uint64_t)cp[0] * 3], &w->pos.data[(uint64_t)cp[1] * 3],
                    &w->pos.data[(uint64_t)cp[2] * 3], n);
    for (int i = 0; i < nc; i++) {
        if (cn[i] >= 0) continue;
        if (!grow_room(&w->nrm, 3)) return OBJ_NO_MEMORY;
        // The new index differs from any used before, so obj_emit cannot merge this corner with
        // one of another face, and edges stay sharp. Within the face the corner is still shared: a
        // quad without normals gives 4 vertices and 6 indices.
        cn[i] = (int32_t)(w->nrm.count / 3);
        memcpy(&w->nrm.data[w->nrm.count], n, sizeof n);
        w->nrm.count += 3;
    }

    // Reserves what the unchecked index writes in obj_emit rely on.
    if (!grow_room(&w->idx, corners)) return OBJ_NO_MEMORY;
    // A quad gives the triangles 0, 1, 2 and 0, 2, 3, which keep the winding of the face line. The
    // fan fits convex faces.
    for (int t = 1; t + 1 < nc; t++) {
        const int order[3] = {0, t, t + 1};
        for (int k : order)
            if (!obj_emit(w, cp[k], cn[k], ct[k])) return OBJ_NO_MEMORY;
    }
    // Counts face lines, not triangles; obj_parse reports an empty model when it is still 0.
    w->faces++;
    return -1;
}

// One line without its terminator: -1 when fine, else the error.
static int obj_line(ObjWork *w, const char *p, const char *end)
{
    p = skip_blanks(p, end);
    if (end - p < 2) return -1;
    if (p[0] == 'v' && p[1] == ' ') return obj_list_line(&w->pos, &w->lines[0], p + 2, end, 3, OBJ_BAD_VERTEX, false);
    if (p[0] == 'f' && is_blank(p[1])) return obj_face_line(w, p + 2, end);
    if (end - p >= 3 && p[0] == 'v' && p[2] == ' ') {
        if (p[1] == 'n') return obj_list_line(&w->nrm, &w->lines[1], p + 3, end, 3, OBJ_BAD_NORMAL, false);
        if (p[1] == 't') return obj_list_line(&w->uv, &w->lines[2], p + 3, end, 2, OBJ_BAD_UVS, true);
    }
    // Comments, groups, material lines and other unknown keywords are skipped without an error.
    return -1;
}

// Splits the text into lines, feeds them to obj_line and stops at the first error. On failure the
// text for that error is logged and out is left empty, never partly filled. The text needs no
// terminating zero, since the readers are bounded by end pointers.
bool obj_parse(const char *text, size_t length, Mesh *out)
{
    if (!text || length == 0 || !out) {
        if (out) *out = {};
        log_error("%s\n", OBJ_ERROR_TEXT[OBJ_BROKEN]);
        return false;
    }
    *out = {};
    ObjWork w = {};
    const char *p = text, *end = text + length;
    int err = -1;
    while (p < end && err < 0) {
        const char *line = p;
        while (p < end && *p != '\n' && *p != '\r') p++;
        err = obj_line(&w, line, p);
        // A carriage return followed by a line feed counts as one terminator; either of them alone
        // also ends a line.
        if (p < end) p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
    }
    if (err < 0 && w.faces == 0) err = OBJ_EMPTY;
    if (err >= 0) {
        log_error("%s\n", OBJ_ERROR_TEXT[err]);
        obj_work_free(&w);
        return false;
    }
    out->positions = w.opos.data;
    out->normals = w.onrm.data;
    out->uvs = w.ouv.data;
    out->indices = w.idx.data;
    out->vertex_count = w.opos.count / 3;
    out->index_count = w.idx.count;
    // The arrays now belong to out, so they are cleared here to keep obj_work_free from releasing
    // them. What remains in w is working data.
    w.opos = {}; w.onrm = {}; w.ouv = {}; w.idx = {};
    obj_work_free(&w);
    return true;
}

// ---------------------------------------------------------------------------
// Records

static void mesh_release(Mesh *m)
{
    // Absent arrays are null, which free accepts. Zeroing the record afterwards makes a repeated
    // release harmless.
    free(m->positions); free(m->normals); free(m->uvs); free(m->colours); free(m->indices);
    *m = {};
}

void mesh_free(Mesh *mesh)
{
    if (mesh) mesh_release(mesh);
}

// The record is overwritten without freeing, so it must not own arrays on entry. The new arrays
// are uninitialised and the caller has to fill them.
bool mesh_alloc(Mesh *mesh, uint64_t vertices, uint64_t indices, bool normals, bool uvs, bool colours)
{
    *mesh = {};
    // The extra byte keeps the request above zero, because malloc(0) may return null and would
    // look like a failure.
    mesh->positions = (float *)malloc(vertices * 3 * sizeof(float) + 1);
    mesh->indices = (uint32_t *)malloc(indices * sizeof(uint32_t) + 1);
    if (normals) mesh->normals = (float *)malloc(vertices * 3 * sizeof(float) + 1);
    if (uvs) mesh->uvs = (float *)malloc(vertices * 2 * sizeof(float) + 1);
    if (colours) mesh->colours = (float *)malloc(vertices * 3 * sizeof(float) + 1);
    if (!mesh->positions || !mesh->indices || (normals && !mesh->normals) || (uvs && !mesh->uvs) ||
        (colours && !mesh->colours)) {
        mesh_release(mesh);
        return false;
    }
    // Counts are set after every allocation has succeeded; on failure the record is empty.
    mesh->vertex_count = vertices;
    mesh->index_count = indices;
    return true;
}

bool mesh_copy(const Mesh *src, Mesh *out)
{
    *out = {};
    // An empty source counts as failure, with out left empty. out must be a different record from
    // src, since it is cleared first.
    if (!src || !src->vertex_count || !src->index_count || !src->positions || !src->indices) return false;
    uint64_t nv = src->vertex_count;
    if (!mesh_alloc(out, nv, src->index_count, src->normals, src->uvs, src->colours)) return false;
    memcpy(out->positions, src->positions, nv * 3 * sizeof(float));
    memcpy(out->indices, src->indices, src->index_count * sizeof(uint32_t));
    if (src->normals) memcpy(out->normals, src->normals, nv * 3 * sizeof(float));
    if (src->uvs) memcpy(out->uvs, src->uvs, nv * 2 * sizeof(float));
    if (src->colours) memcpy(out->colours, src->colours, nv * 3 * sizeof(float));
    return true;
}

// Grows one optional per-vertex array of dst to the combined count: the old part
// keeps dst's values (or the default when dst had none), the new part takes src's
// (or the default).
static bool append_attribute(float **dst, const float *src, uint64_t old_n, uint64_t add_n, int width,
                             float fill)
{
    // An attribute that neither mesh has stays absent instead of being filled with defaults.
    if (!*dst && !src) return true;
    // With a null *dst this acts as malloc. On failure the old block is still valid and still
    // owned by dst.
    float *p = (float *)realloc(*dst, (old_n + add_n) * width * sizeof(float));
    if (!p) return false;
    // *dst still holds the old pointer here, so null means that dst had no such attribute and its
    // old vertices need the default.
    if (!*dst) std::fill(p, p + old_n * width, fill);
    if (src) memcpy(p + old_n * width, src, add_n * width * sizeof(float));
    else std::fill(p + old_n * width, p + (old_n + add_n) * width, fill);
    *dst = p;
    return true;
}

bool mesh_append(Mesh *dst, const Mesh *src)
{
    // A source without a single triangle is nothing to add, which counts as success.
    if (!src || src->index_count <= 2 || src->vertex_count <= 2 || !src->positions || !src->indices)
        return true;
    if (!dst->positions || dst->index_count <= 2) {
        // The copy is made before dst is released, so running out of memory leaves dst as it was.
        Mesh copy;
        if (!mesh_copy(src, &copy)) return false;
        mesh_release(dst);
        *dst = copy;
        return true;
    }
    uint64_t nv = dst->vertex_count, add = src->vertex_count;
    // Indices are 32-bit, so the combined vertex count must fit them.
    if (nv + add > UINT32_MAX) return false;
    float *pos = (float *)realloc(dst->positions, (nv + add) * 3 * sizeof(float));
    if (!pos) return false;
    // Stored at once, because realloc may have moved the block and freed the old one. The counts
    // change at the very end, so a later failure leaves dst with larger arrays but its old size.
    dst->positions = pos;
    memcpy(pos + nv * 3, src->positions, add * 3 * sizeof(float));
    // Missing normals and texture pairs are filled with 0, missing colours with 1, which is white.
    if (!append_attribute(&dst->normals, src->normals, nv, add, 3, 0.0f) ||
        !append_attribute(&dst->uvs, src->uvs, nv, add, 2, 0.0f) ||
        !append_attribute(&dst->colours, src->colours, nv, add, 3, 1.0f))
        return false;
    uint32_t *idx = (uint32_t *)realloc(dst->indices, (dst->index_count + src->index_count) * sizeof(uint32_t));
    if (!idx) return false;
    dst->indices = idx;
    // Source vertices now follow the old ones: with nv 100, source index 3 becomes 103.
    for (uint64_t i = 0; i < src->index_count; i++) idx[dst->index_count + i] = src->indices[i] + (uint32_t)nv;
    dst->vertex_count = nv + add;
    dst->index_count += src->index_count;
    return true;
}

// ---------------------------------------------------------------------------
// Vertex clustering

struct KeyedVertex {
    // Grid cell from bit 32 up, texture bins in bits 21 to 30 and 10 to 19, normal signs in bits 0
    // to 2. Vertices with equal keys are merged.
    uint64_t key;
    uint32_t vertex;
};

static bool keyed_less(const KeyedVertex &a, const KeyedVertex &b)
{
    // Ties are broken by vertex number, so the order is fully determined and a run starts with its
    // lowest vertex.
    return a.key != b.key ? a.key < b.key : a.vertex < b.vertex;
}

// Three packed indices without padding; the memcmp and the bulk copy into the index array depend
// on that.
struct Tri { uint32_t i[3]; };

static bool tri_less(const Tri &a, const Tri &b)
{
    if (a.i[0] != b.i[0]) return a.i[0] < b.i[0];
    if (a.i[1] != b.i[1]) return a.i[1] < b.i[1];
    return a.i[2] < b.i[2];
}

void mesh_bounds(const Mesh *m, float lo[3], float hi[3])
{
    // The limits start inverted, so a mesh without vertices returns lo above hi.
    lo[0] = lo[1] = lo[2] = 1e30f;
    hi[0] = hi[1] = hi[2] = -1e30f;
    for (uint64_t v = 0; v < m->vertex_count; v++)
        for (int k = 0; k < 3; k++) {
            // The running value comes first on purpose: std::min and std::max then keep it when
            // the coordinate is NaN.
            lo[k] = std::min(lo[k], m->positions[v * 3 + k]);
            hi[k] = std::max(hi[k], m->positions[v * 3 + k]);
        }
}

// Truncated grid cell of value f in 0..n-1 (NaN and below 0 give 0).
static int64_t clamp_cell(double f, int64_t lo, int64_t hi)
{
    // NaN fails both comparisons and ends at lo. The cast is reached only between the limits, so
    // it cannot overflow.
    if (f >= (double)hi) return hi;
    if (f > (double)lo) return (int64_t)f;
    return lo;
}

// Merges vertices that share a grid cell, texture bin and normal octant, then drops collapsed and
// repeated triangles. False means no useful reduction or no memory, with out left empty.
bool mesh_cluster_once(const Mesh *src, Mesh *out, int grid)
{
    *out = {};
    if (!src || !src->positions || !src->indices || src->vertex_count < 8 || src->index_count < 288 ||
        grid < 1 || src->vertex_count > UINT32_MAX)
        return false;
    uint64_t nv = src->vertex_count, g = (uint64_t)grid;
    float lo[3], hi[3], ext[3];
    mesh_bounds(src, lo, hi);
    // The minimum extent avoids division by zero on a flat mesh, whose vertices then share cell 0
    // on that axis.
    for (int k = 0; k < 3; k++) ext[k] = std::max(hi[k] - lo[k], 1e-5f);

    KeyedVertex *kv = (KeyedVertex *)malloc(nv * sizeof *kv);
    uint32_t *remap = (uint32_t *)malloc(nv * sizeof *remap);
    Tri *tris = (Tri *)malloc((src->index_count / 3 + 1) * sizeof *tris);
    bool ok = false;
    if (!kv || !remap || !tris) goto done;

    for (uint64_t v = 0; v < nv; v++) {
        const float *p = &src->positions[v * 3];
        uint64_t c[3];
        // A vertex on the upper bound computes to g itself and is clamped into the last cell, g -
        // 1.
        for (int k = 0; k < 3; k++) c[k] = (uint64_t)clamp_cell((p[k] - lo[k]) / ext[k] * (double)g, 0, grid - 1);
        // With grid 4, cell x 1, y 2, z 3 gives (3 * 4 + 2) * 4 + 1 = 57.
        uint64_t key = ((c[2] * g + c[1]) * g + c[0]) << 32;
        uint64_t qu = 512, qv = 512;
        if (src->uvs) {
            // Bins are 1/16 wide. floor comes first because clamp_cell truncates toward zero: u
            // 0.3 gives bin 4, stored as 516, and u -0.01 gives -1, stored as 511. The offset
            // makes the stored range 1 to 1023, which fits ten bits.
            qu = (uint64_t)(clamp_cell(std::floor(src->uvs[v * 2] * 16.0), -511, 511) + 512);
            qv = (uint64_t)(clamp_cell(std::floor(src->uvs[v * 2 + 1] * 16.0), -511, 511) + 512);
        }
        key |= qu << 21 | qv << 10;
        if (src->normals) {
            const float *n = &src->normals[v * 3];
            // Splitting by normal signs keeps the two sides of a thin wall from merging when their
            // normals point opposite ways.
            key |= (n[0] >= 0 ? 1u : 0u) | (n[1] >= 0 ? 2u : 0u) | (n[2] >= 0 ? 4u : 0u);
        }
        kv[v] = {key, (uint32_t)v};
    }
    std::sort(kv, kv + nv, keyed_less);

    {
        uint64_t runs = 0;
        for (uint64_t i = 0; i < nv; i++)
            if (i == 0 || kv[i].key != kv[i - 1].key) runs++;
        if (runs < 4) goto done;

        // Kept triangles, remapped to runs, pairwise distinct, sorted and unique.
        uint64_t run = 0;
        for (uint64_t i = 0; i < nv; i++) {
            if (i > 0 && kv[i].key != kv[i - 1].key) run++;
            // The run number is the new vertex index; the output loop below walks kv in the same
            // order and must keep doing so.
            remap[kv[i].vertex] = (uint32_t)run;
        }
        uint64_t nt = 0;
        for (uint64_t t = 0; t + 2 < src->index_count; t += 3) {
            const uint32_t *s = &src->indices[t];
            // Triangles naming a vertex outside the mesh are dropped, which also keeps remap from
            // being read past its end.
            if (s[0] >= nv || s[1] >= nv || s[2] >= nv) continue;
            Tri r = {{remap[s[0]], remap[s[1]], remap[s[2]]}};
            // A triangle with two corners in one run has collapsed to a line or point.
            if (r.i[0] != r.i[1] && r.i[1] != r.i[2] && r.i[0] != r.i[2]) tris[nt++] = r;
        }
        if (nt * 3 < 12) goto done;
        std::sort(tris, tris + nt, tri_less);
        uint64_t unique = 0;
        // Sorting made equal triangles neighbours, so comparing with the last kept one suffices.
        // Corner order counts: 0, 1, 2 and 1, 2, 0 are both kept.
        for (uint64_t t = 0; t < nt; t++)
            if (unique == 0 || memcmp(&tris[t], &tris[unique - 1], sizeof(Tri)) != 0) tris[unique++] = tris[t];
        // A result must have at least four triangles and fewer indices than the source, otherwise
        // the pass gained nothing.
        if (unique < 4 || unique * 3 >= src->index_count) goto done;

        if (!mesh_alloc(out, runs, unique * 3, true, src->uvs, src->colours)) goto done;
        memcpy(out->indices, tris, unique * 3 * sizeof(uint32_t));
        for (uint64_t i = 0, r = 0; i < nv; r++) {
            uint64_t j = i;
            double sp[3] = {0, 0, 0}, sn[3] = {0, 0, 0}, sc[3] = {0, 0, 0};
            for (; j < nv && kv[j].key == kv[i].key; j++) {
                uint64_t v = kv[j].vertex;
                for (int k = 0; k < 3; k++) {
                    sp[k] += src->positions[v * 3 + k];
                    if (src->normals) sn[k] += src->normals[v * 3 + k];
                    if (src->colours) sc[k] += src->colours[v * 3 + k];
                }
            }
            double count = (double)(j - i);
            double len = std::sqrt(sn[0] * sn[0] + sn[1] * sn[1] + sn[2] * sn[2]);
            for (int k = 0; k < 3; k++) {
                out->positions[r * 3 + k] = (float)(sp[k] / count);
                // Normals are summed and scaled to unit length. Where the source has none, or they
                // cancel out, the normal is 0, 1, 0.
                out->normals[r * 3 + k] = (src->normals && len >= 1e-6) ? (float)(sn[k] / len) : (k == 1 ? 1.0f : 0.0f);
                if (src->colours) out->colours[r * 3 + k] = (float)(sc[k] / count);
            }
            if (src->uvs) {
                // Texture coordinates come from the first vertex of the run and are not averaged,
                // unlike positions and colours.
                out->uvs[r * 2] = src->uvs[kv[i].vertex * 2];
                out->uvs[r * 2 + 1] = src->uvs[kv[i].vertex * 2 + 1];
            }
            i = j;
        }
        ok = true;
    }
done:
    free(kv);
    free(remap);
    free(tris);
    return ok;
}

// Tries grids from 16 cells per axis down to 4 and keeps the smallest result so far. With 1000
// triangles and target 200, passes giving 600, 400 and 180 stop at 180. True can also mean that
// the target was missed but the count still fell, so callers must check the count if it matters.
bool mesh_cluster_simplify(const Mesh *src, Mesh *out, uint64_t target)
{
    *out = {};
    if (!src || target < 4) return false;
    uint64_t total = src->index_count / 3;
    if (target >= total) return mesh_copy(src, out);
    Mesh kept = {};
    uint64_t kept_tris = total;
    for (int g = 16; g >= 4; g--) {
        Mesh r;
        // A failed pass leaves r empty, so there is nothing to release.
        if (!mesh_cluster_once(src, &r, g)) continue;
        uint64_t tris = r.index_count / 3;
        if (tris > 3 && (tris < kept_tris || tris <= target)) {
            // The previous best is freed before r takes its place; kept then owns the arrays of r.
            mesh_release(&kept);
            kept = r;
            kept_tris = tris;
            if (tris <= target) break;
        } else {
            mesh_release(&r);
        }
    }
    if (kept.positions && kept_tris < total && kept_tris >= 4) {
        *out = kept;
        return true;
    }
    mesh_release(&kept);
    return false;
}

int32_t uf_find(int32_t *parent, int32_t x)
{
    int32_t root = x;
    while (parent[root] != root) root = parent[root];
    // The second walk points each visited entry straight at the root. A chain 3, 2, 1, 0 ends with
    // 3, 2 and 1 all under 0, which shortens later searches. An entry is a root when it is its own
    // parent, so the array must start that way.
    while (parent[x] != root) {
        int32_t next = parent[x];
        parent[x] = root;
        x = next;
    }
    return root;
}

void uf_union(int32_t *parent, int32_t a, int32_t b)
{
    int32_t ra = uf_find(parent, a), rb = uf_find(parent, b);
    // The root of a stays the root of the joined set. Without the test nothing would break, as
    // equal roots would store the same value.
    if (ra != rb) parent[rb] = ra;
}
