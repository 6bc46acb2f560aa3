// Stand-in for brick body streaming until that module lands: every physical
// brick gets its body at once, in table order. Delete with it.
#include "world/streaming_stub.h"

#include "world/instance.h"

void world_stream_bodies()
{
    WorldContext *w = world_ctx();
    if (!w->store) return;
    for (int32_t i = 0; i < w->store->brick_count; i++)
        if (w->store->bricks[i].physical) brick_body_create(i);
    physics_optimize_broadphase(w->physics);
}
