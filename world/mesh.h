// CPU triangle meshes: the record every mesh producer fills (OBJ reader, shape
// generators, decimation) and the GPU upload reads, plus copying, appending,
// vertex-clustering simplification, the shape generators and levels of detail.
// A record owns its arrays; an all-zero record is the empty mesh.
#pragma once

#include <cstddef>
#include <cstdint>

struct Mesh {
    float *positions;     // 3 per vertex
    float *normals;       // 3 per vertex, or null
    float *uvs;           // 2 per vertex, or null
    float *colours;       // 3 per vertex, or null (white)
    uint32_t *indices;    // 3 per triangle, each < vertex_count
    uint64_t vertex_count;
    uint64_t index_count; // multiple of 3
};

// Limits of what the OBJ reader accepts (its text comes from downloads); larger
// files fail with "obj too large" instead of exhausting memory.
constexpr uint64_t OBJ_MAX_VERTICES = 1u << 20;   // "v", "vn" and "vt" lines, each kind
constexpr uint64_t OBJ_MAX_FACES = 1u << 20;      // "f" lines
constexpr uint64_t OBJ_MAX_CORNERS = 3u << 20;    // triangle corners emitted (the index count)

// Records and ownership (filling operations zero the out record without freeing it)
bool obj_parse(const char *text, size_t length, Mesh *out);  // Wavefront OBJ text; false + one stderr line
// Where the OBJ readers' vertex tables look for a corner's (position, normal,
// texture) indices first: a strong mix keyed by seeds drawn once per process,
// so no downloaded body can choose its corners to fall into one run of a table.
uint64_t obj_corner_hash(int32_t p, int32_t n, int32_t t);
void mesh_free(Mesh *mesh);                                  // free arrays, zero record; null ignored
bool mesh_copy(const Mesh *src, Mesh *out);                  // deep copy; false for an empty source
bool mesh_append(Mesh *dst, const Mesh *src);                // add src's vertices and triangles to dst
bool mesh_alloc(Mesh *mesh, uint64_t vertices, uint64_t indices,
                bool normals, bool uvs, bool colours);       // zeroed record with exactly sized arrays
void mesh_bounds(const Mesh *mesh, float lo[3], float hi[3]);   // box of the positions (+1e30/-1e30 when empty)

// Simplification
bool mesh_cluster_once(const Mesh *src, Mesh *out, int grid);          // one vertex-clustering pass
bool mesh_cluster_simplify(const Mesh *src, Mesh *out, uint64_t target); // about target triangles at most
int32_t uf_find(int32_t *parent, int32_t x);                           // root of x, path pointed at it
void uf_union(int32_t *parent, int32_t a, int32_t b);                  // join b's root under a's root

// Generators: take an empty record, fill positions, normals, uvs and indices
bool mesh_make_box(Mesh *mesh, float hx, float hy, float hz);            // 24 vertices, faces +Z -Z +Y -Y +X -X
bool mesh_make_sphere(Mesh *mesh, int32_t segments, int32_t rings, float radius); // subdivided cube
bool mesh_make_cylinder(Mesh *mesh, int32_t segments, float radius, float height); // axis y
bool mesh_make_wedge(Mesh *mesh, float hx, float hy, float hz);          // slope from bottom -z to top +z
bool mesh_make_quad(Mesh *mesh);                                         // unit quad in the xy plane

// Levels of detail and decimation
int32_t sphere_lod_segments(int32_t level);              // 8..96 for levels 0..6 (clamped)
int32_t sphere_lod_rings(int32_t level);                 // same as the segments
int32_t sphere_lod_level(int32_t quality, float radius); // level 0..6 for quality 0..5
void mesh_decimate(Mesh *mesh, int32_t target);          // in place, per connected piece; may do nothing
