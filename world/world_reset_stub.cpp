// Stand-in for world reset and spawn until that module lands: the spawn only
// completes the join (no character exists yet). Delete with it.
#include "world/world_reset_stub.h"

#include "world/instance.h"
#include "world/world_build.h"

void world_set_spawn(double x, double y, double z)
{
    WorldStreamState *s = world_ctx()->stream;
    if (!s) return;
    s->joining = 0;
    s->world_loaded = 1;
}
