// Scene entity pool: the client's one scene graph, a fixed table of drawable and
// optionally physical objects addressed by slot index (-1 for none). Owns nothing
// outside the table: meshes, textures and bodies belong to their own modules.
#pragma once

#include <cstdint>

#include "platform/vecmath.h"

struct GpuMesh;  // an uploaded mesh (world/gpu.h); never owned by an entity

constexpr int ENTITY_MAX = 8192;
constexpr int ENTITY_FACES = 6;  // face slots in the order +Y, -Y, +Z, -Z, -X, +X

struct SceneEntity {
    int32_t index;                       // own slot index, written at allocation
    double position[3];                  // centre, world units
    double rotation[3];                  // Euler X, Y, Z in degrees (composed Rz * Ry * Rx)
    double size[3];                      // full extents along local X, Y, Z
    double colour[3];                    // red, green, blue, 0..1
    int32_t surface[ENTITY_FACES];       // 0 plain, 1 stud, 2 inlet
    int32_t texture;                     // GL texture over the whole object, 0 none
    int32_t texture_mode;                // 0 none, 1 guest picture, 3 player, 5 brick/part texture
    float glow;                          // glow strength
    float opacity;                       // 0 invisible .. 1 opaque
    uint8_t material;                    // MaterialId
    uint8_t texture_transparent;         // 1 when the texture may have transparent pixels
    uint8_t decal_faces;                 // bit per face slot carrying a decal
    uint8_t decal_opaque_faces;          // bit per face slot whose decal is opaque
    uint8_t decal_mode[ENTITY_FACES];    // decal mode byte as received
    int32_t decal_texture[ENTITY_FACES];   // GL texture of each decal image
    int32_t decal_texture2[ENTITY_FACES];  // decal normal map, 0 none
    int32_t decal_texture3[ENTITY_FACES];  // decal specular map, 0 none
    float decal_repeat_u[ENTITY_FACES];    // horizontal repeat count, 1..64
    float decal_repeat_v[ENTITY_FACES];    // vertical repeat count, 1..64
    int32_t texture2;                    // object normal map, 0 none
    int32_t texture3;                    // object specular map, 0 none
    GpuMesh *mesh;                       // render mesh, not owned
    int32_t parent;                      // parent entity, -1 none
    int32_t body;                        // physics body handle in the game world, 0 none
    uint8_t snap;                        // 1: apply the next replicated transform at once
    uint8_t in_use;                      // 1 while allocated
    // static and batched sit side by side so writers clear both with one 16-bit store
    uint8_t is_static;                   // anchored primitive brick (static batching candidate)
    uint8_t batched;                     // part of a static batch (nothing sets it yet)
    uint8_t has_matrix;                  // 1: matrix below is the local transform
    Mat4 matrix;                         // explicit local transform, column-major
};

struct EntityPool {
    SceneEntity slots[ENTITY_MAX];
    int32_t count;                       // allocations ever made; never lowered by freeing
    int32_t first_free;                  // no slot below this one is free (ENTITY_MAX: the pool is full)
};

int32_t entity_alloc(EntityPool *pool);                 // lowest free slot, reset; -1 at once when full
void entity_free(EntityPool *pool, int32_t index);      // mark free; caller drops body and references first
SceneEntity *entity_get(EntityPool *pool, int32_t index);  // slot in use, or null
void entity_clear_batch_flags(SceneEntity *e);          // clear static + batched in one store
void entity_world_matrix(Mat4 *out, const EntityPool *pool, int32_t index);  // world transform through parents; identity when bad
