// World reset and spawn: emptying the world's tables between places, placing
// the local character at the spawn point to complete a join, and loading an
// offline place from its place file.
#pragma once

#include <cstddef>

struct GameState;

void world_reset();                                     // empty the world; the character exists again
void world_spawn_wait_begin();                          // hold the character where it stands until its ground has bodies
void world_set_spawn(double x, double y, double z);     // character at (x + 0.1, y, z + 0.1); join done
void world_xml_loaded(const char *url, const unsigned char *body, size_t len, void *user); // place file read (HttpCallback): starts its load
void world_place_step();                                // once a frame: the place load's budgeted step, and its end
