// World reset and spawn: emptying the world's tables between places and
// placing the local character at the spawn point to complete a join.
#pragma once

struct GameState;

void world_reset();                                     // empty the world, sky at 14:00; the character exists again
void world_reset_for_snapshot();                        // the same for a new snapshot but the sky, the local look put on the new character
void world_spawn_wait_begin();                          // hold the character where it stands until its ground has bodies
void world_set_spawn(double x, double y, double z);     // character at (x + 0.1, y, z + 0.1); join done
