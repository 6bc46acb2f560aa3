// Decals that load without a renderer, for tests of what bricks show: a stand-in
// GPU that names every texture it is asked for, and a decal asked for through the
// world's fetch (the test points it at the fetch recorder) and answered with a
// small picture, decoded on the worker as a download's is.
#pragma once

#include <cstdint>

void shown_decals_begin();                    // an empty decal cache and the stand-in GPU; the world's own is kept for the end
void shown_decals_end();                      // the world's GPU as it was
uint32_t shown_decal_load(int32_t decal_id);  // asked for and answered; its texture, 0 when it did not load
