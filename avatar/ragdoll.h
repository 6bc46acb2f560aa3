// Ragdolls: when a player dies its avatar becomes loose physics bodies, one per body
// part and one convex hull per accessory piece, that tumble for 4 s or until the player
// revives. Owns the local character's ragdoll and one per remote player slot; works in
// the bound world's physics (world_ctx). Main thread only.
#pragma once

#include <cstdint>

#include "avatar/avatar.h"

constexpr float RAGDOLL_LIFETIME = 4.0f;          // seconds a ragdoll lasts
constexpr float RAGDOLL_EXTRA_FALL = 150.76f;     // downward speed added per second on top of gravity
constexpr int RAGDOLL_HULL_POINTS = 64;           // at most this many points per accessory piece

struct Ragdoll {
    uint8_t active;
    float lifetime;                                               // seconds left
    int32_t part_bodies[AVATAR_PARTS];                            // 0 none
    Mat4 part_offsets[AVATAR_PARTS];                              // part model space to body frame
    int32_t piece_bodies[AVATAR_ACCESSORIES][ATTACHMENT_SLOTS];   // accessory-major, 0 none
    Mat4 piece_offsets[AVATAR_ACCESSORIES][ATTACHMENT_SLOTS];
};

Ragdoll *ragdoll_local();                          // the local character's
Ragdoll *ragdoll_remote(int slot);                 // remote player 0..95, or null
Mat4 mat4_from_axes(Vec3 x_axis, Vec3 approx_y);   // rotation with columns x', y', z' (x' kept, y' made square to it)
void avatar_ragdoll_start(Ragdoll *rd, const AvatarModel *model, const AttachmentModel accessories[AVATAR_ACCESSORIES],
                          double yaw, const double position[3], const double velocity[3]); // once per death; nulls: rest pose, no pieces, origin, at rest
void ragdoll_update(Ragdoll *rd, bool keep, float dt);   // keep: the owner is still dead; extra fall, or destroy
void ragdoll_destroy(Ragdoll *rd);                 // bodies removed, record inactive (null ignored)
void ragdoll_destroy_all();                        // the local and every remote ragdoll (world reset, shutdown)
