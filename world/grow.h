// Growable working arrays and the face normal shared by the OBJ readers (the
// world mesh reader and the avatar body and attachment readers).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

// Room for 64 elements at first, doubling when full; an all-zero record is empty.
template <typename T> struct Grow {
    T *data;
    uint64_t count, cap;
};

template <typename T> static inline bool grow_room(Grow<T> *g, uint64_t extra)
{
    if (g->count + extra <= g->cap) return true;
    uint64_t cap = g->cap ? g->cap : 64;
    while (cap < g->count + extra) cap *= 2;
    T *p = (T *)realloc(g->data, cap * sizeof(T));
    if (!p) return false;
    g->data = p;
    g->cap = cap;
    return true;
}

template <typename T> static inline void grow_free(Grow<T> *g)
{
    free(g->data);
    *g = {};
}

// Unit normal of the triangle (a, b, c) wound counter-clockwise; left unscaled
// when degenerate (length 1e-8 or less).
static inline void obj_face_normal(const float *a, const float *b, const float *c, float n[3])
{
    float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 1e-8f) { n[0] /= len; n[1] /= len; n[2] /= len; }
}
