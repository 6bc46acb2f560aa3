// Stand-in for world reset and spawn until that module lands. Delete with it.
#pragma once

void world_set_spawn(double x, double y, double z);  // completes the join at the spawn point
