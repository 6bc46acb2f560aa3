// Stand-in for brick body streaming until that module lands. Delete with it.
#pragma once

#include <cstdint>

void world_stream_bodies();        // bodies for every physical brick, nearest first
