// World set-up shared by the benchmarks: the world model told that the game is
// online, the way the game's own start-up answers it.
#pragma once

void bench_world_online();   // the world's "online" answer set, its other calls up kept
