// Stand-in for brick body streaming until that module lands. Delete with it.
#pragma once

#include <cstdint>

#include "physics/physics.h"

void world_stream_bodies();        // bodies for every physical brick, nearest first
bool ray_body_blocks(int32_t body);  // a hit on it stops a pick ray
RaycastHit raycast_skip_noncollide(bool pick_mode, float max_distance, Vec3 origin, Vec3 direction); // passes see-through bodies
