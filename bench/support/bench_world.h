// World set-up shared by the benchmarks: the world model told that the game is
// online, the way the game's own start-up answers it, and the OBJ text of a
// bumpy grid for the mesh benchmarks.
#pragma once

#include <string>

void bench_world_online();   // the world's "online" answer set, its other calls up kept
std::string bench_grid_obj(int quads); // quads x quads quads (2 quads^2 triangles), no normals or uvs
