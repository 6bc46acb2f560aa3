// The per-object OBJ reader behind the body and attachment readers (see
// obj_split.h). Its text comes from downloads, so every index is checked against
// the lists read so far and the sizes are capped as in the world mesh reader.
#include "avatar/obj_split.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "world/grow.h"

// Turns OBJ text into per-object vertex and index lists in one pass. obj_split_read walks the
// lines, adds v, vn and vt values to lists shared by the file, and lets a callback choose which
// object the following faces go to. split_face resolves a face's corners against the lists as they
// stand, then either stores bare positions or fans the face into triangles through split_emit,
// which shares vertices by hash. The result stays in ObjSplit until obj_split_take_mesh moves an
// object out; obj_split_free releases what is left, also after a failed read.
constexpr int SPLIT_FACE_CORNERS = 64;

static inline bool blank(char c) { return c == ' ' || c == '\t'; }
static inline bool digit(char c) { return c >= '0' && c <= '9'; }

// One number of a list line; a token that does not parse reads as 0 and is skipped.
static float split_number(const char **cursor, const char *end)
{
    const char *p = *cursor;
    while (p < end && blank(*p)) p++;
    const char *tok = p;
    while (p < end && !blank(*p)) p++;
    *cursor = p;
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over first.
    if (tok < p && *tok == '+') tok++;
    double v = 0;
    // Parsing may stop inside the token: "1.5x" gives 1.5, with the cursor already past the x. At
    // the end of the line the token is empty, which is an error, so missing numbers become 0.
    std::from_chars_result r = std::from_chars(tok, p, v);
    if (r.ec != std::errc()) return 0.0f;
    return (float)v;
}

static bool split_list_line(Grow<float> *list, uint64_t *lines, const char *p, const char *end, int n)
{
    // The line is counted before it is stored, so a list of exactly OBJ_MAX_VERTICES lines passes
    // and the next line fails the whole read.
    if (++*lines > OBJ_MAX_VERTICES) return false;
    if (!grow_room(list, n)) return false;
    for (int i = 0; i < n; i++) list->data[list->count++] = split_number(&p, end);
    return true;
}

// Index of a corner field: positive k is k-1, otherwise counted back from the end.
// -1 outside the list; absent fields (no digits) return false.
static bool split_index(const char **cursor, const char *end, uint64_t count, int32_t *out)
{
    const char *p = *cursor;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    const char *d = p;
    int64_t v = 0;
    while (p < end && digit(*p)) {
        // Digits past this bound are consumed but no longer added, so a very long number cannot
        // overflow and still ends up outside the list.
        if (v < (int64_t)1 << 40) v = v * 10 + (*p - '0');
        p++;
    }
    if (p == d) return false;
    if (neg) v = -v;
    // With 8 entries, "3" gives 2 and "-1" gives 7. An index of 0 gives 8, which is outside the
    // list and becomes -1.
    int64_t i = v > 0 ? v - 1 : (int64_t)count + v;
    *out = (i >= 0 && (uint64_t)i < count) ? (int32_t)i : -1;
    *cursor = p;
    return true;
}

// The mesh reader's keyed corner hash: no body can aim its corners at one run.
static inline uint32_t split_hash(int32_t p, int32_t n, int32_t t) { return (uint32_t)obj_corner_hash(p, n, t); }

static bool split_rehash(SplitObject *o)
{
    // The size starts at 64 and doubles, so it stays a power of two and cap - 1 works as the probe
    // mask.
    uint32_t cap = o->table_cap ? o->table_cap * 2 : 64;
    int32_t *t = (int32_t *)malloc(cap * sizeof *t);
    if (!t) return false;
    memset(t, 0xff, cap * sizeof *t);
    uint64_t n = o->keys.count / 3;
    // Slots depend on the mask, so every vertex is placed again from its key. Keys are unique
    // already and need no comparison here.
    for (uint64_t v = 0; v < n; v++) {
        const int32_t *k = &o->keys.data[v * 3];
        uint32_t h = split_hash(k[0], k[1], k[2]) & (cap - 1);
        while (t[h] >= 0) h = (h + 1) & (cap - 1);
        t[h] = (int32_t)v;
    }
    free(o->table);
    o->table = t;
    o->table_cap = cap;
    return true;
}

// Index of the corner's vertex in the object, appended on first use.
static bool split_emit(ObjSplit *s, SplitObject *o, int32_t p, int32_t n, int32_t t)
{
    // Growing at half full keeps empty slots in the table, which the probe loop needs to end: the
    // 33rd vertex takes it from 64 to 128 slots. This comes before the hash is masked, so h fits
    // the new table.
    if ((o->keys.count / 3) * 2 >= o->table_cap && !split_rehash(o)) return false;
    uint32_t mask = o->table_cap - 1, h = split_hash(p, n, t) & mask;
    for (; o->table[h] >= 0; h = (h + 1) & mask) {
        const int32_t *k = &o->keys.data[(uint64_t)o->table[h] * 3];
        if (k[0] == p && k[1] == n && k[2] == t) {
            if (!grow_room(&o->idx, 1)) return false;
            o->idx.data[o->idx.count++] = (uint32_t)o->table[h];
            return true;
        }
    }
    // Room is reserved in all five lists before anything is written, so a failure cannot leave
    // them with different vertex counts.
    if (!grow_room(&o->keys, 3) || !grow_room(&o->pos, 3) || !grow_room(&o->nrm, 3) || !grow_room(&o->uv, 2) ||
        !grow_room(&o->idx, 1))
        return false;
    int32_t v = (int32_t)(o->keys.count / 3);
    int32_t *k = &o->keys.data[o->keys.count];
    k[0] = p; k[1] = n; k[2] = t;
    o->keys.count += 3;
    memcpy(&o->pos.data[o->pos.count], &s->pos.data[(uint64_t)p * 3], 3 * sizeof(float));
    memcpy(&o->nrm.data[o->nrm.count], &s->nrm.data[(uint64_t)n * 3], 3 * sizeof(float));
    float *uv = &o->uv.data[o->uv.count];
    if (t >= 0) { uv[0] = s->uv.data[(uint64_t)t * 2]; uv[1] = s->uv.data[(uint64_t)t * 2 + 1]; }
    else uv[0] = uv[1] = 0.0f;
    o->pos.count += 3; o->nrm.count += 3; o->uv.count += 2;
    // The probe ended on this empty slot, so later searches for the same key will meet the vertex
    // here.
    o->table[h] = v;
    o->idx.data[o->idx.count++] = (uint32_t)v;
    return true;
}

// A face of the current object; false only when the file is too large or memory ran out.
static bool split_face(ObjSplit *s, SplitObject *o, const char *p, const char *end)
{
    int32_t cp[SPLIT_FACE_CORNERS], ct[SPLIT_FACE_CORNERS], cn[SPLIT_FACE_CORNERS];
    uint8_t has_t[SPLIT_FACE_CORNERS];
    int nc = 0;
    bool bad = false;   // an index outside its list
    uint64_t npos = s->pos.count / 3, nuv = s->uv.count / 2, nnrm = s->nrm.count / 3;
    while (nc < SPLIT_FACE_CORNERS) {
        while (p < end && blank(*p)) p++;
        int32_t pi, ti = -1, ni = -1;
        // Ends the face at the end of the line or at the first token that does not start with an
        // index.
        if (!split_index(&p, end, npos, &pi)) break;
        bool t_given = false, n_given = false;
        if (p < end && *p == '/') {
            p++;
            // In "5//2" no digits follow the first slash, so the cursor stays on the second one
            // and the normal is still read.
            t_given = split_index(&p, end, nuv, &ti);
            if (p < end && *p == '/') {
                p++;
                n_given = split_index(&p, end, nnrm, &ni);
            }
        }
        if (pi < 0 || (t_given && ti < 0) || (n_given && ni < 0)) bad = true;
        if (!n_given) ni = -1;
        cp[nc] = pi; ct[nc] = t_given ? ti : -1; cn[nc] = ni; has_t[nc] = t_given;
        nc++;
        while (p < end && !blank(*p)) p++;   // rest of a malformed corner
    }
    if (nc < 3) return true;
    // Faces with fewer than three corners never reach this count; those dropped later for a bad
    // index do.
    if (++s->faces > OBJ_MAX_FACES) return false;

    if (o->points_only) {
        if (!o->faced) {
            // Set even when the face has no usable texture coordinates, so a later face never
            // supplies the anchor.
            o->faced = 1;
            if (has_t[0] && has_t[1] && has_t[2] && ct[0] >= 0 && ct[1] >= 0 && ct[2] >= 0) {
                for (int a = 0; a < 2; a++)
                    o->anchor[a] = (s->uv.data[ct[0] * 2 + a] + s->uv.data[ct[1] * 2 + a] + s->uv.data[ct[2] * 2 + a]) / 3.0f;
                o->has_anchor = 1;
            }
        }
        for (int i = 0; i < nc; i++) {
            // Point objects lose just the bad corner, while a mesh object drops the whole face.
            if (cp[i] < 0) continue;
            if (o->points.count / 3 >= OBJ_MAX_CORNERS || !grow_room(&o->points, 3)) return false;
            memcpy(&o->points.data[o->points.count], &s->pos.data[(uint64_t)cp[i] * 3], 3 * sizeof(float));
            o->points.count += 3;
        }
        return true;
    }
    if (bad) return true;   // downloaded geometry pointing outside its lists: drop the face
    // A fan of nc corners makes nc - 2 triangles: a quad adds 6 indices.
    uint64_t corners = (uint64_t)(nc - 2) * 3;
    if (o->idx.count + corners > OBJ_MAX_CORNERS) return false;

    const float *a = &s->pos.data[(uint64_t)cp[0] * 3], *b = &s->pos.data[(uint64_t)cp[1] * 3],
                *c = &s->pos.data[(uint64_t)cp[2] * 3];
    float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A face with almost no area keeps its near-zero normal instead of dividing by a tiny length.
    if (len > 1e-8f) { n[0] /= len; n[1] /= len; n[2] /= len; }
    for (int i = 0; i < nc; i++) {
        if (cn[i] >= 0) continue;
        // Normals made here count towards the same cap as the file's vn lines.
        if (++s->lines[1] > OBJ_MAX_VERTICES || !grow_room(&s->nrm, 3)) return false;
        cn[i] = (int32_t)(s->nrm.count / 3);
        memcpy(&s->nrm.data[s->nrm.count], n, sizeof n);
        s->nrm.count += 3;
    }
    for (int t = 1; t + 1 < nc; t++) {
        // A quad becomes 0, 1, 2 and 0, 2, 3, which keeps the winding of the face.
        const int order[3] = {0, t, t + 1};
        for (int k : order)
            if (!split_emit(s, o, cp[k], cn[k], ct[k])) return false;
    }
    return true;
}

// Overwrites s without freeing it, so lists from an earlier read must be released first. The name
// passed to select points into the text and is not terminated; use its length.
bool obj_split_read(ObjSplit *s, const char *text, size_t length, ObjSelectFn select, void *ctx)
{
    *s = {};
    // Faces before the first selected object are ignored.
    int current = -1;
    const char *p = text, *end = text ? text + length : text;
    bool ok = true;
    while (text && p < end && ok) {
        const char *line = p;
        while (p < end && *p != '\n' && *p != '\r') p++;
        const char *e = p;
        // In a CR LF ending the CR closes the line and the LF leaves an empty one, which the
        // length check skips.
        if (p < end) p++;
        const char *q = line;
        while (q < e && blank(*q)) q++;
        if (e - q < 2) continue;
        if (q[0] == 'v' && q[1] == ' ') ok = split_list_line(&s->pos, &s->lines[0], q + 2, e, 3);
        else if (e - q >= 3 && q[0] == 'v' && q[1] == 'n' && q[2] == ' ') ok = split_list_line(&s->nrm, &s->lines[1], q + 3, e, 3);
        else if (e - q >= 3 && q[0] == 'v' && q[1] == 't' && q[2] == ' ') ok = split_list_line(&s->uv, &s->lines[2], q + 3, e, 2);
        else if ((q[0] == 'o' || q[0] == 'g') && q[1] == ' ') {
            const char *n = q + 2, *ne = e;
            while (ne > n && (ne[-1] == ' ' || ne[-1] == '\r')) ne--;
            int pick = select(ctx, s, n, (int)(ne - n), q[0] == 'g');
            if (pick != OBJ_SPLIT_KEEP) current = pick < OBJ_SPLIT_OBJECTS ? pick : -1;
        } else if (q[0] == 'f' && blank(q[1])) {
            if (current >= 0) ok = split_face(s, &s->objects[current], q + 2, e);
        }
    }
    if (!ok) {
        // Also set when an allocation failed, since both cases come back as false.
        s->too_large = true;
        log_error("obj too large\n");
    }
    return ok;
}

// The caller owns the moved arrays afterwards. A second call for the same object returns false
// because its index list is then empty. Without uvs, the texture list stays behind for
// obj_split_free.
bool obj_split_take_mesh(ObjSplit *s, int object, Mesh *out, bool uvs)
{
    *out = {};
    SplitObject *o = &s->objects[object];
    if (!o->keys.count || !o->idx.count) return false;
    out->positions = o->pos.data;
    out->normals = o->nrm.data;
    out->vertex_count = o->pos.count / 3;
    out->indices = o->idx.data;
    out->index_count = o->idx.count;
    o->pos = {}; o->nrm = {}; o->idx = {};
    if (uvs) { out->uvs = o->uv.data; o->uv = {}; }
    return true;
}

void obj_split_free(ObjSplit *s)
{
    grow_free(&s->pos); grow_free(&s->nrm); grow_free(&s->uv);
    for (SplitObject &o : s->objects) {
        grow_free(&o.pos); grow_free(&o.nrm); grow_free(&o.uv); grow_free(&o.idx); grow_free(&o.keys);
        grow_free(&o.points);
        free(o.table);
    }
    *s = {};
}
