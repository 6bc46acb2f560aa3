// Stand-in for ragdolls until the character extras land: the records that the
// session starts and ends and that drawing reads, without physics bodies (every
// body handle stays 0). A ragdoll lives 4 s or until its owner revives.
// Delete with it.
#pragma once

#include <cstdint>

#include "avatar/avatar.h"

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
void avatar_ragdoll_start(Ragdoll *rd, const AvatarModel *model, const AttachmentModel accessories[AVATAR_ACCESSORIES],
                          double yaw, const double position[3], const double velocity[3]); // once per death
void ragdoll_update(Ragdoll *rd, bool keep, float dt);   // keep: the owner is still dead
void ragdoll_destroy(Ragdoll *rd);                 // inactive, no bodies (null ignored)
