// OBJ reader shared by the body and attachment readers: one position, normal and
// texture list for the file, faces collected per named object (mesh objects get
// deduplicated vertices, point objects keep their corner positions). Lenient:
// numbers that do not parse read as 0; faces with an index outside the lists are
// skipped; files past the mesh reader's caps are refused whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "world/grow.h"
#include "world/mesh.h"

constexpr int OBJ_SPLIT_OBJECTS = 16;

struct SplitObject {
    uint8_t used, points_only;        // points_only: collect corner positions, no mesh
    Grow<float> pos, nrm, uv;    // output vertices
    Grow<uint32_t> idx;
    Grow<int32_t> keys;          // (position, normal, texture) per vertex
    int32_t *table;                   // open addressing, -1 empty
    uint32_t table_cap;
    Grow<float> points;          // points_only: 3 per corner
    uint8_t faced, has_anchor;        // points_only: first face seen; its uv mean is known
    float anchor[2];
};

struct ObjSplit {
    Grow<float> pos, nrm, uv;    // the file's lists as read
    SplitObject objects[OBJ_SPLIT_OBJECTS];
    uint64_t lines[3], faces;
    bool too_large;
};

// Picks the current object for an "o" (g_line false) or "g" line: an index into
// objects (the callback sets used / points_only), -1 to ignore faces until the
// next, or OBJ_SPLIT_KEEP to leave the current object as it is.
constexpr int OBJ_SPLIT_KEEP = -2;
typedef int (*ObjSelectFn)(void *ctx, ObjSplit *s, const char *name, int length, bool g_line);

bool obj_split_read(ObjSplit *s, const char *text, size_t length, ObjSelectFn select, void *ctx); // false when too large
bool obj_split_take_mesh(ObjSplit *s, int object, Mesh *out, bool uvs);  // move an object's vertices into a Mesh
void obj_split_free(ObjSplit *s);                                        // free every list
