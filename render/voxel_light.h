// Voxel light volume: the second sun-lighting technique. A cube of cells around
// the focus is filled with the solid scene parts, sun visibility is swept through
// it against the light, and the result is uploaded as an R8 3-D texture. The
// renderer keeps the volume (renderer.h, light_volume.cpp); these are its pure
// pieces and the upload.
#pragma once

#include <cstdint>

#include "platform/vecmath.h"

constexpr int VOXEL_SIDE_MIN = 16, VOXEL_SIDE_MAX = 64;
enum VoxelShape { VOXEL_BOX, VOXEL_ELLIPSOID, VOXEL_CYLINDER };

void render_upload_light_volume(uint32_t tex, int side, const uint8_t *texels); // R8 side^3, linear, clamped

// Pure pieces (exposed for tests and benchmarks)
int voxel_side_for(float range, float cell);                            // ceil(2 range / cell) in 16..64
void voxel_origin_for(Vec3 focus, int side, float cell, double out[3]); // snapped corner of cell 0
VoxelShape voxel_shape_of(uint8_t shape_kind, int64_t index_count);     // 1 ellipsoid, 2 cylinder, else by index count
void voxel_mark_part(uint8_t *occ, int side, const double origin[3], float cell, const Mat4 *world,
                     const float local_min[3], const float local_max[3], VoxelShape shape); // occupied cells of one part
void voxel_sweep(const uint8_t *occ, uint8_t *vis, int side, Vec3 light_dir);        // visibility against the light
